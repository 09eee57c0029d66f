#!/usr/bin/env bash
# Builds the Debian package and checks it as a user would get it: its contents, lintian, the
# lint of its manual page, and one whole run of the program unpacked from it, under a
# pseudo-terminal. Run by .ci/run; needs root only to install missing tools.
set -euo pipefail
cd "$(dirname "$0")/.."

# dpkg-shlibdeps (dpkg-dev) computes the dependencies; lintian, mandoc and python3 check.
missing=()
command -v dpkg-shlibdeps >/dev/null || missing+=(dpkg-dev)
command -v lintian >/dev/null || missing+=(lintian)
command -v mandoc >/dev/null || missing+=(mandoc)
command -v python3 >/dev/null || missing+=(python3)
if ((${#missing[@]} > 0)); then
    apt-get -o DPkg::Lock::Timeout=600 update
    apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}"
fi

build=build/package
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBASEDRILL_TESTS=OFF
cmake --build "$build" -j 2
(cd "$build" && rm -f ./*.deb && cpack -G DEB)
deb=$(ls "$build"/basedrill_*.deb)

echo "== $deb"
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"

echo "== lintian"
lintian --fail-on error,warning --display-info "$deb"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb --extract "$deb" "$root"

echo "== the manual page"
# Every message at style level and above fails, except those about pages that this machine has
# or has not installed (the SEE ALSO references), which say nothing about this page.
page=$root/basedrill.6
zcat "$root/usr/share/man/man6/basedrill.6.gz" > "$page"
cmp "$page" doc/basedrill.6
lint=$(mandoc -T lint -W style "$page" 2>&1 |
    grep -v -e 'referenced manual not found' -e 'mandoc.db' || true)
if [[ -n $lint ]]; then
    echo "$lint"
    exit 1
fi
echo "mandoc -T lint -W style: clean"

echo "== the installed program"
python3 tools/installed_run.py "$root/usr/games/basedrill"
