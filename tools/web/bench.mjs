// The page's size, and the time from load to the complete opening: a benchmark, not a test.
//
//   node tools/web/bench.mjs [BUILD_DIR] [RUNS]      (build/web and 20 by default)
//
// Size: basedrill.html in bytes, what it weighs compressed (gzip -9, as a web server would send
// it), and its parts. Time: each run opens the page from disk in a fresh tab of headless chromium
// and takes, on the page's own clock (performance.now(), from the start of the navigation), the
// frame in which the terminal first shows the whole opening, up to the first question, with the
// program waiting for its reply. Prints the fastest, the median and the slowest run.
import { readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { gzipSync } from 'node:zlib';

const build = path.resolve(process.argv[2] ?? 'build/web');
const runs = Number(process.argv[3] ?? 20);
process.env.BASEDRILL_NPM ??= path.join(build, 'npm');
process.env.BASEDRILL_PAGE ??= path.join(build, 'basedrill.html');
process.env.BASEDRILL_KEYPROBE ??= path.join(build, 'tests/web/keyprobe.html');
process.env.BASEDRILL_EXPECTED ??= path.join(build, 'tests/web/expected.json');
const { PAGE, launch } = await import('../../tests/web/browser.mjs');

const kib = (bytes) => `${(bytes / 1024).toFixed(1)} KiB`;
const page = readFileSync(process.env.BASEDRILL_PAGE);
const parts = [
  ['xterm.js', path.join(build, 'npm/node_modules/@xterm/xterm/lib/xterm.js')],
  ['xterm.css', path.join(build, 'npm/node_modules/@xterm/xterm/css/xterm.css')],
  ['the program\'s JavaScript', path.join(build, 'basedrill.js')],
  ['the program\'s WebAssembly', path.join(build, 'basedrill.wasm')],
];
console.log(`basedrill.html: ${page.length} bytes (${kib(page.length)}), ${kib(gzipSync(page, { level: 9 }).length)} with gzip -9`);
for (const [name, file] of parts) {
  const size = statSync(file).size;
  const inlined = name.includes('WebAssembly') ? Math.ceil(size / 3) * 4 : size;
  console.log(`  ${name}: ${kib(size)}${inlined !== size ? `, ${kib(inlined)} in base64` : ''}`);
}

const browser = await launch();
const times = [];
try {
  for (let i = 0; i < runs; ++i) {
    const tab = await browser.newPage();
    // From the first script on, every frame looks for the opening's last line on the screen.
    await tab.evaluateOnNewDocument(() => {
      const look = () => {
        const rows = [...document.querySelectorAll('#terminal .xterm-rows > div')];
        const shown = rows.some((row) => row.textContent.includes('Edita -si-'));
        if (shown && document.documentElement.dataset.wait === 'line') window.__opened = performance.now();
        else requestAnimationFrame(look);
      };
      requestAnimationFrame(look);
    });
    await tab.goto(PAGE);
    const handle = await tab.waitForFunction(() => window.__opened, { timeout: 30000 });
    times.push(await handle.jsonValue());
    await tab.close();
  }
} finally {
  await browser.close();
}
times.sort((a, b) => a - b);
const ms = (t) => `${t.toFixed(0)} ms`;
console.log(
  `load to the complete opening, ${runs} runs: fastest ${ms(times[0])}, median ${ms(times[Math.floor(times.length / 2)])}, slowest ${ms(times[times.length - 1])}`,
);
