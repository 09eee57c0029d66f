#!/usr/bin/env bash
# Start-up, peak memory and Esc delay of basedrill beside a minimal C program that shows the same
# opening with the same system calls (tools/bench/opening.c), side by side on a pseudo-terminal.
#
#   tools/bench/startup.sh                 # 40 alternating rounds, the default preset's binary
#   tools/bench/startup.sh --rounds 100
#   BENCH_PRESET=asan tools/bench/startup.sh
#
# Needs cmake, a C compiler and python3 (standard library only). Prints medians and ratios; it
# judges nothing.
set -euo pipefail
cd "$(dirname "$0")/../.."

preset=${BENCH_PRESET:-default}
cmake --preset "$preset" > /dev/null
cmake --build --preset "$preset" --target basedrill -j 2 > /dev/null

# The yardstick, built as the default preset builds basedrill: optimised, position independent,
# the C library linked dynamically.
mkdir -p build/bench
"${CC:-cc}" -std=c11 -D_DEFAULT_SOURCE -O2 -g -Wall -Wextra -Wpedantic -Werror \
    -o build/bench/opening tools/bench/opening.c

exec python3 tools/bench/startup.py "build/$preset/basedrill" build/bench/opening "$@"
