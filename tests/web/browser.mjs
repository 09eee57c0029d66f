// What the browser tests share: the system's chromium driven by puppeteer-core, key presses sent
// as trusted events through the DevTools protocol, the terminal's rows read from the page, and
// the rows that a terminal shows for the program's expected bytes.
//
// Synchronisation is on the page's state (its data-state, data-wait and data-waits attributes)
// and on the rows themselves, each wait bounded; nothing sleeps.
import { createRequire } from 'node:module';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const npm = process.env.BASEDRILL_NPM;
if (!npm) throw new Error('BASEDRILL_NPM is not set: run the tests through ctest');
const require = createRequire(path.resolve(npm, 'package.json'));
const puppeteer = require('puppeteer-core');
const { Terminal: HeadlessTerminal } = require('@xterm/headless');

export const PAGE = pathToFileURL(path.resolve(process.env.BASEDRILL_PAGE)).href;
export const KEYPROBE = pathToFileURL(path.resolve(process.env.BASEDRILL_KEYPROBE)).href;
export const EXPECTED = JSON.parse(readFileSync(process.env.BASEDRILL_EXPECTED, 'utf8'));

// Generous bounds for each wait, for a busy machine; a passing test never waits them out.
export const WAIT_MS = 20000;
export const COLS = 80;
export const ROWS = 25;

// The browser, as the tests launch it. No sandbox as root, no GPU, nothing that would go to the
// network, a profile of its own. Headless, or with `display` in a window on that X display.
export async function launch(extraArgs = [], { display } = {}) {
  const profile = mkdtempSync(path.join(tmpdir(), 'basedrill-chromium-'));
  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: display === undefined,
    ...(display === undefined ? {} : { env: { ...process.env, DISPLAY: display } }),
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      `--user-data-dir=${profile}`,
      ...extraArgs,
    ],
  });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    rmSync(profile, { recursive: true, force: true });
  };
  return browser;
}

// A fresh page on `url`. `clock`, in milliseconds, fixes the page's Date.now() (the drawn numbers
// then are known); every tone of the bell is recorded in window.__tones (its start on the audio
// clock); every request other than the page itself is recorded in `requests`.
export async function open(browser, url, { clock } = {}) {
  const page = await browser.newPage();
  const requests = [];
  const errors = [];
  page.on('request', (request) => {
    if (request.url() !== url) requests.push(request.url());
  });
  page.on('pageerror', (error) => errors.push(String(error)));
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(message.text());
  });
  await page.evaluateOnNewDocument((fixed) => {
    if (fixed !== undefined) Date.now = () => fixed;
    window.__tones = [];
    const start = OscillatorNode.prototype.start;
    OscillatorNode.prototype.start = function (when) {
      window.__tones.push(when);
      return start.call(this, when);
    };
  }, clock);
  await page.goto(url);
  const session = await page.createCDPSession();
  return { page, session, requests, errors };
}

// ---------------------------------------------------------------------------------------------
// Keys

// The keys of a US keyboard by their `code`: keyCode (the Windows virtual-key code), `key`
// without and with Shift, and location (3: the keypad). The keypad's keys are given as they are
// with Num Lock on; `navigationOf` gives them with Num Lock off.
const KEYS = {
  Backspace: [8, 'Backspace'],
  Tab: [9, 'Tab'],
  Enter: [13, 'Enter'],
  Escape: [27, 'Escape'],
  Space: [32, ' ', ' '],
  Home: [36, 'Home'],
  ArrowUp: [38, 'ArrowUp'],
  PageUp: [33, 'PageUp'],
  ArrowLeft: [37, 'ArrowLeft'],
  ArrowRight: [39, 'ArrowRight'],
  End: [35, 'End'],
  ArrowDown: [40, 'ArrowDown'],
  PageDown: [34, 'PageDown'],
  Insert: [45, 'Insert'],
  Delete: [46, 'Delete'],
  NumpadMultiply: [106, '*', '*', 3],
  NumpadAdd: [107, '+', '+', 3],
  NumpadSubtract: [109, '-', '-', 3],
  NumpadDivide: [111, '/', '/', 3],
  NumpadDecimal: [110, '.', '.', 3],
  NumpadEnter: [13, 'Enter', 'Enter', 3],
  Backslash: [220, '\\', '|'],
  Slash: [191, '/', '?'],
  Minus: [189, '-', '_'],
  Equal: [187, '=', '+'],
  BracketLeft: [219, '[', '{'],
  BracketRight: [221, ']', '}'],
  Semicolon: [186, ';', ':'],
  Quote: [222, "'", '"'],
  Comma: [188, ',', '<'],
  Period: [190, '.', '>'],
  Backquote: [192, '`', '~'],
  IntlBackslash: [226, '<', '>'],
  ShiftLeft: [16, 'Shift', 'Shift', 1],
  ControlLeft: [17, 'Control', 'Control', 1],
  AltLeft: [18, 'Alt', 'Alt', 1],
  CapsLock: [20, 'CapsLock'],
  NumLock: [144, 'NumLock'],
};
const SHIFTED_DIGITS = ')!@#$%^&*(';
for (let i = 0; i < 10; ++i) {
  KEYS[`Digit${i}`] = [48 + i, String(i), SHIFTED_DIGITS[i]];
  KEYS[`Numpad${i}`] = [96 + i, String(i), String(i), 3];
}
for (let i = 0; i < 26; ++i) {
  const letter = String.fromCharCode(97 + i);
  KEYS[`Key${letter.toUpperCase()}`] = [65 + i, letter, letter.toUpperCase()];
}
for (let i = 1; i <= 12; ++i) KEYS[`F${i}`] = [111 + i, `F${i}`];

