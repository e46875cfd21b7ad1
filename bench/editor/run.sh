#!/bin/sh
# highlight_line beside python3-pygments' C lexer (Debian python3-pygments)
# over the same generated 20 MB C file, one run each; then the view drawing
# beside python3-pil (Debian python3-pil) drawing the same visible lines in
# the same monospaced font into an image of the same size; then JsonTree::parse
# of a 50 MB JSON object beside python3's json.loads of the same bytes.
set -e
BIN=${1:-build/bench/bench/bench_editor}
SRC=$(mktemp)
FONT=$(mktemp)
LINES=$(mktemp)
JSON=$(mktemp)
trap 'rm -f "$SRC" "$FONT" "$LINES" "$JSON"' EXIT
"$BIN" --write "$SRC"
PEER=$(/usr/bin/python3 - "$SRC" <<'PY'
import sys, time
from pygments.lexers import CLexer
text = open(sys.argv[1], encoding="utf-8").read()
lines = text.count("\n")
t0 = time.perf_counter()
for _ in CLexer().get_tokens(text):
    pass
print(lines / (time.perf_counter() - t0))
PY
)
"$BIN" "$SRC" "$PEER"

"$BIN" --draw --write-font "$FONT"
"$BIN" --draw --write-lines "$LINES"
PIL_MS=$(/usr/bin/python3 - "$FONT" "$LINES" <<'PY'
import sys, time
from PIL import Image, ImageDraw, ImageFont
font = ImageFont.truetype(sys.argv[1], 16)
with open(sys.argv[2], encoding="utf-8") as f:
    visible, x, y0 = (int(v) for v in f.readline().split())
    firsts = [int(f.readline()) for _ in range(1000)]
    lines = f.read().split("\n")
t0 = time.perf_counter()
for first in firsts:
    im = Image.new("RGBA", (1200, 800), (23, 23, 23, 255))
    d = ImageDraw.Draw(im)
    for j in range(visible):
        if first + j < len(lines):
            d.text((x, y0 + 22 * j), lines[first + j], font=font, fill=(240, 234, 225, 255))
print((time.perf_counter() - t0) * 1000 / len(firsts))
PY
)
"$BIN" --draw "$PIL_MS"

"$BIN" --json --write "$JSON"
LOADS_S=$(/usr/bin/python3 - "$JSON" <<'PY'
import json, sys, time
data = open(sys.argv[1], "rb").read()
t0 = time.perf_counter()
json.loads(data)
print(time.perf_counter() - t0)
PY
)
"$BIN" --json "$JSON" "$LOADS_S"
