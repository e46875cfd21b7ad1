# Reference for the plot test: bounds, world size, zoom and view, the
# data-to-pixel mapping, parametric clipping of lines and area outlines to
# the plot, and the dots that fit wholly inside, written out as plainly as
# the rules read.
#
# Input, per trial: "T width zoom vx vy" (vx "-" for no view), then
# "S kind x y x2 y2 r" per shape, "P px py" per tap, then "E".
# Output, per trial: "L x y w h aux" per kept segment, "D index dx dy" per
# dot drawn, "A key ax,ay" per tap (the nearest drawn dot within 34 pixels,
# "-" for none, and the data point under the tap), then "E".
import math
import sys

X0, Y0 = 16, 16  # where the pane puts its first widget


def nearest(v):
    return math.floor(v + 0.5) if v >= 0 else -math.floor(-v + 0.5)


def clamp_hi_first(v, lo, hi):
    if v > hi:
        return hi
    if v < lo:
        return lo
    return v


def clip(ax, ay, bx, by, left, top, right, bottom):
    dx, dy = bx - ax, by - ay
    p = (-dx, dx, -dy, dy)
    q = (ax - left, right - ax, ay - top, bottom - ay)
    u1, u2 = 0.0, 1.0
    for pi, qi in zip(p, q):
        if pi == 0:
            if qi < 0:
                return None
            continue
        r = qi / pi
        if pi < 0:
            u1 = max(u1, r)
        else:
            u2 = min(u2, r)
        if u1 > u2:
            return None
    return (ax + u1 * dx, ay + u1 * dy, ax + u2 * dx, ay + u2 * dy)


def solve(width, zoom, view, shapes, taps, out):
    pts = []
    for (_, x, y, x2, y2, _) in shapes:
        pts += [(x, y), (x2, y2)]
    if pts:
        mnx = min(p[0] for p in pts)
        mxx = max(p[0] for p in pts)
        mny = min(p[1] for p in pts)
        mxy = max(p[1] for p in pts)
    else:
        mnx, mny, mxx, mxy = 0.0, 0.0, 1.0, 1.0
    px_ = max((mxx - mnx) * 0.04, 1e-6)
    py_ = max((mxy - mny) * 0.04, 1e-6)
    mnx, mxx, mny, mxy = mnx - px_, mxx + px_, mny - py_, mxy + py_
    dx = max(mxx - mnx, 1e-9)
    dy = max(mxy - mny, 1e-9)
    hw = min(max(10000 * dy / dx, 2500.0), 30000.0)
    W = max(width, 1)
    H = max(nearest(W * hw / 10000), 1)
    z = zoom
    if z > 16:
        z = 16
    if z < 1:
        z = 1
    vw, vh = 10000 / z, hw / z
    cx, cy = (5000, hw / 2) if view is None else view
    L = clamp_hi_first(cx - vw / 2, 0, 10000 - vw)
    T = clamp_hi_first(cy - vh / 2, 0, hw - vh)

    def sx(x):
        return ((x - mnx) / dx * 10000 - L) * W / vw + X0

    def sy(y):
        return ((y - mny) / dy * hw - T) * H / vh + Y0

    x1, y1 = float(X0 + W), float(Y0 + H)
    for (kind, x, y, x2, y2, _) in shapes:
        if kind == 'l':
            segs = [(x, y, x2, y2)]
        elif kind == 'a':
            segs = [(x, y, x2, y), (x2, y, x2, y2), (x2, y2, x, y2), (x, y2, x, y)]
        else:
            continue
        for (a, b, c, d) in segs:
            k = clip(sx(a), sy(b), sx(c), sy(d), X0, Y0, x1 - 1, y1 - 1)
            if k is None:
                continue
            ka, kb, kc, kd = (int(v) for v in k)
            ddx, ddy = kc - ka, kd - kb
            aux = 1 if ddx != 0 and ddy != 0 and (ddx < 0) != (ddy < 0) else 0
            out.append("L %d %d %d %d %d" % (min(ka, kc), min(kb, kd), abs(ddx), abs(ddy), aux))
    drawn = []
    for i, (kind, x, y, _, _, r) in enumerate(shapes):
        if kind != 'd':
            continue
        cx, cy, R = sx(x), sy(y), max(r, 1.0)
        if X0 <= cx - R and cx + R <= x1 and Y0 <= cy - R and cy + R <= y1:
            drawn.append((i, nearest(cx) - X0, nearest(cy) - Y0))
            out.append("D %d %d %d" % drawn[-1])
    ww, wh = 10000, int(hw)
    for (px, py) in taps:
        best, key = 34.0, "-"
        for (i, ddx, ddy) in drawn:
            d = math.hypot(px - (X0 + ddx), py - (Y0 + ddy))
            if d < best:
                best, key = d, "k%d" % i
        ax = ((px - X0 + 0.5) * vw / W + L) / ww * (mxx - mnx) + mnx
        ay = ((py - Y0 + 0.5) * vh / H + T) / wh * (mxy - mny) + mny
        out.append("A %s %.3f,%.3f" % (key, ax, ay))
    out.append("E")


def main():
    out = []
    for line in sys.stdin.read().split("\n"):
        t = line.split()
        if not t:
            continue
        if t[0] == 'T':
            width, zoom = int(t[1]), float(t[2])
            view = None if t[3] == '-' else (float(t[3]), float(t[4]))
            shapes, taps = [], []
        elif t[0] == 'P':
            taps.append((int(t[1]), int(t[2])))
        elif t[0] == 'S':
            shapes.append((t[1],) + tuple(float(v) for v in t[2:]))
        elif t[0] == 'E':
            solve(width, zoom, view, shapes, taps, out)
    sys.stdout.write("\n".join(out) + "\n")


main()
