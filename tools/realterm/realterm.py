#!/usr/bin/env python3
"""Real key presses in real terminal emulators.

Under a virtual X server, each terminal emulator runs this file's agent, which does what the
driver asks of the terminal it runs in: read the terminal mode, ask for the keyboard protocol
flags, switch a mode, capture the raw bytes of a press, run a program on the terminal. The
driver presses real keys (and clicks while the terminal reports the mouse) through XTEST
(xdotool) and compares the codes that the key probe reads for each press with the key table:

  exact    the key table's codes (for a modifier or lock key alone, or a click: no code)
  nearest  the terminal cannot tell the press from another: it sends the same bytes as another
           press in the list (the code is that press's), or the bytes of a typed character, or
           nothing at all (only modifier key events, under the kitty keyboard protocol)
  wrong    anything else; a wrong cell fails the run

Each press is made twice: once while the agent captures the raw bytes (shown in the report),
once while the key probe reads; both are followed by the sentinel key 5, which ends the press's
share of the input. Before every press the driver waits for the reader to be blocked in a read
without a timeout (/proc/PID/syscall) after it took the bytes of the previous press
(/proc/PID/io); every step has a time limit. Then per terminal two whole runs of the program with
a piped transcript ("no", "no", menu choice 2): x at the menu key wait and Shift+C at the
closing; F9 at the menu key wait. Each must exit 0 with the closing prompt as the last output,
and leave the terminal mode (stty -g), the keyboard protocol flags and the unread input as they
were.

  realterm.py drive --probe PATH --program PATH [--only NAME ...] [--out FILE]
  realterm.py agent SOCKET        (run by the driver inside a terminal)

Python 3 standard library only.
"""

import argparse
import ctypes
import ctypes.util
import fcntl
import json
import os
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import time
import tty

# ---------------------------------------------------------------------------------------------
# Agent: runs inside the terminal emulator, on its terminal.

# The sentinel press after each press: the main-block 5, which neither lock nor the Italian layout
# changes, and which no other press in the list sends.
SENTINEL_KEY = "5"
SENTINEL = b"5"
SENTINEL_CODE = 53
KITTY_SENTINEL = b"\x1b[53"
PUSH_FLAGS = b"\x1b[>29u"
POP_FLAGS_AND_FENCE = b"\x1b[<u\x1b[c"


