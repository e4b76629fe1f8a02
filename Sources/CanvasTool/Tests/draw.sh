#!/usr/bin/env bash
# vindel-canvas draw without a display: refused with exit 2 and the cause; an unknown style and a missing page are
# refused; --screens renders the canvas view headless: zoomed, a live pen stroke, the eraser, a closed lasso and the
# lifted word moved.
set -euo pipefail
tool=$1
page=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/vindel-draw.XXXXXX")
trap 'rm -rf "$work"' EXIT
export VINDEL_SANDBOX=$work/sandbox
unset DISPLAY WAYLAND_DISPLAY
fail() {
    echo "draw: $*" >&2
    exit 1
}

status=0
"$tool" draw "$page" --out "$work/page.png" 2>"$work/err" || status=$?
test "$status" -eq 2 || fail "without a display it exited $status, not 2"
grep -q 'no display' "$work/err" || fail "it did not say there is no display"
status=0
"$tool" draw "$page" --bogus 2>/dev/null || status=$?
test "$status" -eq 2 || fail "an unknown option exited $status, not 2"
status=0
"$tool" draw "$work/missing.png" --screens "$work/screens" 2>"$work/err" || status=$?
test "$status" -eq 1 || fail "a missing page exited $status, not 1"

"$tool" draw "$page" --screens "$work/screens" >"$work/log"
for screen in zoomed drawing erasing lasso selection-moved; do
    test -s "$work/screens/$screen.png" || fail "no $screen screen"
done
echo "draw: ok"
