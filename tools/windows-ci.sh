#!/usr/bin/env bash
# Builds basedrill.exe with mingw-w64, runs every Windows test under wine (the unit tests, the
# console backend's tests and the end-to-end runs, each in a headless pseudo console), and packs
# the Windows zip, build/windows/basedrill-<version>-windows.zip: the windows workflow.
#
# Installs the cross compiler and wine when they are missing (Debian), keeps a wine prefix in
# build/wine, and runs one persistent wine server for the whole test run: without it every test
# would wait for a server to linger and quit.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-packages.sh g++-mingw-w64-x86-64-posix wine wine64 cmake ninja-build googletest

export WINEPREFIX="$PWD/build/wine"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer
unset DISPLAY
mkdir -p "$WINEPREFIX"

# The server goes when this script does, however it ends.
stop_server() { wineserver -k 2>/dev/null || true; }
trap stop_server EXIT
wineserver -p
wine cmd /c exit 0 2>/dev/null  # creates the prefix and starts wine's services once

cmake --workflow --preset windows
tools/skipped-tests.py --fail build/windows

# The Windows zip (basedrill.exe, README, LICENSE) that the workflow made, and what it holds.
(cd build/windows && cmake -E tar tf basedrill-*-windows.zip)
