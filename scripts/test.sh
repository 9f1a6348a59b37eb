#!/usr/bin/env bash
# Sets up, builds and runs every test; window tests get a private Xvfb.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
setup_and_build
start_xvfb 1280x720x24
cd "$BUILD_DIR"
ctest -j "$(nproc)" --output-on-failure --timeout 600
