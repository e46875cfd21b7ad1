#!/bin/sh
# Our glyph and line rates against python3-PIL's font rasteriser on the
# same font, sizes and strings (getmask per glyph; ImageDraw.text per line).
# Usage: run.sh path/to/bench_fonts
set -e
BENCH=${1:?usage: run.sh path/to/bench_fonts}
FONT=${FONT:-$(cd "$(dirname "$0")/../.." && pwd)/tests/fonts/LiberationSans-Regular.ttf}
OURS=$("$BENCH" "$FONT")
if ! /usr/bin/python3 -c 'import PIL.ImageFont' 2>/dev/null; then
    echo "peer missing: python3-PIL; our figures only"
    echo "$OURS"
    exit 0
fi
PEER=$(/usr/bin/python3 - "$FONT" <<'PYEOF'
import sys, time
from PIL import Image, ImageDraw, ImageFont
path = sys.argv[1]
for size in (16, 48):
    f = ImageFont.truetype(path, size)
    n, t = 0, time.perf_counter()
    while time.perf_counter() - t < 1.0:
        for c in range(33, 127):
            f.getmask(chr(c)); n += 1
    print("glyphs%d %.0f" % (size, n / (time.perf_counter() - t)))
f = ImageFont.truetype(path, 16)
img = Image.new("RGB", (480, 24), "white")
d = ImageDraw.Draw(img)
line = "The quick brown fox jumps over the lazy dog 0123456789"
n, t = 0, time.perf_counter()
while time.perf_counter() - t < 1.0:
    d.text((0, 2), line, fill="black", font=f); n += 1
rate = n / (time.perf_counter() - t)
print("lines1 %.0f" % rate)
print("lines8 %.0f" % rate)
PYEOF
)
echo "peer: python3-PIL (lines8 compares with the peer's one-thread rate)"
echo "$OURS" | while read name ours; do
    peer=$(echo "$PEER" | awk -v n="$name" '$1 == n { print $2 }')
    awk -v n="$name" -v o="$ours" -v p="$peer" 'BEGIN { printf "%-8s ours %10.0f/s  peer %10.0f/s  ratio %.2fx\n", n, o, p, o / p }'
done