class Agent:
    def __init__(self, sock_path):
        self.tty = os.open("/dev/tty", os.O_RDWR | os.O_NOCTTY)
        self.saved = termios.tcgetattr(self.tty)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(sock_path)
        self.rfile = self.sock.makefile("r")
        self.child = None
        self.kitty = False

    def send(self, obj):
        self.sock.sendall((json.dumps(obj) + "\n").encode())

    def raw(self):
        mode = termios.tcgetattr(self.tty)
        tty.setraw(self.tty, termios.TCSANOW)
        return mode

    def restore(self, mode):
        termios.tcsetattr(self.tty, termios.TCSANOW, mode)

    def read_for(self, seconds, until=None):
        """Reads the terminal for at most `seconds`, or until `until(data)` holds."""
        data = b""
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return data, False
            ready, _, _ = select.select([self.tty], [], [], left)
            if ready:
                chunk = os.read(self.tty, 4096)
                if not chunk:
                    return data, False
                data += chunk
                if until is not None and until(data):
                    return data, True

    def flags(self):
        """The keyboard protocol flags, or None when the terminal answers only the device
        attributes query (or nothing)."""
        mode = self.raw()
        try:
            os.write(self.tty, b"\x1b[?u\x1b[c")
            data, done = self.read_for(3.0, lambda d: _da_reply_end(d) >= 0)
        finally:
            self.restore(mode)
        flags = None
        i = data.find(b"\x1b[?")
        while i >= 0:
            j = i + 3
            while j < len(data) and data[j : j + 1].isdigit():
                j += 1
            if j < len(data) and data[j : j + 1] == b"u":
                flags = int(data[i + 3 : j] or b"0")
            i = data.find(b"\x1b[?", i + 1)
        return {"flags": flags, "answered": done, "bytes": data.hex()}

    def set_mode(self, text):
        """Writes `text` to the terminal and waits until the terminal has taken it: it answers
        the device attributes query that follows only after that."""
        mode = self.raw()
        try:
            os.write(self.tty, text.encode() + b"\x1b[c")
            data, done = self.read_for(3.0, lambda d: _da_reply_end(d) >= 0)
        finally:
            self.restore(mode)
        return {"answered": done}

    def pending(self):
        """Input left unread on the terminal: a short read in raw mode."""
        mode = self.raw()
        try:
            data, _ = self.read_for(0.15)
        finally:
            self.restore(mode)
        return {"bytes": data.hex()}

    def raw_begin(self, kitty):
        self.raw_mode = self.raw()
        self.raw_kitty = kitty
        if kitty:
            # The press must come after the terminal took the flags: it answers the device
            # attributes query only after that.
            os.write(self.tty, PUSH_FLAGS + b"\x1b[c")
            data, done = self.read_for(3.0, lambda d: _da_reply_end(d) >= 0)
            if not done:
                self.restore(self.raw_mode)
                return {"error": "no answer to the device attributes query: " + data.hex()}
        return {"ok": True}

    def output_queued(self):
        """Bytes written to the terminal that the terminal emulator has not read yet."""
        buf = fcntl.ioctl(self.tty, termios.TIOCOUTQ, struct.pack("i", 0))
        return {"queued": struct.unpack("i", buf)[0]}

    def raw_end(self):
        sentinel = KITTY_SENTINEL if self.raw_kitty else SENTINEL
        try:
            if self.raw_kitty:
                data, found = self.read_for(5.0, lambda d: sentinel in d)
            else:
                data, found = self.read_for(5.0, lambda d: d.endswith(sentinel))
            if self.raw_kitty:
                os.write(self.tty, POP_FLAGS_AND_FENCE)
                tail, _ = self.read_for(3.0, lambda d: _da_reply_end(d) >= 0)
            else:
                # The sentinel's own bytes end the capture; nothing else is expected after it.
                tail = b""
        finally:
            self.restore(self.raw_mode)
        cut = data.find(sentinel) if self.raw_kitty else (len(data) - 1 if found else -1)
        return {
            "bytes": (data[:cut] if cut >= 0 else data).hex(),
            "found": found,
            "rest": (data[cut:] if cut >= 0 else b"").hex() + tail.hex(),
        }

    def spawn(self, argv, stdin, stdout):
        fin = open(stdin, "rb") if stdin else subprocess.DEVNULL
        fout = open(stdout, "wb", buffering=0) if stdout else subprocess.DEVNULL
        self.child = subprocess.Popen(argv, stdin=fin, stdout=fout, stderr=subprocess.STDOUT)
        return {"pid": self.child.pid}

    def wait(self, timeout):
        try:
            rc = self.child.wait(timeout)
        except subprocess.TimeoutExpired:
            return {"status": None}
        return {"status": rc}

    def kill(self):
        """Ends the child and puts the terminal back as the agent found it."""
        if self.child is not None and self.child.poll() is None:
            self.child.send_signal(signal.SIGKILL)
            self.child.wait(5)
        rc = self.child.returncode if self.child is not None else None
        self.child = None
        if self.kitty:
            os.write(self.tty, b"\x1b[<u")
        self.restore(self.saved)
        self.pending()
        return {"status": rc}

    def run(self):
        mode = self.saved
        self.send({"hello": True, "tty": os.ttyname(self.tty), "pid": os.getpid(),
                   "term": os.environ.get("TERM", "")})
        for line in self.rfile:
            req = json.loads(line)
            cmd = req["cmd"]
            try:
                if cmd == "stty":
                    out = subprocess.run(["stty", "-g"], stdin=self.tty, capture_output=True,
                                         text=True, timeout=10)
                    reply = {"mode": out.stdout.strip()}
                elif cmd == "flags":
                    reply = self.flags()
                    self.kitty = self.kitty or reply["flags"] is not None
                elif cmd == "queued":
                    reply = self.output_queued()
                elif cmd == "mode":
                    reply = self.set_mode(req["text"])
                elif cmd == "pending":
                    reply = self.pending()
                elif cmd == "raw_begin":
                    reply = self.raw_begin(req["kitty"])
                elif cmd == "raw_end":
                    reply = self.raw_end()
                elif cmd == "spawn":
                    reply = self.spawn(req["argv"], req.get("stdin"), req.get("stdout"))
                elif cmd == "wait":
                    reply = self.wait(req["timeout"])
                elif cmd == "kill":
                    reply = self.kill()
                elif cmd == "quit":
                    self.send({"bye": True})
                    break
                else:
                    reply = {"error": "unknown command " + cmd}
            except Exception as e:  # reported to the driver, which fails the cell
                reply = {"error": repr(e)}
                self.restore(mode)
            self.send(reply)
        self.restore(mode)


def _da_reply_end(data):
    """Where the answer to the device attributes query ends in `data`, or -1."""
    i = data.find(b"\x1b[?")
    while i >= 0:
        j = i + 3
        while j < len(data) and (data[j : j + 1].isdigit() or data[j : j + 1] == b";"):
            j += 1
        if j < len(data) and data[j : j + 1] == b"c":
            return j + 1
        i = data.find(b"\x1b[?", i + 1)
    return -1


# ---------------------------------------------------------------------------------------------
# Driver.


class Failure(Exception):
    pass


class StartFailure(Failure):
    """The terminal emulator could not start here: it is reported and skipped."""


def log(*args):
    print(*args, file=sys.stderr, flush=True)


