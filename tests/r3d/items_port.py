# A numpy port of the line and point drawing from tensor rows: the item
# projection, near-plane clipping and arcs, widths in pixels, the drawing
# order, band-free coverage, the depth test and both blends.
#
# stdin: line 1 "kind W H hdr add glow segments min_px max_px fov x y z angle
#   pitch roll clear depth_left" (kind 0 lines, 1 points; clear an 0xRRGGBB
#   the target was cleared to; depth_left the 1 / depth stored in the left
#   half of the depth plane, 0 for none), then one row of floats a line.
# argv[1]: where to write the picture: u32 pixels, or three float32 a
#   pixel on an HDR target. Prints "filled clipped skipped tris pixels".
import math
import sys

import numpy as np

f32 = np.float32


def decode(x):
    return x / 12.92 if x <= 0.04045 else ((x + 0.055) / 1.055) ** 2.4


STEPS = [f32(decode(j / 1024.0)) for j in range(1025)]
BYTE = [f32(decode(i / 255.0)) for i in range(256)]


def to_linear(x):
    if not (x > 0):
        return f32(0)
    if x >= 1:
        return f32(decode(x))
    s = x * 1024.0
    i = int(s)
    return f32(float(STEPS[i]) + float(f32(STEPS[i + 1] - STEPS[i])) * (s - i))


head = sys.stdin.readline().split()
kind, W, H, hdr, add, glow, segments = [int(float(v)) for v in head[:7]]
min_px, max_px, fov, cx_, cy_, cz_, angle, pitch, roll, clear, depth_left = [float(v) for v in head[7:18]]
clear = int(clear)
center_y = float(head[18]) if len(head) > 18 else 0.5
y_scale = float(head[19]) if len(head) > 19 else 1.0
rows = [[f32(float(v)) for v in l.split()] for l in sys.stdin if l.strip()]

deg = math.pi / 180
pitch = max(-85.0, min(85.0, pitch))
roll = max(-45.0, min(45.0, roll))
cyaw, syaw = math.cos(angle * deg), math.sin(angle * deg)
cp, sp = math.cos(pitch * deg), math.sin(pitch * deg)
cr, sr = math.cos(roll * deg), math.sin(roll * deg)
focal = (W / 2.0) / math.tan(fov * math.pi / 360.0)
cx, cy, fy = W / 2.0, H * center_y, focal * y_scale


def cam(x, y, z):
    dx, dy, dz = x - cx_, y - cy_, z - cz_
    f = cyaw * dx + syaw * dy
    r = syaw * dx - cyaw * dy
    depth = cp * f + sp * dz
    u = cp * dz - sp * f
    return (cr * r - sr * u, cr * u + sr * r, depth)


def width_px(world, depth):
    w = max(min_px, max(world, 0.0) * focal / depth)
    if max_px > 0 and max_px < w:
        w = max_px
    return w


