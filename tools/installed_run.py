#!/usr/bin/env python3
"""Plays one whole run of an installed basedrill under a pseudo-terminal and checks every byte.

    tools/installed_run.py PROGRAM

The run: "no" to the practice offer, "no" as the second reply, choice 2 (the character table),
the key x at the menu's key wait, then C at the closing, which must end the program with status
0. The program runs under LANG=C.UTF-8, so the table must arrive in its UTF-8 form.

Each line or key is typed only once the program is asleep waiting for it: reading its standard
input for a line, reading or polling without a time limit on its own terminal descriptor for a
key, the same in several samples of /proc/<pid>/syscall taken a few milliseconds apart, and
after a fresh sleep since the last thing typed. Like a real terminal, the driver answers the
device attributes request (ESC [ c) at once with ESC [ ? 62 ; c and ignores the keyboard
protocol query. Every wait is bounded; on any failure the child is killed and both sides are
shown.
"""
import os
import pty
import re
import select
import signal
import sys
import time

TIMEOUT = 10.0  # seconds, for each wait

# System call numbers of the waits that count as waiting for input.
SYSCALLS = {
    "x86_64": {"read": 0, "poll": 7, "select": 23, "pselect6": 270, "ppoll": 271},
    "aarch64": {"read": 63, "pselect6": 72, "ppoll": 73},
}[os.uname().machine]
NO_TIMEOUT = (0xffffffff, (1 << 64) - 1)  # poll's -1 as /proc may show it

REQUEST = re.compile(rb"\x1b\[[?<>=]?[0-9;]*[uc]")
DEVICE_ATTRIBUTES = re.compile(rb"\x1b\[0?c")


def entries(numbers):
    return "".join(f"{n}\t\t" for n in numbers)


def expected_screen():
    """The whole run as the terminal shows it, the requests to the terminal left out."""
    opening = (
        "By Zembrolt\n"
        "\t\t\t\tNumerazione Decimale\n\n" + entries(range(18)) +
        "\n\n\t\t\t\tNumerazione Esadecimale\n\n" + entries(f"{n:x}" for n in range(18)) +
        "\n\n\t\t\t\tNumerazione Ottale\n\n" + entries(f"{n:o}" for n in range(18)))
    offer = "\n\nDesideri esercitarti,utilizzando la numerazione esadecimale? Edita -si-\n\n"
    other = "\t\tVuoi provare con altri sistemi di numerazione?\n\n"
    notice = "hai deciso di uscire!!" + "mi preparo......\a" * 11
    menu = ("\n\nDesideri esercitarti sulla numerazione ottale? O desideri avere il codice ASCII?"
            "\n\n\t\tO USCIRE DEFINITIVAMENTE ?"
            "\n\n\t\tPremi -1- o -2- o -3- secondo la scelta che operi\n\n")
    notes = ("\n\nPer ottenere i simboli deve premere contemporaneamente il tasto -alt-"
             "\n\ne dal tastierino numerico la sequenza dei numeri relativi"
             "\n\nNOTA BENE-CON QUESTO ALGORITMO L' UNITA' ASCII E' SFALZATA DI UNA UNITA'")
    closing = "\n\n\t\tPer uscire premi -C-\t\t"

    def screen(text):  # a line feed reaches the terminal as CR LF
        return text.replace("\n", "\r\n").encode("latin-1")

    table = b""
    for code in range(256):
        table += f"{code}\t".encode()
        if code < 128:
            table += screen(chr(code))
        elif code < 160:
            table += "\ufffd".encode()
        else:
            table += chr(code).encode("utf-8")
    head = screen(opening + offer)
    return head, (head + screen("no\n" + other + "no\n" + notice + menu + "2\n") + table +
                  screen(notes + closing))


def show(data):
    return repr(bytes(data))[2:-1]