# The x86_64 and aarch64 numbers of the system calls a key wait blocks in.
SYSCALLS = {
    "x86_64": {"read": 0, "poll": 7, "ppoll": 271, "pselect6": 270, "select": 23},
    "aarch64": {"read": 63, "ppoll": 73, "pselect6": 72},
}


def blocked_reading(pid):
    """Whether `pid` sleeps in a read, or in a poll or select without a timeout."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
        with open(f"/proc/{pid}/syscall") as f:
            fields = f.read().split()
    except OSError:
        return False
    if state != "S" or not fields or fields[0] == "running" or int(fields[0]) < 0:
        return False
    nr = int(fields[0])
    args = [int(a, 16) for a in fields[1:7]]
    calls = SYSCALLS.get(os.uname().machine, SYSCALLS["x86_64"])
    if nr == calls.get("read"):
        return True
    if nr == calls.get("poll"):
        return args[2] & 0xFFFFFFFF == 0xFFFFFFFF
    if nr in (calls.get("ppoll"), calls.get("pselect6")):
        return args[2 if nr == calls.get("ppoll") else 4] == 0
    if nr == calls.get("select"):
        return args[4] == 0
    return False


def reads_done(pid):
    """How many read system calls `pid` has made."""
    try:
        with open(f"/proc/{pid}/io") as f:
            for line in f:
                if line.startswith("syscr:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return -1


def wait_until(what, check, timeout):
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"time limit ({timeout} s) waiting for {what}")
        time.sleep(0.005)


class X:
    """The virtual X server and the keyboard."""

    def __init__(self):
        self.proc = None
        self.display = None

    def start(self):
        self.xlib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        self.xlib.XOpenDisplay.restype = ctypes.c_void_p
        self.xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.xlib.XDefaultRootWindow.restype = ctypes.c_ulong
        self.xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.errlog = tempfile.TemporaryFile()
        # A free display number; one that another server takes at the same moment makes this
        # server exit, and the next number is tried.
        for number in range(90, 190):
            if os.path.exists(f"/tmp/.X{number}-lock") or \
                    os.path.exists(f"/tmp/.X11-unix/X{number}"):
                continue
            self.proc = subprocess.Popen(
                ["Xvfb", f":{number}", "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                stdout=subprocess.DEVNULL, stderr=self.errlog)
            self.display = f":{number}"
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline and self.proc.poll() is None:
                self.dpy = self.xlib.XOpenDisplay(self.display.encode())
                if self.dpy:
                    os.environ["DISPLAY"] = self.display
                    self.layout("us")
                    return
                time.sleep(0.1)
            self.stop()
        self.errlog.seek(0)
        raise Failure("Xvfb did not start: " + self.errlog.read().decode(errors="replace")[-500:])

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def run(self, *argv, timeout=10):
        done = subprocess.run(argv, timeout=timeout, capture_output=True, text=True)
        if done.returncode != 0:
            raise Failure(f"{' '.join(argv)}: exit {done.returncode}: {done.stderr.strip()}")

    def output(self, *argv, timeout=10):
        try:
            done = subprocess.run(argv, timeout=timeout, capture_output=True, text=True)
        except subprocess.TimeoutExpired:
            raise Failure(f"{' '.join(argv)}: no answer within {timeout} s")
        if done.returncode != 0:
            raise Failure(f"{' '.join(argv)}: exit {done.returncode}: {done.stderr.strip()}")
        return done.stdout

    def key(self, keys):
        """Presses an xdotool key list, or clicks a mouse button for "click:N"."""
        if keys.startswith("click:"):
            self.run("xdotool", "click", keys.split(":")[1])
        else:
            self.run("xdotool", "key", "--delay", "20", *keys.split())

    def layout(self, name):
        self.run("setxkbmap", name)

    def locks(self):
        """(Caps Lock, Num Lock) as the server has them, from the pointer's modifier state."""
        c_uint = ctypes.c_uint
        c_int = ctypes.c_int
        root = self.xlib.XDefaultRootWindow(self.dpy)
        w1, w2 = ctypes.c_ulong(), ctypes.c_ulong()
        i = [c_int() for _ in range(4)]
        mask = c_uint()
        self.xlib.XQueryPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_void_p] * 7
        self.xlib.XQueryPointer(self.dpy, root, ctypes.byref(w1), ctypes.byref(w2),
                                *[ctypes.byref(v) for v in i], ctypes.byref(mask))
        return bool(mask.value & 2), bool(mask.value & 16)

    def set_locks(self, caps, num):
        for want, have, key in ((caps, 0, "Caps_Lock"), (num, 1, "Num_Lock")):
            if self.locks()[have] != want:
                self.key(key)
                wait_until(key, lambda: self.locks()[have] == want, 5)


