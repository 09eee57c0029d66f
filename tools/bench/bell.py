#!/usr/bin/env python3
"""The endless bell's pace and cost: bells per second and processor time on a terminal, bytes
per second and processor time into a file.

Usage: bell.py PROGRAM [--seconds N]

  terminal   the program on a pseudo-terminal of its own: three empty replies and menu choice 4,
             then x at both key waits; once the first bell arrives, the bells read from the pty
             master over N seconds are counted, and the program's processor time over them
  file       the program without a controlling terminal (every key read fails at once), its
             replies from a pipe and its output to a file; over N seconds once it rings, the
             file's growth and the program's processor time

Each run ends with SIGINT. It asserts nothing; it prints what it measured.
"""

import argparse
import os
import select
import signal
import subprocess
import sys
import tempfile
import time

REPLIES = b"\n\n4\n"


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def in_syscall(pid, names):
    """Whether the process is asleep in one of the system calls numbered `names`."""
    try:
        with open(f"/proc/{pid}/syscall") as f:
            number = f.read().split()[0]
    except (OSError, IndexError):
        return False
    return number in names


def on_terminal(program, seconds):
    pid, master = os.forkpty()
    if pid == 0:
        os.execv(program, [program])
    deadline = time.monotonic() + 10
    output = b""

    def read_some(timeout):
        nonlocal output
        ready, _, _ = select.select([master], [], [], timeout)
        if ready:
            output += os.read(master, 65536)

    # The replies and the menu choice, each once the program waits for a line; then a key at
    # each key wait (the pty is raw then).
    for reply in (b"\n", b"\n", b"4\n"):
        while time.monotonic() < deadline:
            read_some(0.02)
            if in_syscall(pid, {"0"}):  # read
                break
        os.write(master, reply.replace(b"\n", b"\r"))
        time.sleep(0.05)
    for _ in range(2):
        time.sleep(0.1)
        os.write(master, b"x")
    while b"\a" not in output.split(b"Per uscire premi -C-")[-1] and time.monotonic() < deadline:
        read_some(0.05)
    start_cpu, start = cpu_seconds(pid), time.monotonic()
    bells = 0
    while time.monotonic() - start < seconds:
        ready, _, _ = select.select([master], [], [], 0.1)
        if ready:
            bells += os.read(master, 65536).count(b"\a")
    elapsed = time.monotonic() - start
    cpu = cpu_seconds(pid) - start_cpu
    os.kill(pid, signal.SIGINT)
    os.waitpid(pid, 0)
    os.close(master)
    return bells / elapsed, 100 * cpu / elapsed


def into_file(program, seconds):
    with tempfile.NamedTemporaryFile(delete=False) as out:
        path = out.name
    with open(path, "wb") as out:
        child = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=out,
                                 start_new_session=True)
        child.stdin.write(REPLIES)
        child.stdin.close()
        # Ringing: asleep between bells.
        deadline = time.monotonic() + 10
        while not in_syscall(child.pid, {"35", "230"}) and time.monotonic() < deadline:
            time.sleep(0.01)
        start_size, start_cpu, start = os.path.getsize(path), cpu_seconds(child.pid), time.monotonic()
        time.sleep(seconds)
        elapsed = time.monotonic() - start
        grown = os.path.getsize(path) - start_size
        cpu = cpu_seconds(child.pid) - start_cpu
        child.send_signal(signal.SIGINT)
        child.wait()
    os.unlink(path)
    return grown / elapsed, 100 * cpu / elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program")
    parser.add_argument("--seconds", type=float, default=30.0)
    args = parser.parse_args()
    rate, cpu = on_terminal(args.program, args.seconds)
    print(f"terminal: {rate:.1f} bells a second, {cpu:.2f}% of a core, over {args.seconds:g} s")
    rate, cpu = into_file(args.program, args.seconds)
    print(f"file:     {rate:.1f} bytes a second, {cpu:.2f}% of a core, over {args.seconds:g} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
