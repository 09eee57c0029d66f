#!/usr/bin/env python3
"""Lists the tests that skipped in the last CTest run of a build directory, each with the reason
that its output gives, which CTest's own summary leaves out.

    tools/skipped-tests.py build/test           # lists them
    tools/skipped-tests.py --fail build/test    # and exits 1 when any test skipped

CI runs it with --fail after each test workflow: it installs every tool that the tests use, so a
skipped test there means a step is missing something, and the run fails saying what.
"""
import argparse
import pathlib
import re
import sys

# Each test's entry in Testing/Temporary/LastTest.log starts with "N/M Testing: name", and
# holds its output between "Output:" and "<end of output>".
HEADER = re.compile(r"^\d+/\d+ Testing: (.*)$", re.M)
OUTPUT = re.compile(r"^Output:\n-+\n(.*?)^<end of output>$", re.M | re.S)
SKIPPED = "Skip regular expression found in output"


def reason(output: str) -> str:
    """GoogleTest writes "file:line: Skipped", the message, then "[  SKIPPED ] name"."""
    lines = output.replace("\r\n", "\n").split("\n")
    for i, line in enumerate(lines):
        if line.endswith(": Skipped"):
            message = []
            for follow in lines[i + 1 :]:
                if follow.startswith("[  SKIPPED ]"):
                    break
                message.append(follow.strip())
            return " ".join(part for part in message if part) or "(no reason given)"
    return "(no reason given)"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", type=pathlib.Path)
    parser.add_argument("--fail", action="store_true", help="exit 1 when any test skipped")
    args = parser.parse_args()

    log = args.build / "Testing" / "Temporary" / "LastTest.log"
    if not log.is_file():
        print(f"skipped-tests.py: no test log at {log}", file=sys.stderr)
        return 1
    text = log.read_text(errors="replace")
    headers = list(HEADER.finditer(text))
    skipped = []
    for i, header in enumerate(headers):
        end = headers[i + 1].start() if i + 1 < len(headers) else len(text)
        entry = text[header.start() : end]
        output = OUTPUT.search(entry)
        if SKIPPED in entry and output:
            skipped.append((header[1], reason(output[1])))
    for name, why in skipped:
        print(f"SKIPPED {name}: {why}")
    if not skipped:
        print(f"No test skipped in {args.build}.")
    return 1 if skipped and args.fail else 0


if __name__ == "__main__":
    sys.exit(main())
