#!/usr/bin/env bash
# Installs everything Velmora needs to build, run and test on a fresh Debian 12 (bookworm) machine.
# Idempotent: a second run changes nothing. Uses sudo when not run as root.
set -euo pipefail

# Mesa's lavapipe must come from bookworm-backports (bookworm's own Mesa lacks descriptor indexing).
BACKPORTS_PACKAGES=(mesa-vulkan-drivers)
PACKAGES=(
    build-essential cmake ninja-build pkg-config
    libvulkan-dev vulkan-validationlayers vulkan-tools
    libshaderc-dev glslang-dev spirv-tools
    libglfw3-dev libglm-dev libstb-dev libimgui-dev libtweeny-dev libtinygltf-dev libfmt-dev
    libpng-dev libjpeg62-turbo-dev
    libopenal-dev libsndfile1-dev libboost-stacktrace-dev libgtest-dev
    xvfb xauth xdotool x11-utils libx11-dev imagemagick
)

SUDO=()
if [ "$(id -u)" -ne 0 ]; then SUDO=(sudo); fi

installed() {
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || return 1
    done
}

backports_installed() {
    local v
    v=$(dpkg-query -W -f='${Version}' mesa-vulkan-drivers 2>/dev/null) || return 1
    [[ "$v" == *bpo12* ]]
}

if installed "${PACKAGES[@]}" && backports_installed; then
    exit 0
fi

# Add bookworm-backports with the same URI and keyring as the existing Debian source.
BACKPORTS_FILE=/etc/apt/sources.list.d/velmora-bookworm-backports.sources
if [ ! -f "$BACKPORTS_FILE" ]; then
    uri="" keyring=""
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        if grep -qE '^Suites:.*\bbookworm\b' "$f"; then
            uri=$(awk '/^URIs:/ { print $2; exit }' "$f")
            keyring=$(awk '/^Signed-By:/ { print $2; exit }' "$f")
            [[ "$uri" == */debian ]] && break
        fi
    done
    if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
        uri=$(awk '$1 == "deb" && $0 ~ / bookworm / { for (i = 2; i <= NF; i++) if ($i ~ /^http/) { print $i; exit } }' /etc/apt/sources.list)
    fi
    uri=${uri:-http://deb.debian.org/debian}
    keyring=${keyring:-/usr/share/keyrings/debian-archive-keyring.gpg}
    printf 'Types: deb\nURIs: %s\nSuites: bookworm-backports\nComponents: main\nSigned-By: %s\n' \
        "$uri" "$keyring" | "${SUDO[@]}" tee "$BACKPORTS_FILE" >/dev/null
fi

export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -q || echo "setup: apt-get update reported errors; continuing" >&2
"${SUDO[@]}" apt-get install -y -q --no-install-recommends -t bookworm-backports "${BACKPORTS_PACKAGES[@]}"
"${SUDO[@]}" apt-get install -y -q --no-install-recommends "${PACKAGES[@]}"