// The keys of the key table's rows, in its order, by their `code`.
export const TABLE_KEYS = [
  'Backspace', 'Tab', 'Enter', 'Escape', 'Space',
  ...Array.from({ length: 10 }, (_, i) => `Digit${i}`),
  ...Array.from({ length: 26 }, (_, i) => `Key${String.fromCharCode(65 + i)}`),
  'Home', 'ArrowUp', 'PageUp', 'ArrowLeft', 'ArrowRight', 'End', 'ArrowDown', 'PageDown',
  'Insert', 'Delete',
  ...Array.from({ length: 10 }, (_, i) => `Numpad${i}`),
  'NumpadMultiply', 'NumpadAdd', 'NumpadSubtract', 'NumpadDivide', 'NumpadDecimal',
  ...Array.from({ length: 12 }, (_, i) => `F${i + 1}`),
  'Backslash', 'Slash', 'Minus', 'Equal', 'BracketLeft', 'BracketRight', 'Semicolon', 'Quote',
  'Comma', 'Period', 'Backquote',
];

// The keypad's digits and point with Num Lock off: the navigation keys' codes and names.
const NAVIGATION_OF_KEYPAD = {
  Numpad0: [45, 'Insert'],
  Numpad1: [35, 'End'],
  Numpad2: [40, 'ArrowDown'],
  Numpad3: [34, 'PageDown'],
  Numpad4: [37, 'ArrowLeft'],
  Numpad5: [12, 'Clear'],
  Numpad6: [39, 'ArrowRight'],
  Numpad7: [36, 'Home'],
  Numpad8: [38, 'ArrowUp'],
  Numpad9: [33, 'PageUp'],
  NumpadDecimal: [46, 'Delete'],
};

const MODIFIER_BITS = { alt: 1, ctrl: 2, meta: 4, shift: 8 };

function describe(code, { shift = false, numLockOff = false } = {}) {
  const known = KEYS[code];
  if (!known) throw new Error(`no key ${code}`);
  let [keyCode, key, shiftedKey = key, location = 0] = known;
  if (shift) key = shiftedKey;
  if (numLockOff && NAVIGATION_OF_KEYPAD[code]) [keyCode, key] = NAVIGATION_OF_KEYPAD[code];
  return { keyCode, key, location };
}

async function dispatch(session, type, code, description, modifiers, text) {
  await session.send('Input.dispatchKeyEvent', {
    type,
    code,
    key: description.key,
    windowsVirtualKeyCode: description.keyCode,
    nativeVirtualKeyCode: description.keyCode,
    location: description.location,
    isKeypad: description.location === 3,
    modifiers,
    ...(text === undefined ? {} : { text, unmodifiedText: text }),
  });
}

// One press of the key `code`, with the modifiers held around it (each modifier key goes down
// before and up after, as on a keyboard). `numLockOff` sends a keypad key as it is without Num
// Lock.
export async function press(session, code, { shift = false, ctrl = false, alt = false, numLockOff = false } = {}) {
  const held = [];
  if (ctrl) held.push(['ControlLeft', MODIFIER_BITS.ctrl]);
  if (alt) held.push(['AltLeft', MODIFIER_BITS.alt]);
  if (shift) held.push(['ShiftLeft', MODIFIER_BITS.shift]);
  let modifiers = 0;
  for (const [modifier, bit] of held) {
    modifiers |= bit;
    await dispatch(session, 'rawKeyDown', modifier, describe(modifier), modifiers);
  }
  const description = describe(code, { shift, numLockOff });
  // A press that types a character carries its text, as a keyboard's does.
  const types = [...description.key].length === 1 && !ctrl && !alt;
  const text = code === 'Enter' || code === 'NumpadEnter' ? '\r' : types ? description.key : undefined;
  await dispatch(session, text === undefined ? 'rawKeyDown' : 'keyDown', code, description, modifiers, text);
  await dispatch(session, 'keyUp', code, description, modifiers);
  for (const [modifier, bit] of held.reverse()) {
    modifiers &= ~bit;
    await dispatch(session, 'keyUp', modifier, describe(modifier), modifiers);
  }
}

