# An independent transcription of the icon primitives' coverage formulas.
# Input lines: "seg x0 y0 x1 y1 w", "disc cx cy r ring_w", "poly x y x y ...",
# "rrect x y w h r lw"; each paints white onto its own zeroed W x H buffer
# and prints the red channel of every pixel.
import math, sys

W = H = 48

def blend(buf, x, y, cov):
    if x < 0 or x >= W or y < 0 or y >= H or cov <= 0:
        return
    a = min(cov, 255)
    old = buf[y * W + x]
    buf[y * W + x] = (old * (255 - a) + 255 * a) // 255

def segdist(px, py, x0, y0, x1, y1):
    dx, dy = x1 - x0, y1 - y0
    L = dx * dx + dy * dy
    if L < 1e-6:
        return math.hypot(px - x0, py - y0)
    t = max(min(((px - x0) * dx + (py - y0) * dy) / L, 1), 0)
    return math.hypot(px - (x0 + t * dx), py - (y0 + t * dy))

def rng(lo, hi, limit):
    lo, hi = max(lo, 0), min(hi, limit - 1)
    return range(int(lo), int(hi) + 1) if lo <= hi else range(0)

def seg(buf, x0, y0, x1, y1, w):
    half = w * 0.5
    for y in rng(min(y0, y1) - w - 1.5, max(y0, y1) + w + 1.5, H):
        for x in rng(min(x0, x1) - w - 1.5, max(x0, x1) + w + 1.5, W):
            c = max(min(half + 0.5 - segdist(x + 0.5, y + 0.5, x0, y0, x1, y1), 1), 0)
            if c > 0:
                blend(buf, x, y, int(c * 255))

def disc(buf, cx, cy, r, rw):
    m = r + rw + 1.5
    for y in rng(math.trunc(cy - m), math.trunc(cy + m), H):
        for x in rng(math.trunc(cx - m), math.trunc(cx + m), W):
            d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
            c = min(max(r + 0.5 - d, 0), 1)
            if c > 0:
                blend(buf, x, y, int(c * 255))
            if rw > 0:
                c = min(max(rw * 0.5 + 0.5 - abs(d - r), 0), 1)
                if c > 0:
                    blend(buf, x, y, int(c * 255))

def poly(buf, pts):
    n = len(pts) // 2
    P = [(pts[2 * i], pts[2 * i + 1]) for i in range(n)]
    mnx, mny, mxx, mxy = float(W), float(H), 0.0, 0.0
    for x, y in P:
        mnx, mxx, mny, mxy = min(mnx, x), max(mxx, x), min(mny, y), max(mxy, y)
    for y in rng(math.floor(mny - 1), math.ceil(mxy + 1), H):
        for x in rng(math.floor(mnx - 1), math.ceil(mxx + 1), W):
            px, py = x + 0.5, y + 0.5
            inside, d = False, 1e9
            for k in range(n):
                qx, qy = P[k - 1]
                cx, cy = P[k]
                if (cy > py) != (qy > py) and px < (qx - cx) * (py - cy) / (qy - cy) + cx:
                    inside = not inside
                d = min(d, segdist(px, py, qx, qy, cx, cy))
            s = -d if inside else d
            c = max(min(0.5 - s, 1), 0)
            if c > 0:
                blend(buf, x, y, int(c * 255))

def rrect(buf, x, y, w, h, radius, lw):
    r = max(min(radius, h // 2, w // 2), 0)
    seg(buf, x + r, y + 0.5, x + w - r, y + 0.5, lw)
    seg(buf, x + r, y + h - 0.5, x + w - r, y + h - 0.5, lw)
    seg(buf, x + 0.5, y + r, x + 0.5, y + h - r, lw)
    seg(buf, x + w - 0.5, y + r, x + w - 0.5, y + h - r, lw)
    if r < 1:
        return
    for cx, cy, x0, y0 in ((x + r, y + r, x, y), (x + w - r, y + r, x + w - r, y),
                           (x + r, y + h - r, x, y + h - r), (x + w - r, y + h - r, x + w - r, y + h - r)):
        for py in range(max(y0, 0), min(y0 + r, H)):
            for px in range(max(x0, 0), min(x0 + r, W)):
                d = math.hypot(px + 0.5 - cx, py + 0.5 - cy)
                c = min(max(lw * 0.5 + 0.5 - abs(d - (r - 0.5)), 0), 1)
                if c > 0:
                    blend(buf, px, py, int(c * 255))

for line in sys.stdin:
    f = line.split()
    if not f:
        continue
    buf = [0] * (W * H)
    a = [float(v) for v in f[1:]]
    if f[0] == "seg":
        seg(buf, *a)
    elif f[0] == "disc":
        disc(buf, *a)
    elif f[0] == "poly":
        poly(buf, a)
    else:
        rrect(buf, *[int(v) for v in a[:5]], a[5])
    print(" ".join(map(str, buf)))
