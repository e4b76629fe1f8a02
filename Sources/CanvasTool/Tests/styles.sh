#!/usr/bin/env bash
# vindel-canvas styles without a display: the page is written in all eight styles with a sheet, a setting made
# with --set is kept in the sandbox's defaults and seen by the next run, --reset brings the default back, an
# unknown style is refused with the eight listed, and showing the window needs a display.
set -euo pipefail
tool=$1
page=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/vindel-styles.XXXXXX")
trap 'rm -rf "$work"' EXIT
export VINDEL_SANDBOX=$work/sandbox
unset DISPLAY WAYLAND_DISPLAY
fail() {
    echo "styles: $*" >&2
    exit 1
}

"$tool" styles "$page" --out "$work/all" --scale 0.25 >"$work/log"
for prefix in default blackboard blueprint letterpress paper pixels dazoro zindra; do
    test -s "$work/all/$prefix.png" || fail "no picture in the $prefix style"
done
test -s "$work/all/styles.png" || fail "no sheet"
grep -q '^VDPaperCanvasStyle: .*paperDecorationName=altGrid' "$work/log" || fail "paper does not start on altGrid"

# A setting, then a later run that sees it.
"$tool" styles "$page" --set paper.paperDecorationName=ruledPaper --set pixels.pixellateScaleFactor=4 \
    >"$work/set.log" || fail "the settings were refused"
"$tool" styles "$page" --style paper --out "$work/one" --scale 0.25 >"$work/one.log"
grep -q 'paperDecorationName=ruledPaper' "$work/one.log" || fail "the next run does not see the setting"
test "$(ls "$work/one")" = paper.png || fail "--style wrote more than its style"
"$tool" styles "$page" --style pixels --reset --out "$work/one" --scale 0.25 >"$work/reset.log"
grep -q 'pixellateScaleFactor=3' "$work/reset.log" || fail "--reset kept the setting"

# Refusals.
if "$tool" styles "$page" --style VDDebugCanvasStyle --out "$work/debug" 2>"$work/err"; then
    fail "the debugging style was offered"
fi
grep -q 'VDZindraCanvasStyle (zindra)' "$work/err" || fail "the styles were not listed"
if "$tool" styles "$page" --set paper.strokeColorType=blue 2>"$work/err"; then
    fail "a word was taken for a number"
fi
status=0
"$tool" styles "$page" 2>"$work/err" || status=$?
test $status -eq 2 || fail "without a display the window run exits $status"
grep -q 'no display' "$work/err" || fail "without a display the refusal does not say why"

# The style picker rendered headless: the strip, sixteen panels, the colour picker, the swatches and the popup.
"$tool" styles "$page" --screens "$work/picker" >/dev/null || fail "the picker pictures were not rendered"
test "$(ls "$work/picker" | grep -c '^panel-.*-[01]\.png$')" -eq 16 || fail "not every panel in both size classes"
for picture in strip color-picker swatches popup; do
    test -s "$work/picker/$picture.png" || fail "no $picture.png"
done
status=0
"$tool" styles "$page" --width 100 2>"$work/err" || status=$?
test $status -eq 2 || fail "a window 100 points wide was accepted"

# Export through a style.
"$tool" export "$page" --style blueprint --format png --dpi 40 --out "$work/blueprint.png" >/dev/null
test -s "$work/blueprint.png" || fail "no export through the blueprint style"
echo "styles: all eight written, a setting kept across runs and reset, the refusals said, the picker rendered"
