# A reimplementation of the paint-area polygon filler (four sub-scanlines,
# even-odd, exact span coverage, float32 coverage rows) for white onto a
# black 64 x 64 area; prints the alpha written to each pixel (0 = none),
# one polygon per input line of x y pairs.
import math, sys
import numpy as np

S = 64
f32 = np.float32

def fill(pts):
    n = len(pts) // 2
    out = [0] * (S * S)
    if n < 3:
        return out
    xs = [float(f32(pts[2 * i])) for i in range(n)]
    ys = [float(f32(pts[2 * i + 1])) for i in range(n)]
    r0 = max(0, math.floor(min(ys))); r1 = min(math.ceil(max(ys)), S - 1)
    c0 = max(0, math.floor(min(xs))); c1 = min(math.ceil(max(xs)), S - 1)
    if r0 > r1 or c0 > c1 or c1 - c0 + 1 > 8192:
        return out
    for r in range(r0, r1 + 1):
        cover = [f32(0)] * (c1 - c0 + 1)
        for s in range(4):
            y = r + (s + 0.5) * 0.25
            cr = []
            for k in range(n):
                m = 0 if k + 1 == n else k + 1
                if (ys[k] <= y < ys[m]) or (ys[m] <= y < ys[k]):
                    cr.append((y - ys[k]) / (ys[m] - ys[k]) * (xs[m] - xs[k]) + xs[k])
            if len(cr) < 2:
                continue
            cr.sort()
            for i in range(0, len(cr) - 1, 2):
                a, b = cr[i], cr[i + 1]
                if b <= c0 or a >= c1 + 1:
                    continue
                lo, hi = max(c0, a), min(c1 + 1, b)
                R, T = math.floor(lo), math.floor(hi - 1e-9)
                if R == T:
                    cover[R - c0] = f32(cover[R - c0] + f32((hi - lo) * 0.25))
                    continue
                cover[R - c0] = f32(cover[R - c0] + f32((R + 1 - lo) * 0.25))
                for c in range(R + 1, T):
                    cover[c - c0] = f32(cover[c - c0] + f32(0.25))
                cover[T - c0] = f32(cover[T - c0] + f32((hi - T) * 0.25))
        for c in range(c0, c1 + 1):
            v = float(cover[c - c0])
            if v > float(f32(0.002)):
                a = math.floor(min(v, 1.0) * 255 + 0.5)
                if a >= 1:
                    out[r * S + c] = min(a, 255)
    return out

for line in sys.stdin:
    vals = [float(v) for v in line.split()]
    if vals:
        print(" ".join(map(str, fill(vals))))