# The presses, in order: name, xdotool key list, the key table's codes for it (a two-part code
# as two), the Caps Lock and Num Lock state and the layout it is made in, and whether it is a
# cell of the matrix (False: it only serves as the other press that a terminal may send the same
# bytes for).
KEYS = [
    ("c", "c", [99], False, False, "us", True),
    ("Shift+C", "shift+c", [67], False, False, "us", True),
    ("Ctrl+C", "ctrl+c", [3], False, False, "us", True),
    ("Alt+C", "alt+c", [0, 46], False, False, "us", True),
    ("F1", "F1", [0, 59], False, False, "us", True),
    ("F9", "F9", [0, 67], False, False, "us", True),
    ("F11", "F11", [0, 133], False, False, "us", False),
    ("F12", "F12", [0, 134], False, False, "us", True),
    ("Shift+F1", "shift+F1", [0, 84], False, False, "us", True),
    ("Ctrl+F9", "ctrl+F9", [0, 102], False, False, "us", True),
    ("Alt+F9", "alt+F9", [0, 112], False, False, "us", True),
    ("Esc", "Escape", [27], False, False, "us", True),
    ("Enter", "Return", [13], False, False, "us", True),
    ("Ctrl+Enter", "ctrl+Return", [10], False, False, "us", True),
    ("Tab", "Tab", [9], False, False, "us", True),
    ("Shift+Tab", "shift+Tab", [0, 15], False, False, "us", True),
    ("Ctrl+Tab", "ctrl+Tab", [0, 148], False, False, "us", True),
    ("Backspace", "BackSpace", [8], False, False, "us", True),
    ("Ctrl+Backspace", "ctrl+BackSpace", [127], False, False, "us", True),
    ("Ctrl+H", "ctrl+h", [8], False, False, "us", False),
    ("Insert", "Insert", [0, 82], False, False, "us", True),
    ("Delete", "Delete", [0, 83], False, False, "us", True),
    ("keypad Delete, Num Lock off", "KP_Delete", [0, 83], False, False, "us", True),
    ("keypad 1, Num Lock off", "KP_End", [0, 79], False, False, "us", True),
    ("End", "End", [0, 79], False, False, "us", True),
    ("Ctrl+End", "ctrl+End", [0, 117], False, False, "us", True),
    ("Ctrl+Insert", "ctrl+Insert", [0, 146], False, False, "us", True),
    ("Shift+Delete", "shift+Delete", [0, 83], False, False, "us", True),
    ("Ctrl+Delete", "ctrl+Delete", [0, 147], False, False, "us", True),
    ("keypad *", "KP_Multiply", [42], False, False, "us", True),
    ("Ctrl+keypad *", "ctrl+KP_Multiply", [0, 150], False, False, "us", True),
    ("Shift+8 (*)", "shift+8", [42], False, False, "us", False),
    ("1", "1", [49], False, False, "us", False),
    ("Home", "Home", [0, 71], False, False, "us", True),
    ("Ctrl+Up", "ctrl+Up", [0, 141], False, False, "us", True),
    ("Alt+Left", "alt+Left", [0, 155], False, False, "us", True),
    ("Space", "space", [32], False, False, "us", True),
    ("Ctrl+Space", "ctrl+space", [0, 3], False, False, "us", True),
    ("Ctrl+2", "ctrl+2", [0, 3], False, False, "us", True),
    ("Ctrl+6", "ctrl+6", [30], False, False, "us", True),
    ("Shift alone", "Shift_L", [], False, False, "us", True),
    ("Ctrl alone", "Control_L", [], False, False, "us", True),
    ("Alt alone", "Alt_L", [], False, False, "us", True),
    ("Super alone", "Super_L", [], False, False, "us", True),
    ("Caps Lock alone (on)", "Caps_Lock", [], False, False, "us", True),
    ("c, Caps Lock on", "c", [67], True, False, "us", True),
    ("Shift+C, Caps Lock on", "shift+c", [67], True, False, "us", True),
    ("Caps Lock alone (off)", "Caps_Lock", [], True, False, "us", True),
    ("Num Lock alone (on)", "Num_Lock", [], False, False, "us", True),
    ("keypad Delete, Num Lock on", "KP_Decimal", [46], False, True, "us", True),
    ("Delete, Num Lock on", "Delete", [46], False, True, "us", True),
    ("keypad 1, Num Lock on", "KP_1", [49], False, True, "us", True),
    ("Num Lock alone (off)", "Num_Lock", [], False, True, "us", True),
    ("è on the Italian layout", "egrave", [232], False, False, "it", True),
    # A click while the terminal reports the mouse, as a program that ran before may leave it:
    # the reports are no key press.
    ("click, X10 mouse reports", "click:1", [], False, False, "us", True),
    ("click, SGR mouse reports", "click:1", [], False, False, "us", True),
    ("click, urxvt mouse reports", "click:1", [], False, False, "us", True),
]

