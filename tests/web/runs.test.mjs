// Whole runs of the page in a real browser: the runs of the native end-to-end tests (runs.h), with
// their texts, played with trusted key presses. At every read the screen, row by row, must be what
// a terminal shows for the expected bytes; then the end state of the page.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import {
  EXPECTED,
  PAGE,
  asTerminalText,
  dataset,
  expectScreen,
  keyForCharacter,
  launch,
  open,
  press,
  pressFor,
  rowsOf,
  screenAfter,
  typeLine,
  waitForState,
  WAIT_MS,
} from './browser.mjs';

// The page's clock is fixed for the runs: 2001-09-09 01:46:40.5 UTC, whose second draws 333.
const CLOCK_MS = 1000000000500;
const DRAWN = 333;
const CLEAR = '\x1b[H\x1b[2J';

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

function digits(value, base) {
  return value.toString(base);
}

// Plays `run` (steps as exported from runs.h). `typeText(session, text)` types a line; the echo
// on the screen must be the line whatever keys made it.
async function play(run, { typeText = typeLine } = {}) {
  const { page, session, requests, errors } = await open(browser, PAGE, { clock: CLOCK_MS });
  let bytes = '';
  let step = 0;
  let waits = -1; // the waits the program had begun at the last read: the next read is a later one
  const expectAt = async (wait) => {
    await expectScreen(page, await screenAfter(asTerminalText(bytes)), {
      wait,
      after: waits,
      what: `step ${step} of ${JSON.stringify(run.steps.map((s) => Object.keys(s)[0]))}`,
    });
    waits = Number((await dataset(page)).waits);
  };
  for (const s of run.steps) {
    ++step;
    if ('out' in s) bytes += s.out;
    else if ('drawn' in s) bytes += digits(DRAWN, s.drawn);
    else if ('clear' in s) bytes += CLEAR;
    else if ('line' in s || 'number' in s) {
      await expectAt('line');
      const text = s.line ?? s.number;
      await typeText(session, text);
      bytes += `${text}\n`;
    } else if ('key' in s) {
      await expectAt('key');
      await pressFor(session, s.key);
    }
  }
  return { page, session, bytes, requests, errors };
}

async function endsWithStatusZero(result) {
  const { page, bytes } = result;
  await waitForState(page, 'exited');
  assert.equal((await dataset(page)).status, '0');
  await expectScreen(page, await screenAfter(asTerminalText(bytes)), { what: 'at the end' });
  assert.match(await page.$eval('#status', (e) => e.textContent), /terminato.*0/);
}

// The endless bell: the screen up to the closing prompt, bells that the page plays as tones at
// least 50 ms apart, a page that stays responsive, and Ctrl+C, now an interrupt, that ends it.
async function ringsUntilInterrupted(result) {
  const { page, session, bytes } = result;
  await page.waitForFunction(() => window.__tones.length >= 5, { timeout: WAIT_MS });
  await expectScreen(page, await screenAfter(asTerminalText(bytes)), { wait: 'sleep', what: 'ringing' });
  const tones = await page.evaluate(() => window.__tones);
  for (let i = 1; i < tones.length; ++i) {
    assert.ok(tones[i] - tones[i - 1] >= 0.05 - 1e-9, `tones ${i - 1} and ${i} overlap: ${tones}`);
  }
  // Responsive: a frame is drawn and a script runs while the bell rings.
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
  assert.equal((await dataset(page)).state, 'running');
  await press(session, 'KeyC', { ctrl: true });
  await waitForState(page, 'interrupted');
  const state = await dataset(page);
  assert.equal(state.status, undefined);
  assert.equal(state.wait, '');
  await expectScreen(page, await screenAfter(asTerminalText(`${bytes}^C`)), { what: 'interrupted' });
  assert.match(await page.$eval('#status', (e) => e.textContent), /interrotto/);
  // Nothing more rings once the run is over.
  const rung = (await page.evaluate(() => window.__tones)).length;
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 200)));
  assert.equal((await page.evaluate(() => window.__tones)).length, rung);
}