class Run:
    def __init__(self, program):
        env = {"PATH": "/usr/bin:/bin", "TERM": "xterm", "LANG": "C.UTF-8"}
        self.pid, self.master = pty.fork()
        if self.pid == 0:
            try:
                os.execve(program, [program], env)
            finally:
                os._exit(127)
        self.raw = bytearray()     # everything from the terminal
        self.shown = bytearray()   # the same without the requests
        self.pending = b""         # a request perhaps cut at the end of a read
        self.switches = -1         # voluntary context switches when last typed at
        self.status = None

    def fail(self, message):
        if self.status is None:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        sys.exit(f"installed run: {message}")

    def pump(self, seconds):
        ready, _, _ = select.select([self.master], [], [], seconds)
        if not ready:
            return
        try:
            data = os.read(self.master, 65536)
        except OSError:  # the child has ended and closed the terminal
            data = b""
        if not data:
            return
        self.raw += data
        data = self.pending + data
        for match in DEVICE_ATTRIBUTES.finditer(data):
            os.write(self.master, b"\x1b[?62;c")
        cut = data.rfind(b"\x1b")
        if cut >= 0 and not REQUEST.match(data, cut) and len(data) - cut < 16 and \
                re.fullmatch(rb"\x1b(\[[?<>=]?[0-9;]*)?", data[cut:]):
            self.pending, data = data[cut:], data[:cut]
        else:
            self.pending = b""
        self.shown += REQUEST.sub(b"", data)

    def sample(self):
        try:
            with open(f"/proc/{self.pid}/stat") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
            with open(f"/proc/{self.pid}/syscall") as f:
                call = f.read().split()
            with open(f"/proc/{self.pid}/status") as f:
                switches = int(re.search(r"^voluntary_ctxt_switches:\s*(\d+)", f.read(),
                                         re.M).group(1))
        except (OSError, AttributeError, IndexError):
            return None
        return None if state in "ZX" else (state, call, switches)

    def waiting(self, sample, for_key):
        state, call, switches = sample
        if state != "S" or switches <= self.switches or call[0] == "running":
            return False
        number = int(call[0])
        args = [int(a, 16) for a in call[1:7]]
        if number == SYSCALLS["read"]:
            return args[0] > 2 if for_key else args[0] == 0
        if not for_key:
            return False
        if number == SYSCALLS.get("poll"):
            return args[2] in NO_TIMEOUT
        if number in (SYSCALLS.get("ppoll"), SYSCALLS.get("pselect6"), SYSCALLS.get("select")):
            return args[2 if number == SYSCALLS.get("ppoll") else 4] == 0
        return False

    def wait_for_input(self, what, for_key):
        deadline = time.monotonic() + TIMEOUT
        same = 0
        last = None
        while time.monotonic() < deadline:
            self.pump(0.005)
            s = self.sample()
            if s is None:
                self.fail(f"the program ended before {what}; the terminal showed:\n"
                          f"{show(self.shown)}")
            if not self.waiting(s, for_key):
                same, last = 0, None
                continue
            same = same + 1 if s[:2] == last else 1
            last = s[:2]
            if same >= 3:
                return
        self.fail(f"the program did not wait for {what} within {TIMEOUT} s; last seen: {s}")

    def type(self, data):
        self.pump(0)
        self.switches = self.sample()[2]
        os.write(self.master, data)

    def wait_exit(self):
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.status = status
                for _ in range(100):  # what is still in the terminal
                    before = len(self.raw)
                    self.pump(0.01)
                    if len(self.raw) == before:
                        break
                return status
            self.pump(0.01)
        self.fail(f"the program did not end within {TIMEOUT} s of the C")


def compare(what, expected, actual):
    if expected == actual:
        return
    at = next((i for i, (a, b) in enumerate(zip(expected, actual)) if a != b),
              min(len(expected), len(actual)))
    sys.exit(f"installed run: {what} differs at byte {at}\n"
             f"  expected: ...{show(expected[max(0, at - 40):at + 60])}\n"
             f"  actual:   ...{show(actual[max(0, at - 40):at + 60])}")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[2].strip())
    head, whole = expected_screen()
    run = Run(sys.argv[1])
    run.wait_for_input("the first reply", for_key=False)
    compare("the opening", head, bytes(run.shown))
    for line, what in ((b"no\r", "the second reply"), (b"no\r", "the menu choice")):
        run.type(line)
        run.wait_for_input(what, for_key=False)
    run.type(b"2\r")
    run.wait_for_input("the menu's key", for_key=True)
    run.type(b"x")
    run.wait_for_input("the closing key", for_key=True)
    run.type(b"C")
    status = run.wait_exit()
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
        sys.exit(f"installed run: ended with wait status {status:#x}, not exit status 0")
    compare("the run", whole, bytes(run.shown))
    print(f"installed run: {len(whole)} bytes exactly as expected, exit status 0")


if __name__ == "__main__":
    main()
