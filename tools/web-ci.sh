#!/usr/bin/env bash
# The page for the browser: basedrill.html built with emscripten (`cmake --workflow --preset web`),
# then its tests in headless chromium, driven by puppeteer-core. The build installs the pinned npm
# packages itself (tools/web/package-lock.json).
#
# Installs what it needs from Debian when it is missing: emscripten, chromium and a font for the
# terminal; a virtual X server and xdotool for the tests that type real key presses.
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
for package in emscripten chromium fonts-dejavu-core xvfb xdotool x11-xserver-utils nodejs npm; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
        missing+=("$package")
done
# A node and npm that come from elsewhere (this image's own) serve as well as Debian's.
command -v node >/dev/null && missing=("${missing[@]/nodejs}")
command -v npm >/dev/null && missing=("${missing[@]/npm}")
read -r -a missing <<<"${missing[*]}"
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    echo "Installing: ${missing[*]}"
    $sudo apt-get -o DPkg::Lock::Timeout=600 update -q
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -q \
        --no-install-recommends "${missing[@]}"
fi

cmake --workflow --preset web
ls -l build/web/basedrill.html
