# Shared by run.sh and test.sh: set-up, configure and build, and a private X server on demand.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}

setup_and_build() {
    bash "$ROOT/scripts/setup.sh"
    cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja >/dev/null
    cmake --build "$BUILD_DIR"
}

# Starts Xvfb on a free display (chosen by the server itself) and exports DISPLAY.
start_xvfb() {
    local fifo pid
    fifo=$(mktemp -u)
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 "${1:-1920x1080x24}" -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
    pid=$!
    local display
    read -r display <"$fifo"
    rm -f "$fifo"
    export DISPLAY=":$display"
    XVFB_PID=$pid
    trap 'kill "$XVFB_PID" 2>/dev/null || true' EXIT
}
