#!/bin/sh
# visual_hull beside numpy carving the same grid from the same eight views
# and skimage's marching cubes making its surface, best of several runs.
# Usage: run.sh path/to/bench_vision_hull
set -e
BENCH=${1:?usage: run.sh path/to/bench_vision_hull}
if ! /usr/bin/python3 -c 'import numpy, skimage.measure' 2>/dev/null; then
    echo "peer missing: numpy (python3-numpy) and skimage (python3-skimage); our figures only"
    exec "$BENCH"
fi
PEER=$(/usr/bin/python3 - <<'PYEOF'
import time, numpy as np
from skimage.measure import marching_cubes

# The views of the bench program: a 40 mm sphere, a ring of eight cameras.
w, h, radius, distance = 640, 480, 20.0, 150.0
focal, cx, cy = 0.8 * 640, w / 2.0, h / 2.0
views = []
for k in range(8):
    angle = 2 * np.pi * k / 8
    elev = np.radians(30.0 if k % 2 == 0 else -30.0)
    c = distance * np.array([np.cos(elev) * np.cos(angle), np.cos(elev) * np.sin(angle), np.sin(elev)])
    fwd = -c / np.linalg.norm(c)
    right = np.cross(fwd, [0.0, 0.0, 1.0]); right /= np.linalg.norm(right)
    R = np.array([right, np.cross(fwd, right), fwd])
    u, v = np.meshgrid(np.arange(w) + 0.5, np.arange(h) + 0.5)
    d = np.stack([(u - cx) / focal, (v - cy) / focal, np.ones_like(u)], axis=-1) @ R
    d /= np.linalg.norm(d, axis=-1, keepdims=True)
    b = d @ c
    mask = np.where(b * b - (c @ c - radius * radius) >= 0, 255, 0).astype(np.uint8)
    views.append((R, -R @ c, mask))

# The grid of res 160 over the box [-30, 30]^3, outer layer included.
cell, n = 60.0 / 160, 162
axis = -30.0 + (np.arange(1, n - 1) - 0.5) * cell
need = 4

def carve():
    z, y, x = np.meshgrid(axis, axis, axis, indexing='ij')
    seen = np.zeros(x.shape, np.int32)
    missed = np.zeros(x.shape, np.int32)
    for R, t, mask in views:
        X = R[0, 0] * x + R[0, 1] * y + R[0, 2] * z + t[0]
        Y = R[1, 0] * x + R[1, 1] * y + R[1, 2] * z + t[1]
        Z = R[2, 0] * x + R[2, 1] * y + R[2, 2] * z + t[2]
        front = Z > 1e-9
        Zs = np.where(front, Z, 1.0)
        u = focal * X / Zs + cx
        v = focal * Y / Zs + cy
        ok = front & (u >= 0) & (u < w) & (v >= 0) & (v < h)
        col = np.where(ok, u, 0).astype(np.int64)
        row = np.where(ok, v, 0).astype(np.int64)
        seen += ok
        missed += ok & (mask[row, col] < 128)
    occ = np.zeros((n, n, n), np.float32)
    occ[1:-1, 1:-1, 1:-1] = (missed == 0) & (seen >= need)
    return occ

best = 1e9
for _ in range(3):
    t0 = time.perf_counter()
    occ = carve()
    verts, faces, normals, values = marching_cubes(occ, 0.5, spacing=(cell, cell, cell))
    best = min(best, time.perf_counter() - t0)
print("%.1f" % (best * 1000))
PYEOF
)
echo "peer: numpy carving the 162^3 grid from the eight views, then skimage.measure.marching_cubes"
"$BENCH" --peer "$PEER"
