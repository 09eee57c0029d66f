#!/usr/bin/env bash
# Builds the Debian package with the `package` workflow and checks it as a user would get it: its
# control data and contents, the hardening of the program, lintian, the lint of its manual page,
# and one whole run of the program unpacked from it, under a pseudo-terminal. Run by .ci/run;
# installs the tools it needs when they are missing (as root, or through sudo).
set -euo pipefail
cd "$(dirname "$0")/.."

# dpkg-shlibdeps (dpkg-dev) computes the dependencies; hardening-check (devscripts), lintian,
# mandoc and python3 check.
tools/install-packages.sh dpkg-dev devscripts lintian mandoc python3

build=build/package
rm -f "$build"/basedrill_*.deb
cmake --workflow --preset package
debs=("$build"/basedrill_*.deb)
deb=${debs[0]}

echo "== $deb"
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"

# The C++ runtime and libgcc are linked in: the field names the source package they come from.
static=$(dpkg-deb --field "$deb" Built-Using)
if [[ $static != gcc-* ]]; then
    echo "package-ci.sh: Built-Using is '$static', not the gcc source package" >&2
    exit 1
fi

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb --extract "$deb" "$root"
program=$root/usr/games/basedrill

echo "== hardening-check"
# Control flow protection is left out of the check: the program's own code is compiled with
# -fcf-protection, but Debian 12's C library start files (crt1.o, crti.o) carry no IBT/SHSTK
# property, so the linker marks no program linked against them, Debian's own included. What can
# be checked is that every object of the program has the property.
hardening-check --nocfprotection "$program"
missing=()
while IFS= read -r object; do
    readelf --notes "$object" | grep -q 'x86 feature: IBT, SHSTK' || missing+=("$object")
done < <(find "$build/CMakeFiles" -path '*/basedrill*.dir/*' -name '*.o')
if ((${#missing[@]} > 0)); then
    echo "package-ci.sh: objects without the IBT/SHSTK property: ${missing[*]}" >&2
    exit 1
fi
echo " Control flow protection: every object of the program has IBT, SHSTK"

echo "== lintian"
lintian --fail-on error,warning --display-info "$deb" | tee "$build/lintian.txt"
if grep -q 'hardening' "$build/lintian.txt"; then
    echo "package-ci.sh: lintian has a hardening tag" >&2
    exit 1
fi

echo "== the manual page"
# Every message at style level and above fails, except those about pages that this machine has
# or has not installed (the SEE ALSO references), which say nothing about this page. Its footer
# names the version that the package has.
page=$root/basedrill.6
zcat "$root/usr/share/man/man6/basedrill.6.gz" > "$page"
cmp "$page" doc/basedrill.6
version=$(dpkg-deb --field "$deb" Version)
if ! grep -qx ".Os basedrill $version" "$page"; then
    echo "package-ci.sh: the manual page's .Os line does not name basedrill $version" >&2
    exit 1
fi
lint=$(mandoc -T lint -W style "$page" 2>&1 |
    grep -v -e 'referenced manual not found' -e 'mandoc.db' || true)
if [[ -n $lint ]]; then
    echo "$lint"
    exit 1
fi
echo "mandoc -T lint -W style: clean"

echo "== the installed program"
python3 tools/installed_run.py "$program"
