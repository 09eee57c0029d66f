#!/usr/bin/env bash
# Installs the default preset's build with `cmake --install` into scratch prefixes, as a user
# would into ~/.local, and removes it again with the uninstall script that each install leaves:
#
#   1. two prefixes, one that does not exist yet and one with files of others in it: the program
#      lands in bin/ and runs a whole drill; installing twice into the same prefix, or into the
#      other one, keeps each prefix's record;
#   2. each prefix's uninstall script removes exactly what its install wrote and the directories
#      it created, and leaves the files and directories that were there before;
#   3. a staged install (DESTDIR) records paths relative to its prefix.
#
# Run by .ci/run; needs only the build tools and python3.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
    echo "install-ci.sh: $*" >&2
    exit 1
}
# Every path under a directory, with its type, sorted: what the tree holds.
tree() { (cd "$1" && find . -printf '%y %p\n' | sort); }

cmake --preset default >/dev/null
cmake --build --preset default

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# A prefix that does not exist, and one that holds others' files in the same directories.
fresh=$scratch/fresh/.local
shared=$scratch/shared
mkdir -p "$shared/bin" "$shared/share/man/man6" "$shared/share/doc/other"
touch "$shared/bin/other" "$shared/share/man/man6/other.6.gz" "$shared/share/doc/other/copyright"
before_fresh=$(tree "$scratch")
before_shared=$(tree "$shared")

for prefix in "$fresh" "$shared" "$fresh"; do
    cmake --install build/default --strip --prefix "$prefix" >/dev/null
done
for prefix in "$fresh" "$shared"; do
    for file in bin/basedrill share/man/man6/basedrill.6.gz share/doc/basedrill/copyright \
        share/basedrill/uninstall share/basedrill/install_manifest.txt; do
        [ -e "$prefix/$file" ] || fail "$prefix/$file was not installed"
    done
done
grep -qx 'dir bin' "$fresh/share/basedrill/install_manifest.txt" ||
    fail "the second install into $fresh forgot the directories that the first one created"
if grep -qx 'dir bin' "$shared/share/basedrill/install_manifest.txt"; then
    fail "the record of $shared claims bin/, which was there before"
fi
python3 tools/installed_run.py "$fresh/bin/basedrill"

sh "$shared/share/basedrill/uninstall" >/dev/null
[ "$(tree "$shared")" = "$before_shared" ] || fail "uninstalling from $shared left or removed" \
    "something: $(diff <(echo "$before_shared") <(tree "$shared"))"
sh "$fresh/share/basedrill/uninstall" >/dev/null
[ "$(tree "$scratch")" = "$before_fresh" ] || fail "uninstalling from $fresh left something:" \
    "$(diff <(echo "$before_fresh") <(tree "$scratch"))"
echo "cmake --install and the uninstall script: two prefixes installed and removed exactly"

# A staged install, moved into place afterwards: the record holds no staging path.
stage=$scratch/stage
DESTDIR=$stage cmake --install build/default --prefix /opt/basedrill >/dev/null
record=$stage/opt/basedrill/share/basedrill/install_manifest.txt
if grep -q "$stage" "$record"; then
    fail "the staged record names the staging directory: $(cat "$record")"
fi
mkdir -p "$scratch/moved"
mv "$stage/opt/basedrill" "$scratch/moved/"
sh "$scratch/moved/basedrill/share/basedrill/uninstall" >/dev/null
[ -z "$(ls -A "$scratch/moved/basedrill")" ] || fail "the moved staged install was not removed"
echo "DESTDIR: the record is relative to the prefix"
