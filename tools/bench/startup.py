#!/usr/bin/env python3
"""Start-up, peak memory and Esc delay of basedrill beside a minimal C program, on a pty.

Usage: startup.py PROGRAM REFERENCE [--rounds N]

Both programs run on a fresh pseudo-terminal of their own, in alternating rounds (the order
flips every round), and for each run the driver measures:

  start-up     from the spawn to the last byte of the opening read from the pty master (the
               author line, the three counting tables and the first question: everything written
               before the first input wait), and to its first byte; and the CPU time the program
               took from its spawn to that wait, which a busy machine disturbs less
  memory       VmHWM (peak resident set) once the opening is out and the program waits, and again
               at the key wait
  Esc delay    from writing a lone ESC to the pty at the key wait to the first byte the program
               writes after it

To reach its key wait, basedrill is given empty replies and then menu choice 9 at each line wait;
the C program waits for its key right after the opening. Synchronisation is on the child's own state
(/proc/<pid>/syscall, the pty's mode, context switches), never on sleeps, and every wait is
bounded. The openings of both programs are checked to be the same bytes first.

It prints the medians, the median of the per-round ratios and their min-max and middle half,
which show how noisy the machine was. It asserts nothing about speed.
"""

import argparse
import fcntl
import os
import select
import signal
import statistics
import struct
import sys
import termios
import time

REPLIES = [b"\n", b"\n", b"9\n"]  # basedrill: no practice, no practice, menu choice 9
ESC = b"\x1b"
CLOSING_KEY = b"C"
WAIT_LIMIT_S = 10.0

SYS_READ, SYS_POLL, SYS_SELECT, SYS_PSELECT6, SYS_PPOLL = 0, 7, 23, 270, 271


class BenchError(Exception):
    pass


def _cpu_ns(pid):
    """The CPU time a process has had, in nanoseconds (/proc/<pid>/schedstat)."""
    with open(f"/proc/{pid}/schedstat") as f:
        return int(f.read().split()[0])


class Run:
    """One run of a program with a pty as its controlling terminal and standard streams."""

    def __init__(self, path):
        self.path = path
        self.master, self.slave = os.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
        # posix_spawn (a vfork, not a copy of this interpreter) makes the child a session
        # leader and then opens the pty as its standard input, which makes the pty its
        # controlling terminal.
        actions = [
            (os.POSIX_SPAWN_OPEN, 0, os.ttyname(self.slave), os.O_RDWR, 0),
            (os.POSIX_SPAWN_DUP2, 0, 1),
            (os.POSIX_SPAWN_DUP2, 0, 2),
        ]
        self.started_ns = time.monotonic_ns()
        self.pid = os.posix_spawn(path, [path], os.environ, file_actions=actions, setsid=True)
        self.out = bytearray()
        self.first_byte_ns = None
        self.status = None
        self.switches_at_send = -1
        self.poller = select.poll()
        self.poller.register(self.master, select.POLLIN)

    # Output -----------------------------------------------------------------------------------

    def pump(self, timeout_ms):
        """Reads what the program wrote within timeout_ms; returns the time it arrived, or None."""
        if not self.poller.poll(timeout_ms):
            return None
        arrived = time.monotonic_ns()
        try:
            chunk = os.read(self.master, 65536)
        except OSError:
            return None
        if self.first_byte_ns is None:
            self.first_byte_ns = arrived
        self.out += chunk
        return arrived

    def read_until_length(self, length):
        """Reads until `length` bytes are in; returns when the last of them arrived."""
        deadline = time.monotonic() + WAIT_LIMIT_S
        arrived = None
        while len(self.out) < length:
            if time.monotonic() > deadline:
                raise BenchError(f"{self.path}: only {len(self.out)} of {length} bytes came")
            got = self.pump(100)
            arrived = got or arrived
        return arrived

    # The child's state ------------------------------------------------------------------------

    def _proc(self, name):
        with open(f"/proc/{self.pid}/{name}") as f:
            return f.read()

    def sample(self):
        """(state, syscall fields, voluntary switches, VmHWM kB), or None once it has ended."""
        try:
            stat = self._proc("stat")
            syscall = self._proc("syscall").split()
            status = self._proc("status")
        except (FileNotFoundError, ProcessLookupError):
            return None
        state = stat[stat.rindex(")") + 2]
        switches = hwm = -1
        for line in status.splitlines():
            if line.startswith("voluntary_ctxt_switches:"):
                switches = int(line.split()[1])
            elif line.startswith("VmHWM:"):
                hwm = int(line.split()[1])
        return state, syscall, switches, hwm

    def raw_mode(self):
        return not (termios.tcgetattr(self.slave)[3] & termios.ICANON)

    def wait_input(self):
        """Waits until the program sleeps in an input wait without a timeout: 'line' or 'key'.

        Returns 'exit' once the program has ended. The same state must show on two samples a
        millisecond apart, and the program must have gone to sleep since the last bytes sent."""
        deadline = time.monotonic() + WAIT_LIMIT_S
        previous = None
        while time.monotonic() < deadline:
            self.pump(1)
            if self.reap():
                return "exit"
            now = self.sample()
            if now is None:
                continue
            state, syscall, switches, _ = now
            kind = None
            if state == "S" and syscall[0] != "running" and switches > self.switches_at_send:
                number = int(syscall[0])
                untimed = (number == SYS_READ
                           or (number == SYS_POLL and int(syscall[3], 16) & 0xFFFFFFFF == 0xFFFFFFFF)
                           or (number == SYS_PPOLL and int(syscall[3], 16) == 0)
                           or (number in (SYS_SELECT, SYS_PSELECT6) and int(syscall[5], 16) == 0))
                if untimed:
                    kind = "key" if self.raw_mode() else "line"
            if kind and previous == (kind, syscall, switches):
                return kind
            previous = (kind, syscall, switches) if kind else None
        raise BenchError(f"{self.path}: no input wait within {WAIT_LIMIT_S} s")

    def send(self, data):
        now = self.sample()
        self.switches_at_send = now[2] if now else self.switches_at_send
        sent = time.monotonic_ns()
        os.write(self.master, data)
        return sent

    def peak_kb(self):
        now = self.sample()
        if now is None:
            raise BenchError(f"{self.path}: ended before its memory could be read")
        return now[3]

    # The end ----------------------------------------------------------------------------------

    def reap(self):
        if self.status is None:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.status = status
        return self.status is not None

    def close(self):
        if not self.reap():
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        os.close(self.master)
        os.close(self.slave)


