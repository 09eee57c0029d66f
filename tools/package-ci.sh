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
# Two checks are made here on the build instead of the binary. Control flow protection: the
# program's own code is compiled with -fcf-protection, but Debian 12's C library start files
# (crt1.o, crti.o) carry no IBT/SHSTK property, so the linker marks no program linked against
# them, Debian's own included; every object of the program must have the property. Fortify
# Source: none of the program's fortifiable calls has a check left for run time (the compiler
# proves the size or cannot know it), which hardening-check takes for a build without the flag
# (as its manual page says it may); every object of the program must be compiled with
# -D_FORTIFY_SOURCE=2 and optimisation.
hardening-check --verbose --nocfprotection --nofortify "$program"
python3 - "$build/compile_commands.json" <<'PYTHON'
import json, sys
commands = [c for c in json.load(open(sys.argv[1])) if "/src/" in c["file"]]
unfortified = [c["file"] for c in commands
               if "-D_FORTIFY_SOURCE=2" not in c["command"] or " -O2" not in c["command"]]
if not commands or unfortified:
    sys.exit(f"package-ci.sh: compiled without -D_FORTIFY_SOURCE=2 -O2: {unfortified}")
print(f" Fortify Source: all {len(commands)} sources compiled with -D_FORTIFY_SOURCE=2 -O2")
PYTHON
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
# Overridden tags are shown too (O:), so that the one override (packaging/debian/
# lintian-overrides, checked above) stays in sight.
lintian --fail-on error,warning --display-info --show-overrides "$deb" | tee "$build/lintian.txt"
if grep -v '^O:' "$build/lintian.txt" | grep -q 'hardening'; then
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
