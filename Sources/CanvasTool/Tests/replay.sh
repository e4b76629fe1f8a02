#!/usr/bin/env bash
# vindel-canvas replay on a small script: every step runs and --check-undo confirms undo and redo by hash; a bad
# script is refused naming its place before anything is written; output into a missing folder or over a folder
# fails cleanly.
set -euo pipefail
tool=$1
script=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/vindel-replay.XXXXXX")
trap 'rm -rf "$work"' EXIT

mkdir "$work/frames"
"$tool" replay "$script" --size 240x180 --out "$work/out.png" --frames "$work/frames" --svg "$work/out.svg" \
    --check-undo >"$work/log"
grep -q "equals the first" "$work/log"
grep -q "equals the last" "$work/log"
test -s "$work/out.png"
test "$(ls "$work/frames" | wc -l)" -eq 13
grep -q "<path d=\"M" "$work/out.svg"

# A sample with a text where a number belongs: refused, naming the step, the sample and the field.
sed 's/"x": 30.0,/"x": "thirty",/' "$script" >"$work/bad.json"
if "$tool" replay "$work/bad.json" --size 240x180 --out "$work/bad.png" 2>"$work/err"; then
    echo "a bad script was played"; exit 1
fi
grep -q 'step 1 (stroke).samples\[0\].x is no finite number' "$work/err"
test ! -e "$work/bad.png"

# Output into a folder that does not exist: an error, nothing written.
if "$tool" replay "$script" --size 240x180 --out "$work/missing/out.png" 2>"$work/err"; then
    echo "wrote into a missing folder"; exit 1
fi
test ! -e "$work/missing"

# Output over a folder: the reason is named and nothing is left beside it.
mkdir "$work/taken"
if "$tool" replay "$script" --size 240x180 --out "$work/taken" 2>"$work/err"; then
    echo "wrote over a folder"; exit 1
fi
grep -q "cannot write $work/taken: .*Is a directory" "$work/err"
test "$(ls "$work" | grep -c taken)" -eq 1
test -z "$(ls -A "$work/taken")"
echo "replay checks passed"
