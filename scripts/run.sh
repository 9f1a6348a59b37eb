#!/usr/bin/env bash
# Sets up, builds and runs Velmora from the repository root; under Xvfb when there is no display.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
setup_and_build
cd "$ROOT"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    start_xvfb
fi
"$BUILD_DIR/velmora"