# What the terminal is told before a row's press (and told back after it).
MOUSE_MODES = {
    "click, X10 mouse reports": ("\x1b[?1000h", "\x1b[?1000l"),
    "click, SGR mouse reports": ("\x1b[?1000h\x1b[?1006h", "\x1b[?1006l\x1b[?1000l"),
    "click, urxvt mouse reports": ("\x1b[?1000h\x1b[?1015h", "\x1b[?1015l\x1b[?1000l"),
}

# The lock state each press leaves (the lock keys themselves toggle it).
LOCK_AFTER = {"Caps Lock alone (on)": (True, False), "Caps Lock alone (off)": (False, False),
              "Num Lock alone (on)": (False, True), "Num Lock alone (off)": (False, False)}


def terminals(agent_cmd, workroot):
    """name, argv, extra environment, window class"""
    soft = {"LIBGL_ALWAYS_SOFTWARE": "1"}
    # xfce4-terminal opens a help dialog on F1, which takes the keyboard away, and goes full
    # screen on F11: both shortcuts are cleared, the terminal's other settings are its defaults.
    xfce_config = os.path.join(workroot, "xfce-config")
    os.makedirs(os.path.join(xfce_config, "xfce4", "terminal"), exist_ok=True)
    with open(os.path.join(xfce_config, "xfce4", "terminal", "accels.scm"), "w") as f:
        f.write('(gtk_accel_path "<Actions>/terminal-window/contents" "")\n'
                '(gtk_accel_path "<Actions>/terminal-window/fullscreen" "")\n')
    return [
        ("xterm", ["xterm", "-e"] + agent_cmd, {}, "XTerm"),
        ("xterm metaSendsEscape",
         ["xterm", "-xrm", "XTerm*metaSendsEscape: true", "-e"] + agent_cmd, {}, "XTerm"),
        ("st", ["stterm", "-e"] + agent_cmd, {}, "st-256color"),
        ("rxvt-unicode", ["urxvt", "-e"] + agent_cmd, {}, "URxvt"),
        ("kitty", ["kitty", "--config", "NONE"] + agent_cmd, soft, "kitty"),
        ("alacritty", ["alacritty", "-e"] + agent_cmd, soft, "Alacritty"),
        ("xfce4-terminal",
         ["dbus-launch", "--exit-with-session", "xfce4-terminal", "--disable-server", "-x"]
         + agent_cmd, {"XDG_CONFIG_HOME": xfce_config}, "Xfce4-terminal"),
    ]