clamp01 = lambda v: min(max(float(v), 0.0), 1.0)
items = []  # dicts
filled = clipped = skipped = tris = 0
for row in rows:
    base = 12 if kind == 0 else 8
    if not all(math.isfinite(float(v)) for v in row[:base]):
        skipped += 1
        continue
    filled += 1
    if kind == 1:
        r, u, d = cam(float(row[0]), float(row[1]), float(row[2]))
        if d < 0.05:
            clipped += 1
            continue
        rad = 0.5 * width_px(float(row[7]), d)
        items.append(dict(point=True, x=cx + r * focal / d, y=cy - u * fy / d, radius=rad, iz=1.0 / d,
                          key=1.0 / d, col=[clamp01(row[3]), clamp01(row[4]), clamp01(row[5])],
                          alpha=clamp01(row[6]), row=row))
        continue
    v = [float(x) for x in row]
    lift = v[11]
    steps = segments if lift != 0 else 1
    pts = []
    for i in range(steps + 1):
        t = i / steps
        pts.append(cam(v[0] + (v[3] - v[0]) * t, v[1] + (v[4] - v[1]) * t,
                       v[2] + (v[5] - v[2]) * t + 4 * lift * t * (1 - t)))
    pieces = []
    for i in range(1, steps + 1):
        a, b = list(pts[i - 1]), list(pts[i])
        ai, bi = a[2] >= 0.05, b[2] >= 0.05
        if not ai and not bi:
            clipped += 1
            continue
        if not ai or not bi:
            clipped += 1
            A, B = pts[i - 1], pts[i]
            s = (0.05 - A[2]) / (B[2] - A[2])
            m = [A[0] + (B[0] - A[0]) * s, A[1] + (B[1] - A[1]) * s, 0.05]
            if ai:
                b = m
            else:
                a = m
        p = [cx + a[0] * focal / a[2], cy - a[1] * fy / a[2], 1.0 / a[2], 0.5 * width_px(v[10], a[2]),
             cx + b[0] * focal / b[2], cy - b[1] * fy / b[2], 1.0 / b[2], 0.5 * width_px(v[10], b[2])]
        pieces.append(p)
    tris += len(pieces)
    key = sum(p[2] + p[6] for p in pieces) / (2 * len(pieces)) if pieces else 0.0
    items.append(dict(point=False, pieces=pieces, key=key, col=[clamp01(row[6]), clamp01(row[7]), clamp01(row[8])],
                      alpha=clamp01(row[9]), row=row))
if kind == 1:
    tris = len(items)


def row_cmp(a, b):
    for x, y in zip(a, b):
        if x < y:
            return -1
        if y < x:
            return 1
    return (len(a) > len(b)) - (len(a) < len(b))


import functools

order = sorted(range(len(items)), key=lambda i: (items[i]["key"], i))
# equal keys by their rows
out = []
i = 0
while i < len(order):
    j = i + 1
    while j < len(order) and items[order[j]]["key"] == items[order[i]]["key"]:
        j += 1
    grp = order[i:j]
    grp.sort(key=functools.cmp_to_key(lambda a, b: row_cmp(items[a]["row"], items[b]["row"]) or (a - b)))
    out += grp
    i = j
order = out

color = np.full(W * H, clear & 0xFFFFFF, dtype=np.uint32)
hdrc = np.zeros(W * H * 3, dtype=np.float32)
if hdr:
    for k in range(3):
        hdrc[k::3] = BYTE[(clear >> (16 - 8 * k)) & 0xFF]
