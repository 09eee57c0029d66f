// The key table in a real browser: every row, each with its four cells (plain, Shift, Ctrl, Alt),
// pressed as trusted key events in the key probe's page, whose program prints the code of each
// key wait. What each cell gives comes from the program's key table (expected_export); what a
// cell "none" gives is the character the browser delivers for the press.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { EXPECTED, KEYPROBE, TABLE_KEYS, WAIT_MS, launch, open, press, probeCodes } from './browser.mjs';

const COLUMNS = ['plain', 'shift', 'ctrl', 'alt'];

// The presses that Chromium keeps for itself (tools/web/kept_presses.mjs measures them): the page
// never sees them, so their cells cannot be reached. Some close the page.
export const KEPT = [
  ['Tab', 'ctrl', 'next tab'],
  ['KeyN', 'ctrl', 'new window'],
  ['KeyT', 'ctrl', 'new tab'],
  ['KeyW', 'ctrl', 'closes the page'],
  ['PageUp', 'ctrl', 'previous tab'],
  ['PageDown', 'ctrl', 'next tab'],
  ['F4', 'ctrl', 'closes the page'],
  ['F4', 'alt', 'closes the page'],
];
const isKept = (code, column) => KEPT.some(([c, m]) => c === code && m === column);

let browser;
let probe;
let count = 0;

before(async () => {
  assert.equal(TABLE_KEYS.length, EXPECTED.keys.length);
  browser = await launch();
  probe = await open(browser, KEYPROBE);
  await probe.page.waitForFunction(() => document.documentElement.dataset.wait === 'key', { timeout: WAIT_MS });
});
after(async () => {
  await browser?.close();
});

// What one press gives: the codes of one key wait, or [] when the wait goes on (checked with a
// press of z after it, which gives 122, or of y after a z).
async function codesOf(code, modifiers) {
  const [after, afterCode] = code === 'KeyZ' ? ['KeyY', 121] : ['KeyZ', 122];
  await press(probe.session, code, modifiers);
  await press(probe.session, after);
  const first = await probeCodes(probe.page, ++count);
  if (first.length === 1 && first[0] === afterCode) return [];
  assert.deepEqual(await probeCodes(probe.page, ++count), [afterCode], `after ${code} ${JSON.stringify(modifiers)}`);
  return first;
}

// How a cell is reached, and what its "none" gives in the browser.
function pressOf(rowCode, column) {
  const keypadDigit = /^Numpad\d$/.test(rowCode);
  switch (column) {
    case 'plain':
      return {};
    // The keypad's Shift cell is the key in its navigation role: Num Lock off.
    case 'shift':
      return keypadDigit ? { numLockOff: true } : { shift: true };
    case 'ctrl':
      return { ctrl: true };
    default:
      return { alt: true };
  }
}

function expectedCodes(rowCode, column, cell) {
  // A letter without modifiers gives its delivered character (exported as the 0 of a letter
  // that delivers none).
  if (column === 'plain' && /^Key[A-Z]$/.test(rowCode)) return [rowCode.charCodeAt(3) + 32];
  if (cell[0] === 'code') return [cell[1]];
  if (cell[0] === 'two') return [0, cell[1]];
  // A cell that gives the delivered character: with Ctrl the browser types nothing, nor with
  // Alt for the keypad's digits (as on a console, where they compose a code).
  return [];
}

describe('the key table through the browser', () => {
  EXPECTED.keys.forEach((cells, row) => {
    const rowCode = TABLE_KEYS[row];
    test(rowCode, async () => {
      for (let c = 0; c < COLUMNS.length; ++c) {
        const column = COLUMNS[c];
        if (isKept(rowCode, column)) continue;
        assert.deepEqual(
          await codesOf(rowCode, pressOf(rowCode, column)),
          expectedCodes(rowCode, column, cells[c]),
          `${rowCode}, ${column} cell ${JSON.stringify(cells[c])}`,
        );
      }
    });
  });
});

describe('what the table leaves to the keyboard', () => {
  const rows = [
    // c with Caps Lock on: the keyboard delivers C without Shift.
    ['C with Caps Lock', 'KeyC', { capsLock: true }, [67]],
    ['keypad Enter has no row: its character', 'NumpadEnter', {}, [13]],
    ['the extra key of a European keyboard: its character', 'IntlBackslash', {}, [60]],
    ['Shift alone gives nothing', 'ShiftLeft', {}, []],
    ['Ctrl alone gives nothing', 'ControlLeft', {}, []],
    ['Alt alone gives nothing', 'AltLeft', {}, []],
    ['Caps Lock alone gives nothing', 'CapsLock', {}, []],
    ['Num Lock alone gives nothing', 'NumLock', {}, []],
    ['keypad 5 without Num Lock: its Shift cell', 'Numpad5', { numLockOff: true }, [0, 76]],
    ['keypad point without Num Lock is Delete', 'NumpadDecimal', { numLockOff: true }, [0, 83]],
    ['Ctrl with a keypad key without Num Lock', 'Numpad7', { numLockOff: true, ctrl: true }, [0, 119]],
  ];
  for (const [name, code, modifiers, expected] of rows) {
    test(name, async () => {
      if (modifiers.capsLock) {
        // What Caps Lock does to the letter; the lock itself cannot be set over the protocol.
        await probe.session.send('Input.dispatchKeyEvent', {
          type: 'keyDown', code: 'KeyC', key: 'C', text: 'C', windowsVirtualKeyCode: 67,
        });
        await probe.session.send('Input.dispatchKeyEvent', {
          type: 'keyUp', code: 'KeyC', key: 'C', windowsVirtualKeyCode: 67,
        });
        await press(probe.session, 'KeyZ');
        assert.deepEqual(await probeCodes(probe.page, ++count), expected);
        assert.deepEqual(await probeCodes(probe.page, ++count), [122]);
        return;
      }
      assert.deepEqual(await codesOf(code, modifiers), expected);
    });
  }
});

describe('the presses the browser keeps', () => {
  for (const [code, column, what] of KEPT) {
    test(`${column}+${code}: ${what}`, async () => {
      // A page of its own, since some of these close it.
      const own = await open(browser, KEYPROBE);
      await own.page.waitForFunction(() => document.documentElement.dataset.wait === 'key', { timeout: WAIT_MS });
      await own.page.evaluate(() => {
        window.__seen = [];
        document.addEventListener('keydown', (e) => window.__seen.push(e.code), true);
      });
      let closed = false;
      try {
        await press(own.session, code, pressOf(code, column));
      } catch {
        closed = true;
      }
      closed ||= own.page.isClosed();
      if (what === 'closes the page') {
        assert.ok(closed, 'the page is still open');
        return;
      }
      assert.ok(!closed);
      assert.ok(!(await own.page.evaluate(() => window.__seen)).includes(code), 'the page saw the key');
      for (const other of await browser.pages()) {
        if (other !== probe.page) await other.close();
      }
      await probe.page.bringToFront();
    });
  }
});