describe('runs of the native end-to-end tests, in the page', () => {
  for (const [name, run] of Object.entries(EXPECTED.runs)) {
    test(name, async () => {
      const result = await play(run);
      try {
        if (run.ending === 'exit') await endsWithStatusZero(result);
        else await ringsUntilInterrupted(result);
        assert.deepEqual(result.requests, [], 'the page made requests');
        assert.deepEqual(result.errors, [], 'the page reported errors');
      } finally {
        await result.page.close();
      }
    });
  }
});

describe('line editing', () => {
  // Each line typed with a mistake first (9 and q, erased with Backspace) and every character
  // followed by an x erased again: the screen shows the same as for the line typed cleanly.
  test('lines typed with Backspace corrections', async () => {
    const typeText = async (session, text) => {
      for (const code of ['Digit9', 'KeyQ', 'Backspace', 'Backspace']) await press(session, code);
      for (const character of text) {
        const [code, modifiers] = keyForCharacter(character);
        await press(session, code, modifiers);
        await press(session, 'KeyX');
        await press(session, 'Backspace');
      }
      await press(session, 'Enter');
    };
    const result = await play(EXPECTED.runs.hexPractice, { typeText });
    try {
      await endsWithStatusZero(result);
    } finally {
      await result.page.close();
    }
  });

  test('keys typed after the awaited key go to the next read', async () => {
    // At the menu's key wait (choice 1): x, 0 and Enter in one go. The x is the key; the count
    // 0 reaches the octal exercise's read, and the closing waits for its key.
    const { page, session } = await open(browser, PAGE, { clock: CLOCK_MS });
    try {
      let waits = await nextWait(page, -1, 'line');
      for (const line of ['no', 'no', '1']) {
        await typeLine(session, line);
        waits = await nextWait(page, waits, line === '1' ? 'key' : 'line');
      }
      await press(session, 'KeyX');
      await press(session, 'Digit0');
      await press(session, 'Enter');
      await page.waitForFunction(() => document.documentElement.dataset.wait === 'key' &&
        /Per uscire premi -C-/.test(document.querySelector('#terminal .xterm-rows').textContent),
        { timeout: WAIT_MS });
      const screen = (await rowsOf(page)).join('\n');
      assert.match(screen, /Quanti tentativi vuoi fare \?\s+0\s+trasforma il numero ottale/);
    } finally {
      await page.close();
    }
  });
});

// Waits until the program has begun a wait after the `after`th, for `what`; returns its count.
async function nextWait(page, after, what) {
  await page.waitForFunction(
    (after, what) => {
      const { wait, waits } = document.documentElement.dataset;
      return Number(waits) > after && wait === what;
    },
    { timeout: WAIT_MS },
    after,
    what,
  );
  return Number((await dataset(page)).waits);
}

describe('the clock', () => {
  // Without a fixed clock the drawn number is that of a second of the run: Date.now().
  test('a practice draws from the page clock', async () => {
    const first = Math.floor(Date.now() / 1000);
    const { page, session } = await open(browser, PAGE);
    try {
      let waits = await nextWait(page, -1, 'line');
      for (const line of ['si', '1', '5']) {
        await typeLine(session, line);
        waits = await nextWait(page, waits, 'line');
      }
      const last = Math.floor(Date.now() / 1000);
      const reveal = /decimale\s+([0-9a-f]+)\s+5\s+>{23}\s+(\d+)/;
      await page.waitForFunction(
        (pattern) =>
          new RegExp(pattern).test(
            [...document.querySelectorAll('#terminal .xterm-rows > div')].map((row) => row.textContent).join('\n').replace(/\u00a0/g, ' '),
          ),
        { timeout: WAIT_MS },
        reveal.source,
      );
      const shown = (await rowsOf(page)).join('\n').match(reveal);
      const drawable = [];
      for (let t = first; t <= last; ++t) drawable.push(drawnFor(t));
      assert.ok(drawable.includes(Number(shown[2])), `${shown[2]} is not among ${drawable}`);
      assert.equal(shown[1], Number(shown[2]).toString(16));
    } finally {
      await page.close();
    }
  });
});

// The number a practice draws in the second `seed`.
function drawnFor(seed) {
  let state = BigInt(seed >>> 0);
  state = (state * 0x0000015a00004e35n + 1n) & 0xffffffffffffffffn;
  return Number((state >> 32n) & 0x7fffffffn) % 1000;
}
