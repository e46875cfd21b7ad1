#!/bin/sh
# Times one plot frame (layout and full render) beside python3-matplotlib's
# Agg canvas drawing the same 20,000 dots and 5,000 segments at 1920 x 1080.
set -e
BIN=${1:-build/release/bench/bench_face_plot}
DATA=$(mktemp)
"$BIN" --data "$DATA"
PEER=$(MPLBACKEND=Agg /usr/bin/python3 - "$DATA" <<'PY'
import sys, time
import matplotlib
matplotlib.use("Agg")
from matplotlib.figure import Figure
from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib.collections import LineCollection
rows = [l.split() for l in open(sys.argv[1])]
W, H, dw, dh = int(rows[0][0]), int(rows[0][1]), float(rows[0][2]), float(rows[0][3])
dots = [(float(r[1]), float(r[2])) for r in rows[1:] if r[0] == "d"]
segs = [((float(r[1]), float(r[2])), (float(r[3]), float(r[4]))) for r in rows[1:] if r[0] == "l"]
dpi = 100
fig = Figure(figsize=(W / dpi, H / dpi), dpi=dpi)
canvas = FigureCanvasAgg(fig)
ax = fig.add_axes([0, 0, 1, 1])
ax.set_axis_off()
# The same padded range, y downward, as the plot shows it.
ax.set_xlim(-0.04 * dw, 1.04 * dw)
ax.set_ylim(1.04 * dh, -0.04 * dh)
pt = 72 / dpi  # points per pixel
ax.add_collection(LineCollection(segs, colors="#ff7f0e", linewidths=1 * pt, antialiaseds=True))
ax.scatter([d[0] for d in dots], [d[1] for d in dots], s=(8 * pt) ** 2, c="#1f77b4", linewidths=0)
canvas.draw()
best = 1e30
for _ in range(10):
    t0 = time.perf_counter()
    canvas.draw()
    best = min(best, (time.perf_counter() - t0) * 1000)
print(best)
PY
)
"$BIN" --peer "$PEER"
rm -f "$DATA"
