#!/bin/sh
# Removes basedrill from the prefix that `cmake --install` put it in: the files listed in the
# record beside this script (install_manifest.txt), then the directories that the install
# created, each only when it is empty. Installed as <prefix>/share/basedrill/uninstall; run it
# with the rights that installed it:
#
#   sh ~/.local/share/basedrill/uninstall
#   sudo sh /usr/local/share/basedrill/uninstall
#
# Paths in the record are relative to the prefix, found from where this script is.
set -eu

here=$(dirname -- "$0")
record=$here/install_manifest.txt
if [ ! -f "$record" ]; then
    echo "uninstall: no record of an install at $record" >&2
    exit 1
fi

prefix=
while read -r kind path; do
    if [ "$kind" = prefix ]; then
        prefix=$(cd -- "$here/$path" && pwd)
        break
    fi
done < "$record"
if [ -z "$prefix" ]; then
    echo "uninstall: $record names no prefix" >&2
    exit 1
fi

# The record is read whole before anything goes, since it is one of the files removed.
entries=$(cat -- "$record")
status=0
for pass in file dir; do
    while read -r kind path; do
        [ "$kind" = "$pass" ] || continue
        case $path in
            /*) full=$path ;;
            *) full=$prefix/$path ;;
        esac
        if [ "$kind" = file ]; then
            if [ -e "$full" ] || [ -L "$full" ]; then
                rm -f -- "$full" && echo "removed $full" || status=1
            fi
        elif [ -d "$full" ]; then
            # A directory that holds anything else than what was installed stays.
            rmdir -- "$full" 2>/dev/null && echo "removed directory $full" ||
                echo "kept directory $full (not empty)"
        fi
    done <<EOF
$entries
EOF
done
exit $status
