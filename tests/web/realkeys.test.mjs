// Real key presses: chromium in a window on a virtual X server (Xvfb), keys typed through the X
// server's test extension (xdotool), as a keyboard types them. Here the lock keys work as on a
// keyboard, which the DevTools protocol cannot do: Caps Lock and Num Lock are lit and put out,
// and the page reads them with getModifierState. Also the browser's own shortcuts, which a real
// press reaches first.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';

import { KEYPROBE, WAIT_MS, launch, open, probeCodes } from './browser.mjs';

let xvfb;
let display;
let browser;
let probe;
let window;
let count = 0;

// Waits until `condition()` holds, checking at each event-loop turn, at most WAIT_MS.
async function until(condition, what) {
  const end = Date.now() + WAIT_MS;
  while (!condition()) {
    if (Date.now() > end) throw new Error(`no ${what}`);
    await new Promise((resolve) => setImmediate(resolve));
  }
}

const xdotool = (...args) =>
  execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: display }, timeout: WAIT_MS })
    .toString()
    .trim();

function numLockLit() {
  const state = execFileSync('xset', ['q'], { env: { ...process.env, DISPLAY: display } }).toString();
  return /Num Lock:\s+on/.test(state);
}

function setNumLock(lit) {
  if (numLockLit() !== lit) xdotool('key', 'Num_Lock');
  assert.equal(numLockLit(), lit);
}

before(async () => {
  // The X server says its display number on a descriptor of ours once it is ready.
  xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  let said = '';
  xvfb.stdio[3].on('data', (data) => {
    said += data;
  });
  await until(() => said.includes('\n'), 'display from Xvfb');
  display = `:${said.trim()}`;

  browser = await launch(['--window-size=1200,900', '--window-position=0,0'], { display });
  probe = await open(browser, KEYPROBE);
  await probe.page.waitForFunction(() => document.documentElement.dataset.wait === 'key', { timeout: WAIT_MS });
  // The probe alone in the window: Ctrl+Tab has no other tab to go to.
  for (const other of await browser.pages()) {
    if (other !== probe.page) await other.close();
  }
  window = xdotool('search', '--sync', '--onlyvisible', '--class', 'chromium').split('\n').pop();
  xdotool('windowfocus', '--sync', window);
});

after(async () => {
  await browser?.close();
  xvfb?.kill();
});

// Types `keys` (xdotool's names), then z: the codes the keys gave, [] for none.
async function codesOf(keys) {
  xdotool('key', ...keys.split(' '));
  xdotool('key', 'z');
  const first = await probeCodes(probe.page, ++count);
  if (first.length === 1 && first[0] === 122) return [];
  assert.deepEqual(await probeCodes(probe.page, ++count), [122], `after ${keys}`);
  return first;
}

describe('real key presses', () => {
  const rows = [
    // keys typed, Num Lock lit or not, the codes
    ['c', false, [99]],
    ['shift+c', false, [67]],
    ['Caps_Lock c Caps_Lock', false, [67]],
    ['Caps_Lock shift+c Caps_Lock', false, [67]],
    ['ctrl+c', false, [3]],
    ['alt+c', false, [0, 46]],
    ['F9', false, [0, 67]],
    ['shift+F1', false, [0, 84]],
    ['Return', false, [13]],
    ['ctrl+Return', false, [10]],
    ['KP_Enter', false, [13]],
    ['Delete', false, [0, 83]],
    // With Num Lock lit, Delete is the keypad's decimal point.
    ['Delete', true, [46]],
    ['KP_Delete', false, [0, 83]],
    ['KP_Decimal', true, [46]],
    ['KP_7', true, [55]],
    ['KP_Home', false, [0, 71]],
    ['ctrl+KP_Home', false, [0, 119]],
    ['ctrl+KP_7', true, [0, 119]],
    ['KP_Begin', false, [0, 76]],
    ['Home', true, [0, 71]],
    ['ctrl+Home', false, [0, 119]],
    ['alt+Home', false, [0, 151]],
    ['KP_Multiply', false, [42]],
    ['ctrl+KP_Divide', false, [0, 149]],
    ['ctrl+2', false, [0, 3]],
    ['ctrl+6', false, [30]],
    ['ctrl+1', false, []],
    ['shift+Tab', false, [0, 15]],
    ['alt+BackSpace', false, [0, 14]],
    ['ctrl+bracketleft', false, [27]],
    ['Shift_L', false, []],
    ['Control_L', false, []],
    ['Alt_L', false, []],
  ];
  for (const [keys, numLock, expected] of rows) {
    test(`${keys}${numLock ? ' with Num Lock' : ''}`, async () => {
      setNumLock(numLock);
      assert.deepEqual(await codesOf(keys), expected);
    });
  }

  // What the browser keeps never reaches the page: the probe waits on, and z comes next.
  for (const keys of ['ctrl+Tab', 'ctrl+Prior', 'ctrl+Next']) {
    test(`${keys} is kept by the browser`, async () => {
      setNumLock(false);
      assert.deepEqual(await codesOf(keys), []);
    });
  }
});