depth = np.zeros(W * H, dtype=np.float32)
if depth_left:
    for y in range(H):
        depth[y * W:y * W + W // 2] = f32(depth_left)
acc = np.zeros(W * H * 3, dtype=np.float32)
pixels = 0


def passes(i, iz):
    d = float(depth[i])
    return d == 0 or iz >= 0.9999 * d


def blend(i, it, o):
    c = it["col"]
    if add:
        for k in range(3):
            if hdr:
                acc[3 * i + k] = f32(acc[3 * i + k] + f32(float(to_linear(c[k])) * o))
            else:
                acc[3 * i + k] = f32(acc[3 * i + k] + f32(c[k] * 255.0 * o))
        return
    if hdr:
        for k in range(3):
            hdrc[3 * i + k] = f32(float(hdrc[3 * i + k]) * (1 - o) + float(to_linear(c[k])) * o)
        return
    old = int(color[i])
    nv = 0
    for k in range(3):
        oc = (old >> (16 - 8 * k)) & 0xFF
        ch = min(max(math.floor(oc * (1 - o) + c[k] * 255.0 * o + 0.5), 0), 255)
        nv |= ch << (16 - 8 * k)
    color[i] = nv


def clip_far(p, F):
    pad = max(p[3], p[7]) * F + 1
    dx, dy = p[4] - p[0], p[5] - p[1]
    t0, t1 = 0.0, 1.0
    P = [-dx, dx, -dy, dy]
    Q = [p[0] + pad, W + pad - p[0], p[1] + pad, H + pad - p[1]]
    for k in range(4):
        if P[k] == 0:
            if Q[k] < 0:
                t0, t1 = 1, 0
            continue
        r = Q[k] / P[k]
        if P[k] < 0:
            t0 = max(t0, r)
        else:
            t1 = min(t1, r)
    if t0 > t1:
        o = -4 * pad - 4
        return [o, o, p[2], p[3], o, o, p[6], p[7]]
    at = lambda t: [p[0] + dx * t, p[1] + dy * t, p[2] + (p[6] - p[2]) * t, p[3] + (p[7] - p[3]) * t]
    return at(t0) + at(t1)


for idx in order:
    it = items[idx]
    if it["point"]:
        x, y, r = it["x"], it["y"], it["radius"]
        for py in range(max(0, math.floor(y - r - 1)), min(H - 1, math.ceil(y + r + 1)) + 1):
            for px in range(max(0, math.floor(x - r - 1)), min(W - 1, math.ceil(x + r + 1)) + 1):
                d = math.sqrt((px + 0.5 - x) ** 2 + (py + 0.5 - y) ** 2)
                cov = min(min(r, d + 0.5) - max(-r, d - 0.5), 1.0)
                if not cov > 0:
                    continue
                i = py * W + px
                if not passes(i, it["iz"]):
                    continue
                o = cov * it["alpha"]
                if o > 0:
                    pixels += 1
                    blend(i, it, o)
        continue
    for F, af in ([(3.2, 0.16), (1.0, 1.0)] if glow else [(1.0, 1.0)]):
        cov = {}
        for p in it["pieces"]:
            pad = max(p[3], p[7]) * F + 1
            if max(abs(p[0]), abs(p[1]), abs(p[4]), abs(p[5])) > 100000:
                p = clip_far(p, F)
            x0, y0, x1, y1 = p[0], p[1], p[4], p[5]
            dx, dy = x1 - x0, y1 - y0
            len2 = dx * dx + dy * dy
            for py in range(max(0, math.floor(min(y0, y1) - pad)), min(H - 1, math.ceil(max(y0, y1) + pad)) + 1):
                for px in range(max(0, math.floor(min(x0, x1) - pad)), min(W - 1, math.ceil(max(x0, x1) + pad)) + 1):
                    t = ((py + 0.5 - y0) * dy + (px + 0.5 - x0) * dx) / len2 if len2 > 0 else 0.0
                    t = min(max(t, 0.0), 1.0)
                    d = math.sqrt((x0 + t * dx - (px + 0.5)) ** 2 + (y0 + t * dy - (py + 0.5)) ** 2)
                    hw = (p[3] + (p[7] - p[3]) * t) * F
                    c = min(min(hw, d + 0.5) - max(-hw, d - 0.5), 1.0)
                    i = py * W + px
                    if c > 0 and c > float(cov.get(i, (f32(0), 0))[0]):
                        cov[i] = (f32(c), f32(p[2] + (p[6] - p[2]) * t))
        for i, (c, iz) in cov.items():
            if not passes(i, float(iz)):
                continue
            o = af * it["alpha"] * float(c)
            if o > 0:
                pixels += 1
                blend(i, it, o)

if add:
    for i in range(W * H):
        a = acc[3 * i:3 * i + 3]
        if a[0] == 0 and a[1] == 0 and a[2] == 0:
            continue
        if hdr:
            for k in range(3):
                hdrc[3 * i + k] = f32(hdrc[3 * i + k] + a[k])
        else:
            old = int(color[i])
            nv = 0
            for k in range(3):
                nv |= min(255, math.floor(float(a[k]) + 0.5) + ((old >> (16 - 8 * k)) & 0xFF)) << (16 - 8 * k)
            color[i] = nv
with open(sys.argv[1], "wb") as f:
    f.write((hdrc if hdr else color).tobytes())
print(filled, clipped, skipped, tris, pixels)
