# A numpy port of the flat-triangle rules (near-plane clipping, projection,
# edge functions with the shared-edge constant order, the inside rule, the
# 1/z depth test and outlines), the renderer tests' reference.
#
# stdin: "W H fov", then rows "x0 y0 z0 x1 y1 z1 x2 y2 z2 col em".
# argv[1]: the colour plane as little-endian u32, argv[2]: the screen
# triangles that reached the picture, for the GL peer. stdout: the counters
# "tris filled clipped pixels".
import math
import sys

import numpy as np

NEAR = 0.05
lines = sys.stdin.read().split("\n")
W, H = [int(v) for v in lines[0].split()[:2]]
fov = float(lines[0].split()[2])
focal = (W * 0.5) / math.tan(fov * math.pi / 360.0)
cx, cy = W * 0.5, H * 0.5
color = np.zeros(W * H, dtype=np.uint32)
depth = np.zeros(W * H, dtype=np.float32)
counts = {"tris": 0, "filled": 0, "clipped": 0, "pixels": 0}
screen = []


def edge(xi, yi, xj, yj, s):
    if xi > xj or (xi == xj and yi > yj):
        c = xi * yj - yi * xj
    else:
        c = -(xj * yi - yj * xi)
    a, b = s * (yi - yj), s * (xj - xi)
    return a, b, s * c, math.sqrt(a * a + b * b)


def fill(x, y, w, flags, col):
    area = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0])
    if not abs(area) >= 1e-9:
        return
    s = 1.0 if area > 0 else -1.0
    x0f, x1c = math.floor(min(x)), math.ceil(max(x))
    y0f, y1c = math.floor(min(y)), math.ceil(max(y))
    if x1c < 0 or y1c < 0 or x0f > W - 1 or y0f > H - 1:
        return
    counts["filled"] += 1
    screen.append((x, y, w, col))
    bx0, bx1 = max(0, int(x0f)), min(W - 1, int(x1c))
    by0, by1 = max(0, int(y0f)), min(H - 1, int(y1c))
    es = [edge(x[0], y[0], x[1], y[1], s), edge(x[1], y[1], x[2], y[2], s), edge(x[2], y[2], x[0], y[0], s)]
    inv = 1.0 / abs(area)
    wk = [w[2] * inv, w[0] * inv, w[1] * inv]
    xs = np.arange(bx0, bx1 + 1, dtype=np.float64) + 0.5
    ys = np.arange(by0, by1 + 1, dtype=np.float64) + 0.5
    X, Y = np.meshgrid(xs, ys)
    vals, ins = [], np.ones(X.shape, dtype=bool)
    for a, b, c, _ in es:
        v = a * X + (b * Y + c)
        vals.append(v)
        ins &= (v > 0) | ((v == 0) & ((a > 0) | ((a == 0) & (b < 0))))
    z = (vals[0] * wk[0] + vals[1] * wk[1] + vals[2] * wk[2]).astype(np.float32)
    idx = (np.arange(by0, by1 + 1)[:, None] * W + np.arange(bx0, bx1 + 1)[None, :])
    write = ins & (z > depth[idx])
    dark = (((col >> 16 & 255) * 5 // 8) << 16) | (((col >> 8 & 255) * 5 // 8) << 8) | ((col & 255) * 5 // 8)
    near_edge = np.zeros(X.shape, dtype=bool)
    for k, (a, b, c, ln) in enumerate(es):
        if flags[k]:
            near_edge |= vals[k] * (1.0 / ln if ln > 0 else 0.0) < 1
    depth[idx[write]] = z[write]
    color[idx[write]] = np.where(near_edge[write], dark, col).astype(np.uint32)
    counts["pixels"] += int(write.sum())


def polygon(p, col):
    sx, sy, sw = [], [], []
    for (x, y, z, _) in p:
        w = 1.0 / z
        sw.append(w)
        sx.append(cx + focal * x * w)
        sy.append(cy - focal * y * w)
    if len(p) == 3:
        fill(sx, sy, sw, [p[0][3], p[1][3], p[2][3]], col)
    else:
        fill(sx[:3], sy[:3], sw[:3], [p[0][3], p[1][3], False], col)
        fill([sx[0], sx[2], sx[3]], [sy[0], sy[2], sy[3]], [sw[0], sw[2], sw[3]], [False, p[2][3], p[3][3]], col)


for line in lines[1:]:
    if not line.strip():
        continue
    v = [float(t) for t in line.split()]
    col, em = int(v[9]) & 0xFFFFFF, int(v[10]) & 7
    counts["tris"] += 1
    corners = [(v[0], v[1], v[2], bool(em & 1)), (v[3], v[4], v[5], bool(em & 2)), (v[6], v[7], v[8], bool(em & 4))]
    front = [c[2] >= NEAR for c in corners]
    if not any(front):
        counts["clipped"] += 1
        continue
    if all(front):
        polygon(corners, col)
        continue
    counts["clipped"] += 1
    poly = []
    for i in range(3):
        a, b = corners[i], corners[(i + 1) % 3]
        fa, fb = front[i], front[(i + 1) % 3]
        if fa:
            poly.append(a)
        if fa != fb:
            k = (NEAR - a[2]) / (b[2] - a[2])
            poly.append((a[0] + (b[0] - a[0]) * k, a[1] + (b[1] - a[1]) * k, NEAR, False if fa else a[3]))
    polygon(poly, col)

color.astype("<u4").tofile(sys.argv[1])
with open(sys.argv[2], "w") as f:
    f.write("%d %d\n" % (W, H))
    for (x, y, w, col) in screen:
        f.write(" ".join("%.17g %.17g %.17g" % (x[k], y[k], w[k]) for k in range(3)))
        f.write(" %d %d %d\n" % (col >> 16 & 255, col >> 8 & 255, col & 255))
print(counts["tris"], counts["filled"], counts["clipped"], counts["pixels"])
