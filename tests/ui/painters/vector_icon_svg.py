"""Writes the 69 vector line icons as SVG and renders them with rsvg-convert.

stdin: lines "icon size side"; stdout: one line per request, the alpha of a
side x side image, the icon centred on (side // 2, side // 2), as hex.
White shapes on a transparent image. The drawings are transcribed here on
their own from the icon table, so a slip in either copy shows as a
difference in coverage: strokes are round-capped lines, one element per
segment (segments blend over each other, as the painter's do)."""
import math
import struct
import subprocess
import sys
import zlib

PI = 3.14159265358979


class Icon:
    def __init__(self, size, side):
        self.size = float(size)
        self.h = size * 0.5
        self.c = side // 2
        self.els = []

    def base(self, k, m):
        return max(k * self.size, m)

    # Points in units of h.
    def S(self, w, *pts):
        self.P(w, *[(x * self.h, y * self.h) for x, y in pts])

    # Points in pixels from the centre.
    def P(self, w, *pts):
        for (x0, y0), (x1, y1) in zip(pts, pts[1:]):
            self.els.append(
                '<line x1="%r" y1="%r" x2="%r" y2="%r" stroke="#fff" stroke-width="%r" stroke-linecap="round"/>'
                % (self.c + x0, self.c + y0, self.c + x1, self.c + y1, w))

    def ring(self, x, y, r, w, clip=None):
        extra = ' clip-path="url(#%s)"' % clip if clip else ""
        self.els.append('<circle cx="%r" cy="%r" r="%r" fill="none" stroke="#fff" stroke-width="%r"%s/>'
                        % (self.c + x, self.c + y, r, w, extra))

    def dot(self, x, y, r):
        self.els.append('<circle cx="%r" cy="%r" r="%r" fill="#fff"/>' % (self.c + x, self.c + y, r))

    def knob(self, x, y, r):
        self.dot(x, y, r)
        self.ring(x, y, r, 1.0)

    def curve(self, w, n, point):
        self.P(w, *[point(i) for i in range(n + 1)])

    # A rounded rectangle outline in absolute pixels: four sides, and the
    # corners as arcs of radius r - 0.5 kept inside their r x r squares.
    def outline(self, x, y, w, hh, r, lw):
        r = max(min(r, hh // 2, w // 2), 0)
        c = self.c
        seg = lambda a, b, cc, d: self.P(lw, (a - c, b - c), (cc - c, d - c))
        seg(x + r, y + 0.5, x + w - r, y + 0.5)
        seg(x + r, y + hh - 0.5, x + w - r, y + hh - 0.5)
        seg(x + 0.5, y + r, x + 0.5, y + hh - r)
        seg(x + w - 0.5, y + r, x + w - 0.5, y + hh - r)
        if r >= 1:
            for (ox, oy, sx, sy) in ((x + r, y + r, x, y), (x + w - r, y + r, x + w - r, y),
                                     (x + r, y + hh - r, x, y + hh - r), (x + w - r, y + hh - r, x + w - r, y + hh - r)):
                cid = "k%d" % len(self.els)
                self.els.append('<clipPath id="%s"><rect x="%d" y="%d" width="%d" height="%d"/></clipPath>'
                                % (cid, sx, sy, r, r))
                self.els.append('<circle cx="%r" cy="%r" r="%r" fill="none" stroke="#fff" stroke-width="%r" '
                                'clip-path="url(#%s)"/>' % (ox, oy, r - 0.5, lw, cid))

    def svg(self, side):
        return ('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">%s</svg>'
                % (side, side, side, side, "".join(self.els)))


def trunc(v):
    return int(v)


def lround(v):
    return int(math.floor(abs(v) + 0.5)) * (1 if v >= 0 else -1)


def draw(n, I):
    h, S, P, base = I.h, I.S, I.P, I.base
    cx = cy = I.c
    if n == 1:
        w = base(0.09, 1.6)
        S(w, (-0.7, -0.55), (-0.1, -0.2), (-0.7, 0.15))
        S(1.1 * w, (0.15, 0.35), (0.75, 0.35))
    elif n == 2:
        w = base(0.085, 1.5)
        S(w, (-0.4, -0.48), (-0.8, 0), (-0.4, 0.48))
        S(w, (0.16, -0.56), (-0.16, 0.56))
        S(w, (0.4, -0.48), (0.8, 0), (0.4, 0.48))
    elif n == 3:
        w = base(0.08, 1.4)
        I.ring(0, -0.5 * h, 0.8 * h, w)
        S(w, (-0.8, -0.5), (-0.8, 0.5))
        S(w, (0.8, -0.5), (0.8, 0.5))
        S(w, (-0.8, 0), (0, 0.24), (0.8, 0))
        S(w, (-0.8, 0.5), (0, 0.74), (0.8, 0.5))
        I.dot(0, -0.5 * h, 0.32 * h)
    elif n == 4:
        w = base(0.08, 1.4)
        I.ring(0, 0, 0.8 * h, w)
        S(w, (-0.8, 0), (0.8, 0))
        S(w, (0, -0.8), (0, 0.8))
        S(w, (0, -0.8), (-0.4, 0), (0, 0.8))
        S(w, (0, -0.8), (0.4, 0), (0, 0.8))
    elif n == 5:
        w = base(0.08, 1.4)
        S(w, (-0.8, -0.575), (0.8, -0.575), (0.8, 0.575), (-0.8, 0.575), (-0.8, -0.575), (0, 0.115))
        S(w, (0.8, -0.575), (0, 0.115))
        I.dot(0, 0.092 * h, base(0.09, 1.8))
    elif n == 6:
        w = base(0.085, 1.5)
        r0 = base(0.12, 2.2)
        for x in (-0.6, 0, 0.6):
            S(0.8 * w, (x, -0.7), (x, 0.7))
        I.knob(-0.6 * h, -0.28 * h, r0)
        I.knob(0, 0.35 * h, r0)
        I.knob(0.6 * h, -0.14 * h, r0)
    elif n == 7:
        w = base(0.08, 1.5)
        pts = []
        for k in range(8):
            c = k * PI / 4
            for r, a in ((0.64, c - 0.3), (0.88, c - 0.17), (0.88, c + 0.17), (0.64, c + 0.3)):
                pts.append((r * h * math.cos(a), r * h * math.sin(a)))
        P(w, pts[-1], *pts)
        I.ring(0, 0, 0.26 * h, w)
    elif n == 8:
        w = base(0.085, 1.5)
        S(w, (0, -0.85), (-0.7, 0.2), (0, 0.8), (0.65, 0.3), (0, -0.85))
        I.dot(0, 0.25 * h, 0.3 * h)
    elif n == 9:
        w = base(0.08, 1.4)
        S(w, (0, -0.64), (0.72, -0.28), (0, 0.08), (-0.72, -0.28), (0, -0.64))
        S(w, (-0.72, -0.28), (-0.72, 0.36))
        S(w, (0, 0.08), (0, 0.72))
        S(w, (0.72, -0.28), (0.72, 0.36))
        S(w, (-0.72, 0.36), (0, 0.72), (0.72, 0.36))
    elif n == 10:
        w = base(0.075, 1.3)
        I.outline(trunc(cx - 0.75 * h), trunc(cy - 0.6 * h), trunc(1.5 * h), trunc(1.2 * h), 2, w)
        S(w, (-0.75, -0.216), (0.75, -0.216))
        S(w, (-0.15, -0.6), (-0.15, 0.6))
        P(1.2 * w, (0.3 * h, -0.06 * h), (0.075 * h, 0.24 * h), (0.525 * h, 0.18 * h), (0.225 * h, 0.6 * h - 1))
    elif n == 11:
        w = base(0.07, 1.2)
        r0 = base(0.11, 2)
        S(w, (0, -0.75), (-0.75, 0))
        S(w, (0, -0.75), (0.75, 0))
        S(w, (0, 0.75), (-0.75, 0))
        S(w, (0, 0.75), (0.75, 0))
        S(0.8 * w, (-0.75, 0), (0.75, 0))
        for x, y in ((0, -0.75), (0, 0.75), (-0.75, 0), (0.75, 0)):
            I.knob(x * h, y * h, r0)
    elif n == 12:
        w = base(0.09, 1.6)
        I.ring(-0.2 * h, -0.2 * h, 0.45 * h, w)
        S(1.3 * w, (0.11815, 0.11815), (0.75, 0.75))
    elif n == 13:
        S(base(0.1, 1.8), (-0.39, -0.65), (0.65, 0), (-0.39, 0.65), (-0.39, -0.65))
    elif n == 14:
        s = trunc(1.1 * h)
        I.els.append('<rect x="%d" y="%d" width="%d" height="%d" rx="%d" fill="#fff"/>'
                     % (trunc(cx - 0.55 * h), trunc(cy - 0.55 * h), s, s, min(2, s // 2)))
    elif n == 15:
        w = base(0.09, 1.6)
        S(w, (-0.65, -0.65), (0.65, 0.65))
        S(w, (0.65, -0.65), (-0.65, 0.65))
    elif n == 16:
        S(base(0.1, 1.8), (-0.7, 0), (0.7, 0))
    elif n == 17:
        s = trunc(1.3 * h)
        I.outline(trunc(cx - 0.65 * h), trunc(cy - 0.65 * h), s, s, 2, base(0.08, 1.4))
    elif n in (18, 19, 20, 21):
        w = base(0.085, 1.5)
        tip, tail, b0, b1 = {18: ((0, -0.6), (0, 0.6), (-0.45, -0.15), (0.45, -0.15)),
                             19: ((0, 0.6), (0, -0.6), (-0.45, 0.15), (0.45, 0.15)),
                             20: ((-0.6, 0), (0.6, 0), (-0.15, -0.45), (-0.15, 0.45)),
                             21: ((0.6, 0), (-0.6, 0), (0.15, -0.45), (0.15, 0.45))}[n]
        S(w, tail, tip)
        S(w, b0, tip)
        S(w, b1, tip)
    elif n == 22:
        w = base(0.085, 1.5)
        S(w, (0.5, -0.5), (0.5, 0.2), (-0.6, 0.2))
        S(w, (-0.25, -0.15), (-0.6, 0.2))
        S(w, (-0.25, 0.55), (-0.6, 0.2))
    elif n == 23:
        w = base(0.08, 1.4)
        S(w, (-0.3, -0.3), (0.3, -0.3), (0.3, 0.3), (-0.3, 0.3), (-0.3, -0.3))
        for x, y in ((-0.3, -0.3), (0.3, -0.3), (-0.3, 0.3), (0.3, 0.3)):
            I.ring(x * h, y * h, 0.24 * h, w)
    elif n == 24:
        S(base(0.095, 1.7), (-0.6, 0), (-0.1, 0.5), (0.7, -0.5))
    elif n == 25:
        w = base(0.09, 1.6)
        S(w, (0, -0.8), (0, 0.8))
        S(w, (-0.8, 0), (0.8, 0))
        I.dot(0, 0, 0.24 * h)
    elif n == 26:
        I.dot(0, -0.32 * h, 0.38 * h)
        S(2.2, (-0.85, 0.7), (-0.425, 0.5), (0.425, 0.5), (0.85, 0.7))
    elif n == 27:
        w = base(0.09, 1.6)
        gx, gy = trunc(cx - 3), trunc(cy - 0.75 * h - 2)
        side = 2 * I.c + 8
        I.els.append('<clipPath id="gap"><path clip-rule="evenodd" d="M-8 -8H%d V%d H-8Z M%d %d h6 v6 h-6Z"/>'
                     '</clipPath>' % (side, side, gx, gy))
        I.ring(0, 0, 0.75 * h, w, clip="gap")
        P(1.1 * w, (0, -0.75 * h - 1), (0, -1))
    elif n == 28 or n == 30:
        w = base(0.085, 1.5)
        m = 1 if n == 28 else -1
        S(w, (0.6 * m, 0.4), (0.6 * m, -0.25), (0.1 * m, -0.5), (-0.65 * m, -0.5))
        S(w, (-0.3 * m, -0.85), (-0.65 * m, -0.5))
        S(w, (-0.3 * m, -0.15), (-0.65 * m, -0.5))
    elif n == 29:
        w = base(0.08, 1.4)
        S(w, (0.7, 0.35), (0.7, -0.25), (0.2, -0.45), (-0.75, -0.45))
        S(w, (-0.45, -0.75), (-0.75, -0.45))
        S(w, (-0.45, -0.15), (-0.75, -0.45))
        S(w, (0.15, -0.75), (-0.15, -0.45))
        S(w, (0.15, -0.15), (-0.15, -0.45))
    elif n == 31:
        w = base(0.085, 1.5)
        S(1.1 * w, (-0.55, -0.75), (-0.55, 0.8))
        S(w, (-0.55, -0.75), (0.6, -0.4125), (-0.55, 0), (-0.55, -0.75))
    elif n == 32:
        w = base(0.08, 1.4)
        S(w, (-0.9, -0.45), (0.9, -0.45))
        S(w, (-0.3, -0.7), (0.3, -0.7))
        S(w, (-0.75, -0.45), (-0.6, 0.7))
        S(w, (0.75, -0.45), (0.6, 0.7))
        S(w, (-0.6, 0.7), (0.6, 0.7))
        S(0.8 * w, (-0.2625, -0.25), (-0.1875, 0.55))
        S(0.8 * w, (0.2625, -0.25), (0.1875, 0.55))
    elif n == 33:
        w = base(0.08, 1.4)
        l, r = -0.65 * h - 1, 0.65 * h + 1
        P(w, (l, -0.5 * h), (r, -0.5 * h), (r, -0.15 * h), (l, -0.15 * h), (l, -0.5 * h))
        S(w, (-0.65, -0.15), (-0.65, 0.5), (0.65, 0.5), (0.65, -0.15))
        S(w, (-0.25, 0.1), (0.25, 0.1))
    elif n == 34:
        w = base(0.09, 1.6)
        r = 0.6 * h
        I.curve(w, 28, lambda i: (r * math.cos(i * 5.0265484 / 28 - 0.78539819),
                                  r * math.sin(i * 5.0265484 / 28 - 0.78539819)))
        th = 4.2411504
        T = (r * math.cos(th), r * math.sin(th))
        t = (-math.sin(th), math.cos(th))
        nn = (math.cos(th), math.sin(th))
        for sgn in (-1, 1):
            P(w, T, (T[0] - 0.42 * h * (0.8 * t[0] + sgn * 0.75 * nn[0]),
                     T[1] - 0.42 * h * (0.8 * t[1] + sgn * 0.75 * nn[1])))
    elif n == 35:
        w = base(0.09, 1.6)
        c = base(0.08, 2)
        I.outline(lround(cx - 0.67 * h), lround(cy - 0.41 * h), lround(h), lround(1.16 * h), lround(c), w)
        P(w, (-0.33 * h, -0.41 * h - w), (-0.33 * h, -0.75 * h + c))
        P(w, (-0.33 * h + c, -0.75 * h), (0.67 * h - c, -0.75 * h))
        P(w, (0.67 * h, -0.75 * h + c), (0.67 * h, 0.41 * h - c))
        P(w, (0.67 * h - c, 0.41 * h), (0.33 * h + w, 0.41 * h))
        P(w, (-0.33 * h, -0.75 * h + c), (-0.33 * h + c, -0.75 * h))
        P(w, (0.67 * h - c, -0.75 * h), (0.67 * h, -0.75 * h + c))
        P(w, (0.67 * h, 0.41 * h - c), (0.67 * h - c, 0.41 * h))
    elif n == 36:
        w = base(0.08, 1.4)
        I.dot(0, 0, 0.38 * h)
        for k in range(8):
            a = k * PI / 4
            P(w, (0.55 * h * math.cos(a), 0.55 * h * math.sin(a)), (0.85 * h * math.cos(a), 0.85 * h * math.sin(a)))
    elif n == 37:
        I.dot(0, 0, 0.7 * h)
    elif n == 38:
        w = base(0.08, 1.4)
        co, si = math.cos(0.7), math.sin(0.7)
        M = lambda u, v: ((co * u - si * v) * h, (si * u + co * v) * h)
        seg = lambda a, b, c, d: P(w, M(a, b), M(c, d))

        def arc(cu, cv, r, a0, a1):
            for i in range(10):
                ta = i * (a1 - a0) / 10 + a0
                tb = (i + 1) * (a1 - a0) / 10 + a0
                seg(math.cos(ta) * r + cu, math.sin(ta) * r + cv, math.cos(tb) * r + cu, math.sin(tb) * r + cv)
        seg(-0.3, -0.25, -0.3, 0.45)
        arc(0, 0.45, 0.3, PI, 0)
        seg(0.3, 0.45, 0.3, -0.55)
        arc(0.07, -0.55, 0.23, 0, -PI)
        seg(-0.16, -0.55, -0.16, 0.3)
        arc(0, 0.3, 0.16, PI, 0)
        seg(0.16, 0.3, 0.16, -0.3)
    elif n == 39:
        w = base(0.09, 1.6)
        S(w, (-0.62, 0), (0.62, 0))
        S(w, (0, -0.62), (0, 0.62))
    elif n == 40:
        S(base(0.1, 1.7), (-0.62, 0), (0.62, 0))
    elif n == 41:
        w = base(0.082, 1.4)
        S(w, (-0.72, -0.62), (0.72, -0.62))
        S(w, (-0.72, -0.62), (-0.16, 0.12))
        S(w, (0.72, -0.62), (0.16, 0.12))
        S(w, (-0.16, 0.12), (-0.16, 0.66))
        S(w, (0.16, 0.12), (0.16, 0.45))
        S(w, (-0.16, 0.66), (0.16, 0.45))
    elif n == 42:
        w = base(0.085, 1.5)
        S(w, (0, -0.75), (0, 0.18))
        S(w, (-0.3575, -0.22), (0, 0.18))
        S(w, (0.3575, -0.22), (0, 0.18))
        S(w, (-0.55, 0.5), (0.55, 0.5))
        S(w, (-0.55, 0.2), (-0.55, 0.5))
        S(w, (0.55, 0.2), (0.55, 0.5))
    elif n in (43, 44):
        w = base(0.09, 1.6)
        m = -1 if n == 43 else 1
        S(w, (0.6 * m, -0.6), (0.6 * m, 0.6))
        S(w, (-0.6 * m, -0.6), (0.21 * m, 0))
        S(w, (-0.6 * m, 0.6), (0.21 * m, 0))
    elif n == 45:
        w = base(0.075, 1.3)
        S(w, (-0.68, -0.68), (0.68, -0.68))
        S(w, (-0.68, 0.68), (0.68, 0.68))
        for x in (-0.68, 0, 0.68):
            S(w, (x, -0.68), (x, 0.68))
    elif n == 46:
        w = base(0.085, 1.5)
        I.ring(0.12 * h, 0, 0.5 * h, w)
        S(w, (-0.85, -0.275), (-0.28, -0.275))
        S(w, (-0.85, 0.275), (-0.28, 0.275))
    elif n in (47, 48):
        w = base(0.09, 1.5)
        m = 1 if n == 47 else -1
        S(w, (-0.5, -0.28 * m), (0, 0.28 * m))
        S(w, (0.5, -0.28 * m), (0, 0.28 * m))
    elif n == 49:
        w = base(0.08, 1.4)
        S(w, (-0.72, -0.38), (-0.28, -0.38), (-0.2, -0.58), (0.2, -0.58), (0.28, -0.38), (0.72, -0.38), (0.72, 0.52),
          (-0.72, 0.52), (-0.72, -0.38))
        I.ring(0, 0.09 * h, 0.26 * h, w)
    elif n == 50:
        w = base(0.085, 1.5)
        S(w, (0, -0.82), (0.92, 0.72), (-0.92, 0.72), (0, -0.82))
        S(1.1 * w, (0, -0.3), (0, 0.18))
        S(1.3 * w, (0, 0.42), (0, 0.46))
    elif n == 51:
        w = base(0.08, 1.4)
        a, t, b = 0.8 * h, 0.8 * h / 3, 0.576 * h
        for p, q in (((-a, -b), (-t, -a)), ((-a, a), (-t, b)), ((-t, -a), (t, -b)), ((-t, b), (t, a)),
                     ((t, -b), (a, -a)), ((t, a), (a, b)), ((-a, -b), (-a, a)), ((-t, -a), (-t, b)),
                     ((t, -b), (t, a)), ((a, -a), (a, b))):
            P(w, p, q)
    elif n == 52:
        w = base(0.09, 1.6)
        I.outline(lround(cx - 0.25 * h), lround(cy - 0.78 * h), lround(0.5 * h), lround(0.92 * h), lround(0.25 * h), w)
        I.curve(w, 12, lambda i: (0.5 * h * math.cos(i * PI / 12), -0.08 * h + 0.5 * h * math.sin(i * PI / 12)))
        S(w, (0, 0.42), (0, 0.74))
        S(w, (-0.32, 0.74), (0.32, 0.74))
    elif n == 53:
        w = base(0.09, 1.6)
        for y in (-0.45, 0, 0.45):
            S(w, (-0.62, y), (0.62, y))
    elif n == 54:
        w = base(0.09, 1.6)
        I.outline(lround(cx - 0.72 * h), lround(cy - 0.62 * h), lround(1.44 * h), lround(h), lround(0.32 * h), w)
        P(w, (-0.4032 * h, 0.38 * h - 0.5 * w), (-0.5472 * h, 0.72 * h), (-0.0288 * h, 0.38 * h - 0.5 * w))
    elif n == 55:
        w = base(0.1, 1.7)
        S(w, (0, 0.62), (0, -0.62))
        S(w, (-0.5, -0.12), (0, -0.62))
        S(w, (0.5, -0.12), (0, -0.62))
    elif n in (56, 57):
        w = base(0.08, 1.4)
        for s in (-1, 1):
            I.curve(w, 14, lambda i: (0.85 * h * (-1 + i / 7), s * 0.52 * h * (1 - (-1 + i / 7) ** 2)))
        I.ring(0, 0, 0.3 * h, w)
        I.dot(0, 0, 0.12 * h)
        if n == 57:
            S(w, (-0.75, 0.75), (0.75, -0.75))
    elif n == 58:
        w = base(0.08, 1.4)
        S(w, (-0.85, -0.7), (0.85, -0.7), (0.85, 0.38), (-0.85, 0.38), (-0.85, -0.7))
        S(w, (0, 0.38), (0, 0.68))
        S(w, (-0.42, 0.7), (0.42, 0.7))
    elif n == 59:
        S(base(0.08, 1.4), (-0.85, -0.62), (-0.26, -0.62), (-0.12, -0.36), (0.85, -0.36), (0.85, 0.66), (-0.85, 0.66),
          (-0.85, -0.62))
    elif n == 60:
        w = base(0.09, 1.5)
        S(w, (-0.28, -0.5), (0.28, 0))
        S(w, (-0.28, 0.5), (0.28, 0))
    elif n == 61:
        w = base(0.09, 1.6)
        S(w, (0.35, -0.75), (-0.55, 0.15))
        S(w, (0.75, -0.35), (-0.15, 0.55))
        S(w, (0.35, -0.75), (0.75, -0.35))
        S(w, (-0.55, 0.15), (-0.7, 0.7))
        S(w, (-0.15, 0.55), (-0.7, 0.7))
    elif n == 62:
        w = base(0.09, 1.6)
        S(w, (-0.5, 0), (0.5, -0.55))
        S(w, (-0.5, 0), (0.5, 0.55))
        for x, y in ((-0.5, 0), (0.5, -0.55), (0.5, 0.55)):
            I.dot(x * h, y * h, 0.2 * h)
    elif n == 63:
        r0 = base(0.065, 1.3)
        for y in (-0.5, 0, 0.5):
            I.dot(0, y * h, r0)
    elif n == 64:
        w = base(0.09, 1.6)
        S(w, (-0.72, -0.26), (-0.38, -0.26))
        S(w, (-0.72, 0.26), (-0.38, 0.26))
        S(w, (-0.72, -0.26), (-0.72, 0.26))
        S(w, (-0.38, -0.26), (0.02, -0.6))
        S(w, (-0.38, 0.26), (0.02, 0.6))
        S(w, (0.02, -0.6), (0.02, 0.6))
        for r in (0.32 * h, 0.62 * h):
            I.curve(w, 10, lambda i: (0.08 * h + r * math.cos(i * 1.6964601 / 10 - 0.84823006),
                                      r * math.sin(i * 1.6964601 / 10 - 0.84823006)))
    elif n == 65:
        w = base(0.08, 1.4)
        S(w, (-0.475, -0.3024), (-0.475, -0.88), (0.475, -0.88), (0.475, -0.3024))
        S(w, (-0.8, -0.3024), (0.8, -0.3024), (0.8, 0.4176))
        S(w, (-0.8, 0.4176), (0.8, 0.4176))
        S(w, (-0.8, 0.4176), (-0.8, -0.3024))
        S(w, (-0.475, 0.4176), (-0.475, 0.92), (0.475, 0.92), (0.475, 0.4176))
        S(0.85 * w, (-0.304, 0.608512), (0.304, 0.608512))
        S(0.85 * w, (-0.304, 0.759232), (0.171, 0.759232))
        I.dot(0.58 * h, -0.072 * h, base(0.055, 1.4))
    elif n == 66:
        w = base(0.08, 1.4)
        for y in (-0.52, 0, 0.52):
            S(w, (-0.775, y), (0, y - 0.26), (0.775, y), (0, y + 0.26), (-0.775, y))
    elif n == 67:
        w = base(0.08, 1.4)
        S(w, (-0.83, -0.57), (0.83, -0.57), (0.83, 0.57), (-0.83, 0.57), (-0.83, -0.57))
        S(1.7 * w, (-0.83, -0.2964), (0.83, -0.2964))
        S(0.85 * w, (-0.6308, -0.0228), (-0.2988, -0.0228), (-0.2988, 0.2736), (-0.6308, 0.2736), (-0.6308, -0.0228))
    elif n == 68:
        w = base(0.18, 2)
        I.curve(w, 12, lambda i: (0.42 * h + 1.02 * h * math.cos(PI - i * (PI / 2) / 12),
                                  -0.42 * h + 1.02 * h * math.sin(PI - i * (PI / 2) / 12)))
        I.dot(-0.54 * h, -0.5 * h, 0.27 * h)
        I.dot(0.5 * h, 0.54 * h, 0.27 * h)
    elif n == 69:
        w = base(0.08, 1.4)
        S(w, (-0.8, 0.8), (0.8, 0.8))
        for a, b, top in ((-0.576, -0.304, 0.12), (-0.136, 0.136, -0.28), (0.304, 0.576, -0.68)):
            S(w, (a, 0.8), (a, top), (b, top), (b, 0.8))


def png_alpha(data):
    """The alpha bytes of an 8-bit RGBA, non-interlaced PNG."""
    pos = 8
    width = height = 0
    idat = b""
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and colour == 6 and interlace == 0
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    raw = zlib.decompress(idat)
    stride = width * 4
    prev = bytearray(stride)
    out = bytearray()
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pr = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pr) & 255
        out += line[3::4]
        prev = line
    return bytes(out)


def main():
    for req in sys.stdin:
        if not req.strip():
            continue
        n, size, side = (int(v) for v in req.split())
        icon = Icon(size, side)
        draw(n, icon)
        png = subprocess.run(["rsvg-convert", "--format=png"], input=icon.svg(side).encode(),
                             stdout=subprocess.PIPE, check=True).stdout
        print(png_alpha(png).hex())


main()
