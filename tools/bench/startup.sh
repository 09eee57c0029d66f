#!/usr/bin/env bash
# Start-up, peak memory and Esc delay of basedrill beside a minimal C program that shows the same
# opening with the same system calls (tools/bench/opening.c), side by side on a pseudo-terminal.
#
#   tools/bench/startup.sh                 # 40 alternating rounds, the default preset's binary
#   tools/bench/startup.sh --rounds 100
#   BENCH_PRESET=asan tools/bench/startup.sh
#   BENCH_CMAKE_ARGS=-DBASEDRILL_HARDEN=OFF tools/bench/startup.sh    # a variant of the preset
#   BENCH_CMAKE_ARGS="-DBASEDRILL_HARDEN=OFF -DCMAKE_CXX_FLAGS=-fstack-protector-strong" ...
#
# A variant (BENCH_CMAKE_ARGS, cache settings added to the preset's) is built afresh in
# build/bench/variant, so that the preset's own build stays as it is.
#
# Needs cmake, a C compiler and python3 (standard library only). Prints medians and ratios; it
# judges nothing.
set -euo pipefail
cd "$(dirname "$0")/../.."

preset=${BENCH_PRESET:-default}
if [ -n "${BENCH_CMAKE_ARGS:-}" ]; then
    build=build/bench/variant
    rm -rf "$build"
    # shellcheck disable=SC2086 # the settings are split into words on purpose
    cmake --preset "$preset" -B "$build" $BENCH_CMAKE_ARGS > /dev/null
    cmake --build "$build" --target basedrill -j 2 > /dev/null
else
    build=build/$preset
    cmake --preset "$preset" > /dev/null
    cmake --build --preset "$preset" --target basedrill -j 2 > /dev/null
fi

# The yardstick, built plainly: optimised, position independent (the compiler's default), the C
# library linked dynamically, without the hardening flags that basedrill is built with.
mkdir -p build/bench
"${CC:-cc}" -std=c11 -D_DEFAULT_SOURCE -O2 -g -Wall -Wextra -Wpedantic -Werror \
    -o build/bench/opening tools/bench/opening.c

exec python3 tools/bench/startup.py "$build/basedrill" build/bench/opening "$@"
