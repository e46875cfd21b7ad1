#!/bin/sh
# Times a full face render beside python3-cairo painting the same draw list
# (rectangles, rounded rectangles, outlines and text) into an image surface.
set -e
BIN=${1:-build/release/bench/bench_face_frame}
LIST=$(mktemp)
"$BIN" --list "$LIST"
PEER=$(/usr/bin/python3 - "$LIST" <<'PY'
import sys, time, math, cairo
items = [l.rstrip("\n").split(" ", 7) for l in open(sys.argv[1])]
def argb(c):
    c = int(c)
    return ((c >> 16) & 255) / 255, ((c >> 8) & 255) / 255, (c & 255) / 255, ((c >> 24) & 255) / 255
def rounded(cr, x, y, w, h, r):
    r = max(0, min(r, w / 2, h / 2))
    cr.new_sub_path()
    cr.arc(x + w - r, y + r, r, -math.pi / 2, 0)
    cr.arc(x + w - r, y + h - r, r, 0, math.pi / 2)
    cr.arc(x + r, y + h - r, r, math.pi / 2, math.pi)
    cr.arc(x + r, y + r, r, math.pi, 1.5 * math.pi)
    cr.close_path()
surf = cairo.ImageSurface(cairo.FORMAT_ARGB32, 1920, 1080)
best = 1e30
for _ in range(10):
    t0 = time.perf_counter()
    cr = cairo.Context(surf)
    cr.set_source_rgb(0.05, 0.06, 0.08)
    cr.paint()
    cr.select_font_face("sans")
    for k, x, y, w, h, r, c, text in items:
        k, x, y, w, h, r = int(k), int(x), int(y), int(w), int(h), int(r)
        cr.set_source_rgba(*argb(c))
        if k == 0:
            cr.rectangle(x, y, w, h); cr.fill()
        elif k == 2:
            rounded(cr, x, y, w, h, r); cr.fill()
        elif k == 3:
            rounded(cr, x + 0.5, y + 0.5, w - 1, h - 1, r); cr.set_line_width(1); cr.stroke()
        elif k == 4:
            cr.set_font_size(11); cr.move_to(x, y + 11); cr.show_text(text)
    surf.flush()
    best = min(best, (time.perf_counter() - t0) * 1000)
print(best)
PY
)
"$BIN" --peer "$PEER"
rm -f "$LIST"