def opening_of(path):
    """Everything the program writes before its first input wait."""
    run = Run(path)
    try:
        run.wait_input()
        return bytes(run.out)
    finally:
        run.close()


def measure(path, opening):
    run = Run(path)
    try:
        opened = run.read_until_length(len(opening))
        if bytes(run.out[: len(opening)]) != opening:
            raise BenchError(f"{path}: the opening differs from the first run's")
        figures = {
            "start-up to the opening (ms)": (opened - run.started_ns) / 1e6,
            "start-up to the first byte (ms)": (run.first_byte_ns - run.started_ns) / 1e6,
        }
        replies = iter(REPLIES)
        kind = run.wait_input()
        figures["CPU time to the opening (ms)"] = _cpu_ns(run.pid) / 1e6
        figures["peak memory at the opening (kB)"] = run.peak_kb()
        while kind == "line":
            reply = next(replies, None)
            if reply is None:
                raise BenchError(f"{path}: still asks for lines after {len(REPLIES)} replies")
            run.send(reply)
            kind = run.wait_input()
        if kind != "key":
            raise BenchError(f"{path}: ended before its key wait")
        figures["peak memory at the key wait (kB)"] = run.peak_kb()

        before = len(run.out)
        sent = run.send(ESC)
        deadline = time.monotonic() + WAIT_LIMIT_S
        acted = None
        while acted is None:
            acted = run.pump(100)
            if acted is None and (run.reap() or time.monotonic() > deadline):
                raise BenchError(f"{path}: wrote nothing after a lone Esc")
        if len(run.out) == before:
            raise BenchError(f"{path}: wrote nothing after a lone Esc")
        figures["Esc delay (ms)"] = (acted - sent) / 1e6

        # Out by the front door: C at every further key wait, an empty reply at any line wait.
        while (kind := run.wait_input()) != "exit":
            run.send(CLOSING_KEY if kind == "key" else b"\n")
        if not (os.WIFEXITED(run.status) and os.WEXITSTATUS(run.status) == 0):
            raise BenchError(f"{path}: ended with wait status {run.status}")
        return figures
    finally:
        run.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("program", help="the program measured (basedrill)")
    parser.add_argument("reference", help="the C program it is compared with")
    parser.add_argument("--rounds", type=int, default=40)
    args = parser.parse_args()

    program = os.path.abspath(args.program)
    reference = os.path.abspath(args.reference)
    opening = opening_of(reference)
    if opening_of(program) != opening:
        raise BenchError("the two programs write different openings: not like with like")

    results = {program: [], reference: []}
    for round_number in range(args.rounds):
        order = (program, reference) if round_number % 2 == 0 else (reference, program)
        for path in order:
            results[path].append(measure(path, opening))

    name = os.path.basename(program)
    print(f"{name} beside the C program, {args.rounds} alternating rounds on a pty "
          f"({len(opening)} bytes of opening)")
    print(f"{'':34}{name:>11}{'C program':>11}{'ratio':>8}"
          "   per-round ratios: min - max, middle half")
    for key in results[program][0]:
        mine = [r[key] for r in results[program]]
        theirs = [r[key] for r in results[reference]]
        ratios = sorted(a / b for a, b in zip(mine, theirs))
        quarter, three_quarters = ratios[len(ratios) // 4], ratios[(3 * len(ratios)) // 4]
        precision = 0 if key.endswith("(kB)") else 3
        print(f"{key:34}{statistics.median(mine):11.{precision}f}"
              f"{statistics.median(theirs):11.{precision}f}"
              f"{statistics.median(ratios):7.2f}x   {ratios[0]:.2f}x - {ratios[-1]:.2f}x,"
              f" {quarter:.2f}x - {three_quarters:.2f}x")


if __name__ == "__main__":
    try:
        main()
    except BenchError as error:
        sys.exit(f"startup.py: {error}")
