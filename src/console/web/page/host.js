// The page around the program: the terminal (xterm.js, 80 by 25, as the console the drill's texts
// were laid out for), the one queue of key events, the bell, and the state of the run.
//
// Each run is one instance of the WebAssembly program (createBasedrill, built with Asyncify) with
// a Run object as its `host`: the program calls host.show, clear, nextKey, sleep and ended (see
// platform_web.cpp). Where the program waits, it awaits a promise of the Run, and the page goes
// on meanwhile.
//
// The run's state is on the root element, for styles, assistive technology and tests:
//   data-state   "loading", "running", then "exited" (with data-status, the exit status) or
//                "interrupted"; "failed" when the program could not start
//   data-wait    what the program waits for now: "key", "line", "sleep", or nothing
//   data-waits   how many waits the program has begun, so that a change of wait can be told
//                from the same wait seen twice
'use strict';

(() => {
  const root = document.documentElement;
  const frame = document.getElementById('terminal');
  const end = document.getElementById('end');
  const status = document.getElementById('status');
  const again = document.getElementById('again');

  // The program's WebAssembly, from the page itself.
  const program = Uint8Array.from(atob(document.getElementById('program').textContent), (c) =>
    c.charCodeAt(0),
  );

  // Key events are kept until a read takes them; a keyboard buffer this long is never filled by
  // a person, and a held key during the endless bell cannot grow it without bound.
  const QUEUE_LIMIT = 4096;

  // The bell: a short tone, one every 50 ms at most (the pace of the program's endless bell), so
  // that bells written together (the eleven of the leaving notice) are each heard. Tones queue
  // for at most 0.6 s; bells beyond that are dropped rather than heard late. The frame flashes
  // with them, but starts at most two flashes a second.
  const TONE_SECONDS = 0.04;
  const TONE_PERIOD_SECONDS = 0.05;
  const TONE_BACKLOG_SECONDS = 0.6;
  const FLASH_MS = 150;
  const FLASH_PERIOD_MS = 500;

  class Bell {
    constructor() {
      this.audio = null;
      this.nextTone = 0;
      this.lastFlash = -Infinity;
      this.flashTimer = null;
    }

    // Browsers let a page make sound only after the person has used it: called on each key.
    wake() {
      const AudioContextClass = window.AudioContext || window.webkitAudioContext;
      if (!this.audio && AudioContextClass) this.audio = new AudioContextClass();
      if (this.audio && this.audio.state === 'suspended') this.audio.resume();
    }

    ring() {
      this.tone();
      this.flash();
    }

    tone() {
      const audio = this.audio;
      if (!audio) return;
      const now = audio.currentTime;
      const start = Math.max(now, this.nextTone);
      if (start - now > TONE_BACKLOG_SECONDS) return;
      const oscillator = audio.createOscillator();
      const gain = audio.createGain();
      oscillator.type = 'square';
      oscillator.frequency.value = 880;
      gain.gain.setValueAtTime(0.08, start);
      gain.gain.exponentialRampToValueAtTime(0.001, start + TONE_SECONDS);
      oscillator.connect(gain).connect(audio.destination);
      oscillator.start(start);
      oscillator.stop(start + TONE_SECONDS);
      this.nextTone = start + TONE_PERIOD_SECONDS;
    }

    flash() {
      const now = performance.now();
      if (now - this.lastFlash < FLASH_PERIOD_MS) return;
      this.lastFlash = now;
      frame.classList.add('bell');
      clearTimeout(this.flashTimer);
      this.flashTimer = setTimeout(() => frame.classList.remove('bell'), FLASH_MS);
    }
  }

  const term = new Terminal({
    cols: 80,
    rows: 25,
    screenReaderMode: true,
    scrollback: 1000,
    cursorBlink: false,
    fontFamily: '"DejaVu Sans Mono", Consolas, Menlo, monospace',
    fontSize: 16,
    // The character table writes every control code, which the terminal acts on as any terminal
    // does; xterm.js would also log some of them to the console as parsing errors.
    logLevel: 'off',
  });
  term.open(frame);
  const bell = new Bell();
  term.onBell(() => bell.ring());

  // What getModifierState and location add to a KeyboardEvent, as the program's flags
  // (browser_keys.h).
  const HELD = [
    ['Shift', 0x01],
    ['Control', 0x02],
    ['Alt', 0x04],
    ['AltGraph', 0x08],
    ['CapsLock', 0x10],
    ['NumLock', 0x20],
    ['Meta', 0x40],
  ];
  const NUMPAD = 0x80;

  // A KeyboardEvent as the four integers that the program reads: key down, keyCode, what is held
  // or lit, and the character (`key` when it is one code point, else 0).
  function recordOf(event) {
    let flags = event.location === KeyboardEvent.DOM_KEY_LOCATION_NUMPAD ? NUMPAD : 0;
    for (const [name, bit] of HELD) {
      if (event.getModifierState(name)) flags |= bit;
    }
    // Some browsers leave these to the event's own fields.
    if (event.shiftKey) flags |= 0x01;
    if (event.ctrlKey) flags |= 0x02;
    if (event.altKey) flags |= 0x04;
    if (event.metaKey) flags |= 0x40;
    const key = event.key;
    const character = key.length > 0 && [...key].length === 1 ? key.codePointAt(0) : 0;
    return Int32Array.of(event.type === 'keydown' ? 1 : 0, event.keyCode, flags, character);
  }

  // Ctrl+C, and Ctrl+Break (a console's other interrupt key): the interrupt whenever the program
  // is not reading the keys itself.
  function isInterrupt(event) {
    const ctrlOnly = event.ctrlKey && !event.altKey && !event.getModifierState('AltGraph');
    return ctrlOnly && (event.keyCode === 67 || event.key === 'Cancel');
  }

  class Run {
    constructor() {
      this.queue = [];
      this.reader = null; // resolves the promise of a waiting nextKey
      this.sleeper = null;
      this.over = false;
      root.dataset.state = 'running';
      delete root.dataset.status;
      root.dataset.wait = '';
      root.dataset.waits = '0';
      end.hidden = true;
      createBasedrill({ host: this, wasmBinary: program }).catch((error) => this.failed(error));
    }

    waiting(what) {
      root.dataset.wait = what;
      root.dataset.waits = String(Number(root.dataset.waits) + 1);
    }

    // --- called by the program

    show(bytes) {
      if (!this.over) term.write(bytes);
    }

    clear() {
      // Home, erase the screen, and the scroll-back with it.
      if (!this.over) term.write('\x1b[H\x1b[2J\x1b[3J');
    }

    nextKey(what) {
      this.waiting(what);
      if (this.queue.length > 0) return Promise.resolve(this.queue.shift());
      return new Promise((resolve) => {
        this.reader = resolve;
      });
    }

    sleep(milliseconds) {
      this.waiting('sleep');
      return new Promise((resolve) => {
        this.sleeper = setTimeout(() => {
          this.sleeper = null;
          root.dataset.wait = '';
          resolve();
        }, milliseconds);
      });
    }

    ended(state, exitStatus) {
      if (state === 'exited') root.dataset.status = String(exitStatus);
      this.finish(state);
    }

    // --- called by the page

    key(event) {
      if (this.over) return false;
      event.preventDefault();
      bell.wake();
      if (!this.reader && isInterrupt(event)) {
        term.write('^C');
        this.finish('interrupted');
        return false;
      }
      this.deliver(recordOf(event));
      return false;
    }

    // Pasted text and the text of an input method: the characters, without keys.
    text(data) {
      if (this.over) return;
      for (const character of data) {
        this.deliver(Int32Array.of(1, 0, 0, character.codePointAt(0)));
      }
    }

    deliver(record) {
      if (this.reader) {
        const resolve = this.reader;
        this.reader = null;
        root.dataset.wait = '';
        resolve(record);
      } else if (this.queue.length < QUEUE_LIMIT) {
        this.queue.push(record);
      }
    }

    // The program's stack is left waiting for good: its promises never settle.
    finish(state) {
      this.over = true;
      this.reader = null;
      this.queue = [];
      clearTimeout(this.sleeper);
      root.dataset.wait = '';
      root.dataset.state = state;
      status.textContent =
        state === 'exited'
          ? `Il programma è terminato (stato di uscita ${root.dataset.status}).`
          : 'Il programma è stato interrotto (Ctrl+C).';
      end.hidden = false;
      // The next thing to do is a new run: Enter or Space starts it.
      again.focus();
    }

    failed(error) {
      this.over = true;
      root.dataset.state = 'failed';
      status.textContent = `Il programma non è partito: ${error}`;
      end.hidden = false;
    }
  }

  let run = null;

  // Every key goes to the run while the terminal has the focus; xterm.js itself takes none of
  // them (the handler returns false), so it turns no key into bytes of its own.
  term.attachCustomKeyEventHandler((event) => {
    if (event.type === 'keydown' && run) run.key(event);
    return false;
  });
  term.onData((data) => {
    if (run) run.text(data);
  });

  function start() {
    term.reset();
    run = new Run();
    term.focus();
  }

  again.addEventListener('click', start);
  start();
})();
