#!/usr/bin/env bash
# Real key presses in real terminal emulators (xterm, st, rxvt-unicode, kitty, Alacritty,
# xfce4-terminal) under a virtual X server: the key probe's code for each press against the key
# table, and two whole runs of the program per terminal. See realterm.py for what is checked.
#
#   tools/realterm/run.sh                       every terminal
#   tools/realterm/run.sh --only st --only kitty
#
# Installs the Debian packages it needs when they are missing. Uses the keyprobe and basedrill
# of build/test (the test workflow's build), building just those two when they are not there.
# The report is printed and kept in build/realterm/report.txt. Exits non-zero on a wrong cell,
# a failed run, or a terminal that could not run.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
cd "$root"

"$root/tools/install-packages.sh" xvfb xdotool x11-xkb-utils xterm stterm rxvt-unicode kitty \
    alacritty xfce4-terminal dbus-x11 libx11-6 fonts-dejavu-core libgl1-mesa-dri python3

[ -f build/test/build.ninja ] || cmake --preset test >/dev/null
cmake --build --preset test -j 2 --target keyprobe basedrill >/dev/null

mkdir -p build/realterm
# Every step inside has its own time limit; this one bounds the whole.
exec timeout --kill-after=10 600 python3 "$here/realterm.py" drive \
    --probe build/test/tests/keyprobe --program build/test/basedrill \
    --out build/realterm/report.txt "$@"
