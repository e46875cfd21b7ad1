#!/bin/sh
# Times the polygon filler beside python3-cairo filling the same paths
# (even-odd, antialiased) into an ARGB32 surface. The peer's paths are built
# once and appended per fill, so little of its time is the interpreter's.
set -e
BIN=${1:-build/release/bench/bench_face_fill}
LIST=$(mktemp)
"$BIN" --list "$LIST"
PEER=$(/usr/bin/python3 - "$LIST" <<'PY'
import sys, time, cairo
surf = cairo.ImageSurface(cairo.FORMAT_ARGB32, 1920, 1080)
scratch = cairo.Context(cairo.ImageSurface(cairo.FORMAT_ARGB32, 1, 1))
groups = [[], [], []]
for line in open(sys.argv[1]):
    f = line.split()
    g, c, pts = int(f[0]), int(f[1]), [float(v) for v in f[2:]]
    scratch.new_path()
    scratch.move_to(pts[0], pts[1])
    for i in range(2, len(pts), 2):
        scratch.line_to(pts[i], pts[i + 1])
    scratch.close_path()
    rgba = (((c >> 16) & 255) / 255, ((c >> 8) & 255) / 255, (c & 255) / 255, ((c >> 24) & 255) / 255)
    groups[g].append((scratch.copy_path(), rgba))
out = []
for shapes in groups:
    best = 1e30
    for _ in range(60):
        cr = cairo.Context(surf)
        cr.set_source_rgb(0.06, 0.08, 0.09)
        cr.paint()
        surf.flush()
        cr.set_fill_rule(cairo.FILL_RULE_EVEN_ODD)
        cr.set_antialias(cairo.ANTIALIAS_DEFAULT)
        t0 = time.perf_counter()
        for path, rgba in shapes:
            cr.set_source_rgba(*rgba)
            cr.append_path(path)
            cr.fill()
        surf.flush()
        best = min(best, (time.perf_counter() - t0) * 1000)
    out.append(best)
print(" ".join("%.4f" % v for v in out))
PY
)
"$BIN" --peer $PEER
rm -f "$LIST"
