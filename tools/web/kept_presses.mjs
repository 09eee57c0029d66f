// Measures which key presses the browser keeps for itself: every key of the key table (and the
// few others a page may care about), alone and with each combination of Shift, Ctrl and Alt, is
// pressed in the key probe's page as a trusted key event of the DevTools protocol, and a press is
// kept when the page never sees its keydown, or when the browser acts on it (a new tab or window,
// the page hidden or closed). Prints one line per kept press.
//
//   node tools/web/kept_presses.mjs BUILD_DIR      (BUILD_DIR: build/web, after its build)
//
// The DevTools protocol's key events reach the browser's own shortcuts as a keyboard's do, but not
// what the window system takes before the browser sees anything (Alt+Tab, the desktop's keys).
import path from 'node:path';

const build = path.resolve(process.argv[2] ?? 'build/web');
process.env.BASEDRILL_NPM ??= path.join(build, 'npm');
process.env.BASEDRILL_PAGE ??= path.join(build, 'basedrill.html');
process.env.BASEDRILL_KEYPROBE ??= path.join(build, 'tests/web/keyprobe.html');
process.env.BASEDRILL_EXPECTED ??= path.join(build, 'tests/web/expected.json');
const { KEYPROBE, TABLE_KEYS, launch, open, press } = await import('../../tests/web/browser.mjs');

const CODES = [...TABLE_KEYS, 'NumpadEnter', 'IntlBackslash'];
const COMBINATIONS = [
  {}, { shift: true }, { ctrl: true }, { alt: true }, { ctrl: true, shift: true },
  { alt: true, shift: true }, { ctrl: true, alt: true }, { ctrl: true, alt: true, shift: true },
];
const name = (modifiers) =>
  ['ctrl', 'alt', 'shift'].filter((m) => modifiers[m]).map((m) => m[0].toUpperCase() + m.slice(1));

const browser = await launch();
let probe;
async function fresh() {
  probe = await open(browser, KEYPROBE);
  await probe.page.waitForFunction(() => document.documentElement.dataset.wait === 'key', { timeout: 20000 });
  await probe.page.evaluate(() => {
    window.__seen = [];
    document.addEventListener('keydown', (e) => window.__seen.push(e.code), true);
  });
}

const version = await browser.version();
await fresh();
const kept = [];
for (const code of CODES) {
  for (const modifiers of COMBINATIONS) {
    const what = [];
    try {
      await probe.page.evaluate(() => {
        window.__seen = [];
      });
      await press(probe.session, code, modifiers);
      if (!(await probe.page.evaluate(() => window.__seen)).includes(code)) what.push('not seen');
      if ((await probe.page.evaluate(() => document.visibilityState)) !== 'visible') what.push('page hidden');
      const others = (await browser.pages()).filter((p) => p !== probe.page && p.url() !== 'about:blank');
      if (others.length > 0) what.push(`${others.length} new page(s)`);
      for (const other of others) await other.close();
      await probe.page.bringToFront();
    } catch {
      what.push('page closed');
      await fresh();
    }
    if (what.length > 0) kept.push(`${[...name(modifiers), code].join('+')}: ${what.join(', ')}`);
  }
}
await browser.close();
console.log(`${version}: ${CODES.length * COMBINATIONS.length} presses, ${kept.length} kept`);
for (const line of kept) console.log(`  ${line}`);