// The key of a US keyboard that types `character`, and whether Shift is held for it.
export function keyForCharacter(character) {
  for (const [code, [, key, shiftedKey]] of Object.entries(KEYS)) {
    if (code.startsWith('Numpad') || code === 'IntlBackslash') continue;
    if (key === character) return [code, { shift: false }];
    if (shiftedKey === character) return [code, { shift: true }];
  }
  throw new Error(`no key types ${JSON.stringify(character)}`);
}

// Types `text` and Enter.
export async function typeLine(session, text) {
  for (const character of text) {
    const [code, modifiers] = keyForCharacter(character);
    await press(session, code, modifiers);
  }
  await press(session, 'Enter');
}

// The presses that the runs' key steps stand for: the bytes a POSIX terminal sends for them.
const PRESS_OF_BYTES = {
  x: ['KeyX', {}],
  c: ['KeyC', {}],
  C: ['KeyC', { shift: true }],
  '\x03': ['KeyC', { ctrl: true }],
  '\x1b[20~': ['F9', {}],
  '\x1bOP': ['F1', {}],
};

export async function pressFor(session, bytes) {
  const found = PRESS_OF_BYTES[bytes];
  if (!found) throw new Error(`no press for the key step ${JSON.stringify(bytes)}`);
  await press(session, found[0], found[1]);
}

// ---------------------------------------------------------------------------------------------
// The screen

// The codes that the key probe printed for its `n`th key wait (its line "n: code" or
// "n: 0 second").
export async function probeCodes(page, n) {
  const handle = await page.waitForFunction(
    (n) => {
      for (const row of document.querySelectorAll('#terminal .xterm-rows > div')) {
        const text = row.textContent.replace(/\u00a0/g, ' ').trim();
        if (text.startsWith(`${n}: `)) return text.slice(`${n}: `.length);
      }
      return false;
    },
    { timeout: WAIT_MS },
    n,
  );
  return (await handle.jsonValue()).split(' ').map(Number);
}

// The rows the page shows now: the terminal's rows as the page renders them.
export function rowsOf(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('#terminal .xterm-rows > div')].map((row) =>
      row.textContent.replace(/\u00a0/g, ' ').trimEnd(),
    ),
  );
}

// What a UTF-8 terminal is handed for the program's bytes (a string of byte values): a line feed
// as CR LF, 128 to 159 as U+FFFD, 160 to 255 as their Latin-1 characters.
export function asTerminalText(bytes) {
  let text = '';
  for (const character of bytes) {
    const b = character.charCodeAt(0);
    if (b === 10) text += '\r\n';
    else if (b >= 0x80 && b < 0xa0) text += '\ufffd';
    else text += character;
  }
  return text;
}

// The rows an 80 by 25 terminal shows after `text`.
export function screenAfter(text) {
  const terminal = new HeadlessTerminal({ cols: COLS, rows: ROWS, scrollback: 1000, allowProposedApi: true });
  return new Promise((resolve) => {
    terminal.write(text, () => {
      const buffer = terminal.buffer.active;
      const rows = [];
      for (let y = buffer.viewportY; y < buffer.viewportY + ROWS; ++y) {
        // As the page's rows are read: a no-break space is a space there.
        rows.push(buffer.getLine(y).translateToString(true).replace(/\u00a0/g, ' ').trimEnd());
      }
      terminal.dispose();
      resolve(rows);
    });
  });
}

function difference(expected, actual) {
  const lines = [];
  for (let i = 0; i < ROWS; ++i) {
    const mark = expected[i] === actual[i] ? ' ' : '!';
    lines.push(`${mark} ${String(i + 1).padStart(2)} expected |${expected[i] ?? ''}|`);
    if (mark === '!') lines.push(`       shown    |${actual[i] ?? ''}|`);
  }
  return lines.join('\n');
}

// Waits until the page shows `rows` while the program waits for `wait` ("key", "line", ...;
// undefined: whatever it does) and has begun more than `after` waits.
export async function expectScreen(page, rows, { wait, after = -1, what = '' } = {}) {
  try {
    await page.waitForFunction(
      (expected, wait, after) => {
        const root = document.documentElement;
        if (wait !== undefined && root.dataset.wait !== wait) return false;
        if (Number(root.dataset.waits) <= after) return false;
        const shown = [...document.querySelectorAll('#terminal .xterm-rows > div')].map((row) =>
          row.textContent.replace(/\u00a0/g, ' ').trimEnd(),
        );
        return shown.length === expected.length && shown.every((row, i) => row === expected[i]);
      },
      { timeout: WAIT_MS, polling: 'raf' },
      rows,
      wait,
      after,
    );
  } catch (error) {
    const state = await page.evaluate(() => ({ ...document.documentElement.dataset }));
    throw new Error(
      `${what}: the screen is not as expected (waiting for ${wait}; page ${JSON.stringify(state)})\n` +
        difference(rows, await rowsOf(page)),
      { cause: error },
    );
  }
}

export function dataset(page) {
  return page.evaluate(() => ({ ...document.documentElement.dataset }));
}

export async function waitForState(page, state) {
  await page.waitForFunction((s) => document.documentElement.dataset.state === s, { timeout: WAIT_MS }, state);
}