class Session:
    """One terminal emulator with the agent in it."""

    def __init__(self, name, argv, env, workdir):
        self.name = name
        self.workdir = workdir
        self.sock_path = os.path.join(workdir, "agent.sock")
        if os.path.exists(self.sock_path):
            os.unlink(self.sock_path)
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(self.sock_path)
        self.listener.listen(1)
        self.errlog = open(os.path.join(workdir, "terminal.log"), "wb")
        full_env = dict(os.environ, **env)
        self.proc = subprocess.Popen(argv, env=full_env, stdout=self.errlog,
                                     stderr=subprocess.STDOUT, start_new_session=True)
        self.listener.settimeout(0.1)
        try:
            deadline = time.monotonic() + 30
            while True:
                try:
                    self.conn, _ = self.listener.accept()
                    break
                except socket.timeout:
                    if self.proc.poll() is not None:
                        raise Failure(f"it exited with status {self.proc.returncode}")
                    if time.monotonic() > deadline:
                        raise Failure("no agent within 30 s")
            self.conn.settimeout(30)
            self.rfile = self.conn.makefile("r")
            self.hello = self.receive()
        except Failure as e:
            self.end_process()
            self.listener.close()
            raise StartFailure(f"the terminal did not start ({e}): " + self.log_tail())

    def log_tail(self):
        self.errlog.flush()
        with open(self.errlog.name, "rb") as f:
            text = f.read().decode(errors="replace").strip().splitlines()
        return " / ".join(text[-3:]) or "(no output)"

    def receive(self):
        try:
            line = self.rfile.readline()
        except socket.timeout:
            raise Failure("the agent did not answer within 30 s")
        if not line:
            raise Failure("the agent went away: " + self.log_tail())
        reply = json.loads(line)
        if "error" in reply:
            raise Failure("agent: " + reply["error"])
        return reply

    def ask(self, cmd, **kw):
        self.conn.sendall((json.dumps(dict(cmd=cmd, **kw)) + "\n").encode())
        return self.receive()

    def close(self):
        try:
            self.ask("quit")
        except (Failure, OSError):
            pass
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            pass
        self.end_process()
        self.listener.close()

    def end_process(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()


def show(hexbytes):
    """Bytes as ESC, DEL, SP, 0xNN and runs of printable characters."""
    data = bytes.fromhex(hexbytes)
    if not data:
        return "nothing"
    names = {0x1B: "ESC", 0x7F: "DEL", 0x20: "SP"}
    tokens = []
    run = ""
    for b in data:
        if 0x20 < b < 0x7F:
            run += chr(b)
            continue
        if run:
            tokens.append(run)
            run = ""
        tokens.append(names.get(b, f"0x{b:02X}"))
    if run:
        tokens.append(run)
    return " ".join(tokens)


def terminal_took_output(sess):
    """Waits until the terminal emulator has read all that the reader wrote to it (at a key
    wait, the keyboard protocol flags): a press before that would be encoded without them."""
    wait_until("the terminal to read the output",
               lambda: sess.ask("queued")["queued"] == 0, 5)


def probe_cell(x, sess, probe_pid, out_path, consumed, keys, had_bytes):
    """Presses `keys` while the probe reads; returns the codes it read, and how many lines of
    its output are used up."""
    def lines():
        with open(out_path) as f:
            return f.read().splitlines()

    def settled():
        return blocked_reading(probe_pid)

    wait_until("the probe to read", settled, 10)
    terminal_took_output(sess)
    before = reads_done(probe_pid)
    x.key(keys)
    if had_bytes:
        wait_until("the probe to take the press", lambda: reads_done(probe_pid) > before, 5)
    wait_until("the probe to read again", settled, 10)
    terminal_took_output(sess)
    x.key(SENTINEL_KEY)

    def through_sentinel():
        # The codes up to the sentinel's; a 0 and the code after it are one two-part code.
        ls = lines()
        codes = []
        i = consumed
        while i < len(ls):
            if ls[i] == str(SENTINEL_CODE):
                return codes, i + 1
            codes.append(int(ls[i]))
            if ls[i] == "0":
                if i + 1 >= len(ls):
                    return None
                codes.append(int(ls[i + 1]))
                i += 1
            i += 1
        return None

    return wait_until("the probe's code for the sentinel", through_sentinel, 10)


def raw_cell(x, sess, kitty, keys, name):
    mode = MOUSE_MODES.get(name)
    if mode:
        sess.ask("mode", text=mode[0])
    try:
        return raw_capture(x, sess, kitty, keys)
    finally:
        if mode:
            sess.ask("mode", text=mode[1])


def raw_capture(x, sess, kitty, keys):
    sess.ask("raw_begin", kitty=kitty)
    x.key(keys)
    x.key(SENTINEL_KEY)
    reply = sess.ask("raw_end")
    if not reply["found"]:
        raise Failure(f"the sentinel never arrived in the raw capture of {keys}: "
                      + show(reply["bytes"]))
    return reply["bytes"]


# Reports of the keyboard protocol for modifier keys alone (Shift, Ctrl, Alt, Super, ... : 57441
# to 57454), press or release.
MODIFIER_EVENTS = re.compile(rb"(\x1b\[574(4[1-9]|5[0-4])(;[0-9:]*)?u)*")


def classify(results):
    """exact / nearest / wrong for every row, from the codes and raw bytes of all rows."""
    for r in results:
        if r["codes"] == r["expected"]:
            r["cell"] = "exact"
            continue
        r["cell"] = "wrong"
        if r["codes"] is None:
            continue
        raw = bytes.fromhex(r["raw"])
        if not r["codes"] and not raw:
            r["cell"] = "nearest"
            r["why"] = "nothing reaches the program"
            continue
        if not r["codes"] and MODIFIER_EVENTS.fullmatch(raw):
            r["cell"] = "nearest"
            r["why"] = "the terminal keeps the press: only modifier key events arrive"
            continue
        for other in results:
            if other is not r and other["raw"] == r["raw"] and other["expected"] == r["codes"] \
                    and other["codes"] == other["expected"]:
                r["cell"] = "nearest"
                r["why"] = "same bytes as " + other["name"]
                break
        else:
            try:
                text = raw.decode("utf-8")
            except UnicodeDecodeError:
                text = ""
            if len(text) == 1 and ord(text) > 0x7F and r["codes"] == [ord(text)]:
                r["cell"] = "nearest"
                r["why"] = f"same bytes as typing {text}"


def run_program(x, sess, program, transcript, workdir, presses, label):
    """One whole run of the program on the terminal; returns a list of problems."""
    problems = []
    mode_before = sess.ask("stty")["mode"]
    flags_before = sess.ask("flags")["flags"]
    out_path = os.path.join(workdir, f"program-{label}.out")
    pid = sess.ask("spawn", argv=[program], stdin=transcript, stdout=out_path)["pid"]
    try:
        for keys in presses:
            wait_until(f"the program to wait for a key ({label})",
                       lambda: blocked_reading(pid), 20)
            terminal_took_output(sess)
            before = reads_done(pid)
            x.key(keys)
            wait_until("the program to take the press",
                       lambda: reads_done(pid) > before or not os.path.exists(f"/proc/{pid}"), 5)
        status = sess.ask("wait", timeout=10)["status"]
    except Failure as e:
        problems.append(str(e))
        status = sess.ask("kill")["status"]
    if status != 0:
        problems.append(f"exit status {status}, not 0")
    with open(out_path, "rb") as f:
        out = f.read()
    if not out.endswith(b"\n\n\t\tPer uscire premi -C-\t\t"):
        problems.append("stdout does not end with the closing prompt: ..." + repr(out[-60:]))
    left = sess.ask("pending")["bytes"]
    if left:
        problems.append("unread input left on the terminal: " + show(left))
    mode_after = sess.ask("stty")["mode"]
    if mode_after != mode_before:
        problems.append(f"terminal mode changed: {mode_before} -> {mode_after}")
    flags_after = sess.ask("flags")["flags"]
    if flags_after != flags_before:
        problems.append(f"keyboard protocol flags changed: {flags_before} -> {flags_after}")
    return problems


def drive_terminal(x, name, argv, env, wclass, args, workdir):
    report = {"name": name, "rows": [], "runs": [], "error": None}
    sess = Session(name, argv, env, workdir)
    try:
        # There is no window manager: the terminal gets the input focus from here, and the
        # pointer rests on it.
        try:
            windows = x.output("xdotool", "search", "--sync", "--onlyvisible", "--class",
                               wclass, timeout=20).split()
        except Failure as e:
            raise StartFailure(str(e))
        if not windows:
            raise StartFailure(f"no window of class {wclass}")
        x.run("xdotool", "windowfocus", "--sync", windows[0])
        x.run("xdotool", "mousemove", "--window", windows[0], "50", "50")
        flags = sess.ask("flags")
        kitty = flags["flags"] is not None
        report["flags"] = flags["flags"]
        report["term"] = sess.hello["term"]
        results = [dict(name=k[0], keys=k[1], expected=k[2], caps=k[3], num=k[4], layout=k[5],
                        shown=k[6], raw="", codes=None) for k in KEYS]

        def prepare(r):
            x.set_locks(r["caps"], r["num"])
            if r["layout"] != prepare.layout:
                x.layout(r["layout"])
                prepare.layout = r["layout"]
        prepare.layout = "us"

        for r in results:
            prepare(r)
            r["raw"] = raw_cell(x, sess, kitty, r["keys"], r["name"])
        x.layout("us")
        prepare.layout = "us"
        x.set_locks(False, False)

        # The keys with one probe; each mouse row with a probe of its own, started after the
        # terminal took the mouse mode (the probe would otherwise read the terminal's answer
        # that tells when it did).
        key_rows = [r for r in results if r["name"] not in MOUSE_MODES]
        mouse_rows = [r for r in results if r["name"] in MOUSE_MODES]
        batches = [(key_rows, None)] + [([r], MOUSE_MODES[r["name"]]) for r in mouse_rows]
        for n, (rows, mode) in enumerate(batches):
            if mode:
                sess.ask("mode", text=mode[0])
            out_path = os.path.join(workdir, f"probe{n}.out")
            probe_pid = sess.ask("spawn", argv=[args.probe, "100000"], stdout=out_path)["pid"]
            try:
                wait_until("the probe to start",
                           lambda: os.path.exists(out_path)
                           and open(out_path).read().startswith("ready\n"), 10)
                consumed = 1
                for r in rows:
                    prepare(r)
                    try:
                        r["codes"], consumed = probe_cell(x, sess, probe_pid, out_path, consumed,
                                                          r["keys"], bool(r["raw"]))
                    except Failure as e:
                        r["error"] = str(e)
                        break
            finally:
                x.layout("us")
                prepare.layout = "us"
                x.set_locks(False, False)
                sess.ask("kill")
                if mode:
                    sess.ask("mode", text=mode[1])
        classify(results)
        report["rows"] = results

        transcript = os.path.join(workdir, "transcript.txt")
        with open(transcript, "w") as f:
            f.write("no\nno\n2\n")
        for label, presses in (("x, then Shift+C", ["x", "shift+c"]), ("F9", ["F9"])):
            problems = run_program(x, sess, args.program, transcript, workdir, presses,
                                   label.replace(" ", "").replace(",", "-").replace("+", ""))
            report["runs"].append({"label": label, "problems": problems})
    finally:
        sess.close()
    return report


def print_report(reports, seconds, out):
    lines = []
    for rep in reports:
        lines.append("")
        header = f"== {rep['name']}"
        if not rep["error"]:
            protocol = "none" if rep["flags"] is None else f"flags {rep['flags']}"
            header += f" (TERM={rep['term']}, keyboard protocol {protocol})"
        lines.append(header)
        if rep["error"]:
            what = "SKIPPED, it could not start" if rep.get("skipped") else "FAILED"
            lines.append(f"   {what}: {rep['error']}")
            continue
        for r in rep["rows"]:
            if not r["shown"] and r["cell"] != "wrong":
                continue
            codes = "-" if r["codes"] is None else (",".join(map(str, r["codes"])) or "nothing")
            want = ",".join(map(str, r["expected"])) or "nothing"
            extra = f"  ({r['why']})" if r.get("why") else ""
            if r.get("error"):
                extra += "  " + r["error"]
            lines.append(f"   {r['cell']:<7} {r['name']:<30} {codes:<8} want {want:<7} "
                         f"bytes {show(r['raw'])}{extra}")
        for run in rep["runs"]:
            verdict = "ok" if not run["problems"] else "FAILED: " + "; ".join(run["problems"])
            lines.append(f"   run    {run['label']:<30} {verdict}")
    lines.append("")
    lines.append("Summary (exact / nearest / wrong):")
    for rep in reports:
        if rep["error"]:
            what = "SKIPPED: could not start" if rep.get("skipped") else "FAILED"
            lines.append(f"   {rep['name']:<24} {what}")
            continue
        shown = [r for r in rep["rows"] if r["shown"]]
        counts = [sum(r["cell"] == c for r in shown) for c in ("exact", "nearest", "wrong")]
        nearest = ", ".join(r["name"] for r in shown if r["cell"] == "nearest")
        wrong = ", ".join(r["name"] for r in rep["rows"] if r["cell"] == "wrong")
        runs = "runs ok" if all(not r["problems"] for r in rep["runs"]) else "RUN FAILED"
        lines.append(f"   {rep['name']:<24} {counts[0]:>2} / {counts[1]:>2} / {counts[2]:>2}, "
                     f"{runs}; nearest: {nearest or '-'}" + (f"; WRONG: {wrong}" if wrong else ""))
    lines.append(f"Took {seconds:.0f} s.")
    text = "\n".join(lines)
    print(text, flush=True)
    if out:
        with open(out, "w") as f:
            f.write(text + "\n")
        with open(os.path.splitext(out)[0] + ".json", "w") as f:
            json.dump(reports, f, indent=1)


def drive(args):
    start = time.monotonic()
    for path in (args.probe, args.program):
        if not os.access(path, os.X_OK):
            raise SystemExit(f"not an executable: {path}")
    x = X()
    workroot = tempfile.mkdtemp(prefix="realterm.")
    reports = []
    failed = False
    agent_cmd = [sys.executable, os.path.abspath(__file__), "agent"]
    try:
        x.start()
        log(f"Xvfb on {x.display}")
        known = [t[0] for t in terminals(agent_cmd, workroot)]
        for name in args.only or []:
            if name not in known:
                raise SystemExit(f"no terminal named {name!r}; known: {', '.join(known)}")
        for name, argv, env, wclass in terminals(agent_cmd, workroot):
            if args.only and name not in args.only:
                continue
            workdir = os.path.join(workroot, name.replace(" ", "_"))
            os.makedirs(workdir)
            sock = os.path.join(workdir, "agent.sock")
            argv = argv + [sock]
            if shutil.which(argv[0]) is None:
                reports.append({"name": name, "error": f"{argv[0]} is not installed",
                                "skipped": True})
                continue
            log(f"{name}: ...")
            t0 = time.monotonic()
            try:
                rep = drive_terminal(x, name, argv, env, wclass, args, workdir)
            except StartFailure as e:
                rep = {"name": name, "error": str(e), "skipped": True}
            except (Failure, OSError, subprocess.SubprocessError) as e:
                rep = {"name": name, "error": str(e)}
            reports.append(rep)
            log(f"{name}: {time.monotonic() - t0:.1f} s"
                + (f", {rep['error']}" if rep["error"] else ""))
            if rep["error"]:
                failed = failed or not rep.get("skipped")
            elif any(r["cell"] == "wrong" for r in rep["rows"]) or \
                    any(run["problems"] for run in rep["runs"]):
                failed = True
    finally:
        x.stop()
    print_report(reports, time.monotonic() - start, args.out)
    skipped = [rep["name"] for rep in reports if rep.get("skipped")]
    if skipped:
        log("realterm: WARNING: skipped, could not start: " + ", ".join(skipped))
    if failed:
        log("realterm: FAILED (a wrong cell, a failed run, or a terminal that failed midway); "
            f"the terminals' logs and the probe's output are in {workroot}")
        return 1
    shutil.rmtree(workroot, ignore_errors=True)
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="mode", required=True)
    d = sub.add_parser("drive")
    d.add_argument("--probe", required=True)
    d.add_argument("--program", required=True)
    d.add_argument("--only", action="append")
    d.add_argument("--out")
    a = sub.add_parser("agent")
    a.add_argument("socket")
    args = parser.parse_args()
    if args.mode == "agent":
        Agent(args.socket).run()
        return 0
    return drive(args)


if __name__ == "__main__":
    sys.exit(main())
