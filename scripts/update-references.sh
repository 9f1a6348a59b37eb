#!/usr/bin/env bash
# Makes the reference pictures of the whole-show test anew from this build: renders the show's
# moments, writes each as tests/references/show_*.png, and leaves for review, in
# build/reference-review/, every new picture beside the reference it replaces and their difference
# (<moment>-review.png: old | new | difference, grey brightened eightfold, red beyond the threshold)
# and comparison.txt with the numbers. Look at every new picture before committing it.
#
#   bash scripts/update-references.sh            regenerate
#   bash scripts/update-references.sh --compare  only compare with the references, once with the
#                                                CPU device's defaults and once for each setting
#                                                that could make its output machine-dependent
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
setup_and_build
start_xvfb 1280x720x24

TEST_BINARY="$BUILD_DIR/tests/velmora_window_tests"
FILTER='WholeShowWindowTest.PicturesOfTheShowsMomentsMatchTheirReferences'
REVIEW="$BUILD_DIR/reference-review"

# Renders the moments into $1 with the environment settings that follow.
render() {
    local directory=$1
    shift
    rm -rf "$directory"
    mkdir -p "$directory"
    env "$@" VELMORA_PICTURE_OUTPUT="$directory" "$TEST_BINARY" --gtest_filter="$FILTER" >"$directory/test.log" 2>&1 ||
        { cat "$directory/test.log"; exit 1; }
}

if [[ "${1:-}" == "--compare" ]]; then
    # Thread count, and the vector instructions the driver compiles shaders for (no AVX and no FMA:
    # an older CPU).
    for setting in "" LP_NUM_THREADS=1 LP_NUM_THREADS=2 LP_NUM_THREADS=8 GALLIUM_OVERRIDE_CPU_CAPS=sse4.1; do
        directory="$REVIEW/compare${setting:+-$setting}"
        render "$directory" $setting
        echo "== ${setting:-defaults}"
        cat "$directory/comparison.txt"
    done
    exit 0
fi

render "$REVIEW"
for picture in "$REVIEW"/show_*.png; do
    case "$picture" in
    *-review.png) ;;
    *) cp "$picture" "$ROOT/tests/references/" ;;
    esac
done
cat "$REVIEW/comparison.txt"
echo "New references in tests/references; for review: $REVIEW/*-review.png"
