// The page around the program, in a real browser: one self-contained file, the terminal as the
// page sets it up, the state of the run, a new run, the interrupt in a typed line, pasted text,
// and the bell.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { PAGE, WAIT_MS, dataset, launch, open, press, rowsOf, typeLine, waitForState } from './browser.mjs';

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

async function atFirstReply() {
  const opened = await open(browser, PAGE, { clock: 1000000000500 });
  await opened.page.waitForFunction(() => document.documentElement.dataset.wait === 'line', { timeout: WAIT_MS });
  return opened;
}

// Waits until the rows, joined by line feeds, match `pattern`.
async function showing(page, pattern) {
  await page.waitForFunction(
    (source) =>
      new RegExp(source).test(
        [...document.querySelectorAll('#terminal .xterm-rows > div')]
          .map((row) => row.textContent.replace(/\u00a0/g, ' ').trimEnd())
          .join('\n'),
      ),
    { timeout: WAIT_MS },
    pattern.source,
  );
}

describe('the page', () => {
  test('is one file that asks for nothing', async () => {
    const { page, requests, errors } = await atFirstReply();
    try {
      const outside = await page.evaluate(() =>
        [...document.querySelectorAll('[src], [href], link')].map((e) => e.outerHTML),
      );
      assert.deepEqual(outside, []);
      const policy = await page.$eval('meta[http-equiv="Content-Security-Policy"]', (e) => e.content);
      assert.match(policy, /default-src 'none'/);
      assert.deepEqual(requests, []);
      assert.deepEqual(errors, []);
      assert.equal(await page.evaluate(() => document.documentElement.lang), 'it');
    } finally {
      await page.close();
    }
  });

  test('the terminal: 25 rows, the focus, the screen reader mode', async () => {
    const { page } = await atFirstReply();
    try {
      assert.equal((await rowsOf(page)).length, 25);
      assert.equal(await page.evaluate(() => document.activeElement.className), 'xterm-helper-textarea');
      // The drill's text reaches the accessibility tree that screen readers read.
      await page.waitForFunction(
        () => /By Zembrolt/.test(document.querySelector('.xterm-accessibility-tree')?.textContent ?? ''),
        { timeout: WAIT_MS },
      );
    } finally {
      await page.close();
    }
  });

  test('the end of a run, and a new run', async () => {
    const { page, session } = await atFirstReply();
    try {
      assert.equal((await dataset(page)).state, 'running');
      assert.equal(await page.$eval('#end', (e) => e.hidden), true);
      await typeLine(session, 'no');
      await typeLine(session, 'no');
      await typeLine(session, '3');
      await page.waitForFunction(() => document.documentElement.dataset.wait === 'key', { timeout: WAIT_MS });
      await press(session, 'KeyC', { shift: true });
      await waitForState(page, 'exited');
      assert.equal((await dataset(page)).status, '0');
      assert.equal(await page.$eval('#end', (e) => e.hidden), false);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'again');
      // Keys after the end reach no program, and Ctrl+C changes nothing.
      await press(session, 'KeyC', { ctrl: true });
      assert.equal((await dataset(page)).state, 'exited');

      await press(session, 'Enter');
      await page.waitForFunction(() => document.documentElement.dataset.wait === 'line', { timeout: WAIT_MS });
      const state = await dataset(page);
      assert.equal(state.state, 'running');
      assert.equal(state.status, undefined);
      assert.equal(await page.$eval('#end', (e) => e.hidden), true);
      assert.equal(await page.evaluate(() => document.activeElement.className), 'xterm-helper-textarea');
      await showing(page, /^By Zembrolt\n/);
    } finally {
      await page.close();
    }
  });

  test('Ctrl+C in a typed line is the interrupt', async () => {
    const { page, session } = await atFirstReply();
    try {
      await press(session, 'KeyS');
      await press(session, 'KeyC', { ctrl: true });
      await waitForState(page, 'interrupted');
      await showing(page, /Edita -si-\n\ns\^C$/);
    } finally {
      await page.close();
    }
  });

  test('pasted text is typed', async () => {
    const { page } = await atFirstReply();
    try {
      await page.evaluate(() => {
        const data = new DataTransfer();
        data.setData('text/plain', 'si\r3\r');
        document.querySelector('.xterm-helper-textarea').dispatchEvent(
          new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }),
        );
      });
      await showing(page, /Quanti tentativi vuoi fare \?\n\n\s+3\n\n\n\s+trasforma/);
    } finally {
      await page.close();
    }
  });

  test('the bells of the leaving notice: eleven tones, 50 ms apart, one flash', async () => {
    const { page, session } = await atFirstReply();
    try {
      await page.evaluate(() => {
        window.__flashes = 0;
        new MutationObserver(() => {
          if (document.getElementById('terminal').classList.contains('bell')) ++window.__flashes;
        }).observe(document.getElementById('terminal'), { attributes: true, attributeFilter: ['class'] });
      });
      await typeLine(session, 'no');
      await typeLine(session, 'no');
      await page.waitForFunction(() => window.__tones.length === 11 && window.__flashes === 1, { timeout: WAIT_MS });
      const tones = await page.evaluate(() => window.__tones);
      for (let i = 1; i < tones.length; ++i) assert.ok(Math.abs(tones[i] - tones[i - 1] - 0.05) < 1e-6, String(tones));
    } finally {
      await page.close();
    }
  });
});
