# A numpy port of the texture level rules: texel fetch, the sampler, mip
# halving, the 2x upscaler and the blit, for the renderer's tests.
#
# stdin: lines of commands, each answered by one output line:
#   img W H p0 p1 ...            (0xAARRGGBB as decimal; becomes the image)
#   sample wrap bilinear u v     -> the texel
#   half                         -> the next level's texels
#   chain                        -> the level count and the 1x1 texel
#   scale2x wrap                 -> the upscaled texels
#   blit TW TH x y w h shade bilinear  -> the target's pixels (0 = untouched)
import math
import sys

import numpy as np


class Img:
    def __init__(self, w, h, px):
        self.w, self.h = w, h
        self.px = np.array(px, dtype=np.uint64).reshape(h, w)

    def texel(self, c, r, wrap):
        c = c % self.w
        if wrap:
            r = r % self.h
        elif r < 0 or r >= self.h:
            return 0
        return int(self.px[r, c])

    def sample(self, u, v, wrap, bil):
        if not wrap and not (abs(v) < 1e9):
            return 0
        def tame(c, n):
            if abs(c) < 1e9:
                return c
            if not math.isfinite(c):
                return 0.0
            return math.fmod(c, n)
        u, v = tame(u, self.w), tame(v, self.h)
        if not bil:
            return self.texel(math.floor(u), math.floor(v), wrap)
        su, sv = u - 0.5, v - 0.5
        x0, y0 = math.floor(su), math.floor(sv)
        fx, fy = int((su - x0) * 256), int((sv - y0) * 256)
        c0 = x0 % self.w
        c1 = 0 if c0 + 1 == self.w else c0 + 1
        if wrap:
            r0 = y0 % self.h
            r1 = 0 if r0 + 1 == self.h else r0 + 1
        else:
            r0, r1 = y0, y0 + 1
        ts = [self.texel(c0, r0, False), self.texel(c1, r0, False),
              self.texel(c0, r1, False), self.texel(c1, r1, False)]
        ws = [(256 - fx) * (256 - fy), fx * (256 - fy), (256 - fx) * fy, fx * fy]
        ch = lambda t, s: (t >> s) & 0xFF
        if all((t >> 24) == 255 for t in ts):
            out = 0xFF000000
            for s in (16, 8, 0):
                out |= (sum(w * ch(t, s) for w, t in zip(ws, ts)) >> 16) << s
            return out
        ks = [w * (t >> 24) for w, t in zip(ws, ts)]
        K = sum(ks)
        if K == 0:
            return 0
        out = min(255, K >> 16) << 24
        for s in (16, 8, 0):
            out |= (sum(k * ch(t, s) for k, t in zip(ks, ts)) // K) << s
        return out

    def half(self):
        W, H = self.w, self.h
        w, h = max(1, W // 2), max(1, H // 2)
        out = []
        for y in range(h):
            r0, r1 = H * y // h, -(-(H * (y + 1)) // h)
            for x in range(w):
                c0, c1 = W * x // w, -(-(W * (x + 1)) // w)
                box = [int(self.px[r, c]) for r in range(r0, r1) for c in range(c0, c1)]
                alphas = [t >> 24 for t in box]
                seen = [t for t in box if t >> 24]
                if not seen:
                    out.append(0)
                    continue
                if len(box) == 4 and all(a == 255 for a in alphas):
                    a = 255
                else:
                    a = sum(alphas) // len(box)
                    box = seen
                val = a << 24
                for s in (16, 8, 0):
                    val |= (sum((t >> s) & 0xFF for t in box) // len(box)) << s
                out.append(val)
        return Img(w, h, out)


def similar(a, b):
    sa, sb = (a >> 24) >= 128, (b >> 24) >= 128
    if not sa and not sb:
        return True
    if sa != sb:
        return False
    dr = ((a >> 16) & 255) - ((b >> 16) & 255)
    dg = ((a >> 8) & 255) - ((b >> 8) & 255)
    db = (a & 255) - (b & 255)
    tdiv = lambda n: int(n / 1000) if n >= 0 else -int(-n / 1000)
    y = tdiv(299 * dr + 587 * dg + 114 * db)
    u = tdiv(500 * db - 169 * dr - 331 * dg)
    v = tdiv(500 * dr - 419 * dg - 81 * db)
    return not (abs(y) > 48 or abs(u) > 7 or abs(v) > 6)


def scale2x(img, wrap):
    W, H = img.w, img.h
    def at(x, y):
        if x < 0 or x >= W or y < 0 or y >= H:
            if not wrap:
                return 0
            x, y = x % W, y % H
        return int(img.px[y, x])
    out = [[0] * (2 * W) for _ in range(2 * H)]
    for y in range(H):
        for x in range(W):
            P, U, D, L, R = at(x, y), at(x, y - 1), at(x, y + 1), at(x - 1, y), at(x + 1, y)
            tl = tr = bl = br = P
            if not similar(U, D) and not similar(L, R):
                tl = U if similar(L, U) else P
                tr = R if similar(U, R) else P
                bl = L if similar(L, D) else P
                br = D if similar(R, D) else P
            out[2 * y][2 * x], out[2 * y][2 * x + 1] = tl, tr
            out[2 * y + 1][2 * x], out[2 * y + 1][2 * x + 1] = bl, br
    return Img(2 * W, 2 * H, [p for row in out for p in row])


def blit(img, TW, TH, x, y, w, h, shade, bil):
    s = shade / 255.0
    s = 0.0 if math.isnan(s) else min(1.0, max(0.0, s))
    px = [0] * (TW * TH)
    if w <= 0 or h <= 0 or math.ceil(x + w) < 0 or math.ceil(y + h) < 0 or \
            math.floor(x) > TW - 1 or math.floor(y) > TH - 1:
        return px
    c0, c1 = max(math.floor(x), 0), min(math.ceil(x + w), TW - 1)
    r0, r1 = max(math.floor(y), 0), min(math.ceil(y + h), TH - 1)
    for r in range(r0, r1 + 1):
        tv = (r + 0.5 - y) / h * img.h
        if not (0 <= tv < img.h):
            continue
        for c in range(c0, c1 + 1):
            tu = (c + 0.5 - x) / w * img.w
            if not (0 <= tu < img.w):
                continue
            t = img.sample(tu, tv, False, bil)
            if (t >> 24) < 128:
                continue
            px[r * TW + c] = (int(((t >> 16) & 255) * s) << 16) | (int(((t >> 8) & 255) * s) << 8) | \
                int((t & 255) * s) | 0xFF000000
    return px


img = None
out = []
for line in sys.stdin:
    f = line.split()
    if not f:
        continue
    if f[0] == "img":
        W, H = int(f[1]), int(f[2])
        img = Img(W, H, [int(v) for v in f[3:3 + W * H]])
    elif f[0] == "sample":
        out.append(str(img.sample(float(f[3]), float(f[4]), f[1] == "1", f[2] == "1")))
    elif f[0] == "half":
        out.append(" ".join(str(int(p)) for p in img.half().px.flatten()))
    elif f[0] == "chain":
        lv, n = img, 1
        while lv.w > 1 or lv.h > 1:
            lv, n = lv.half(), n + 1
        out.append("%d %d" % (n, int(lv.px[0, 0])))
    elif f[0] == "scale2x":
        out.append(" ".join(str(int(p)) for p in scale2x(img, f[1] == "1").px.flatten()))
    elif f[0] == "blit":
        a = [float(v) for v in f[1:9]]
        out.append(" ".join(str(p) for p in blit(img, int(a[0]), int(a[1]), a[2], a[3], a[4], a[5], a[6], f[8] == "1")))
print("\n".join(out))
