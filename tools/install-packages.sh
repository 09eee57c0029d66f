#!/usr/bin/env bash
# Installs the Debian packages named on the command line that are not installed yet, in one
# apt-get transaction after an `apt-get update`; does nothing when all of them are there.
#
#   tools/install-packages.sh tmux valgrind
#
# Runs apt-get as root, or through sudo for another user. Exits non-zero, saying why, when a
# package is missing and cannot be installed (no root and no sudo, no such package, no network):
# a step that needs a tool fails rather than runs without it.
set -euo pipefail

missing=()
for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
        missing+=("$package")
done
((${#missing[@]} > 0)) || exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
        echo "install-packages.sh: not root and no sudo: install these Debian packages:" \
            "${missing[*]}" >&2
        exit 1
    fi
    sudo=(sudo)
fi

echo "Installing: ${missing[*]}" >&2
# The lock timeout waits for another apt run (an unattended upgrade, a parallel step) to finish.
apt=(apt-get -q -o DPkg::Lock::Timeout=600)
"${sudo[@]}" "${apt[@]}" update
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive "${apt[@]}" install -y --no-install-recommends \
    "${missing[@]}" || {
    echo "install-packages.sh: could not install: ${missing[*]}" >&2
    exit 1
}
