"""Paints the canvas icon set's box-unit geometry with cairo, as a reference.

stdin: lines "name size line_width"; stdout: one line per request, the alpha
of a (size + 8)-pixel square image (the box at (4, 4)) as hex. White icons
on a transparent surface, round caps and joins like the canvas defaults."""
import math
import sys

import cairo

PI = 3.14159265358979
SPEAKER = [(0.12, 0.38), (0.28, 0.38), (0.48, 0.2), (0.48, 0.8), (0.28, 0.62), (0.12, 0.62)]


def L(*pts):
    return [("line",) + p for p in pts]


ICONS = {
    "check": L((0.2, 0.5, 0.45, 0.75), (0.45, 0.75, 0.8, 0.25)),
    "chevron_right": L((0.35, 0.25, 0.65, 0.5), (0.65, 0.5, 0.35, 0.75)),
    "chevron_down": L((0.25, 0.35, 0.5, 0.65), (0.5, 0.65, 0.75, 0.35)),
    "cross": L((0.25, 0.25, 0.75, 0.75), (0.75, 0.25, 0.25, 0.75)),
    "search": [("circle", 0.45, 0.45, 0.25)] + L((0.65, 0.65, 0.85, 0.85)),
    "star": [("circle", 0.5, 0.5, 0.35), ("dot", 0.5, 0.5, 0.15)],
    "warning": L((0.5, 0.15, 0.15, 0.85), (0.15, 0.85, 0.85, 0.85), (0.85, 0.85, 0.5, 0.15), (0.5, 0.4, 0.5, 0.65))
    + [("dotlw", 0.5, 0.75, 0.75)],
    "graph": L((0.2, 0.8, 0.8, 0.8), (0.2, 0.8, 0.2, 0.2), (0.2, 0.7, 0.45, 0.45), (0.45, 0.45, 0.65, 0.55),
               (0.65, 0.55, 0.8, 0.3)),
    "play": [("poly", [(0.3, 0.2), (0.75, 0.5), (0.3, 0.8)])],
    "pause": [("box", 0.25, 0.2, 0.18, 0.6), ("box", 0.57, 0.2, 0.18, 0.6)],
    "database": [("ellipse", 0.5, 0.25, 0.35, 0.14)] + L((0.15, 0.25, 0.15, 0.75), (0.85, 0.25, 0.85, 0.75))
    + [("ellipse", 0.5, 0.5, 0.35, 0.14), ("ellipse", 0.5, 0.75, 0.35, 0.14)],
    "table": [("rect", 0.15, 0.15, 0.7, 0.7)] + L((0.15, 0.38, 0.85, 0.38), (0.48, 0.38, 0.48, 0.85),
                                                  (0.15, 0.62, 0.85, 0.62)),
    "view": L((0.15, 0.5, 0.5, 0.25), (0.5, 0.25, 0.85, 0.5), (0.85, 0.5, 0.5, 0.75), (0.5, 0.75, 0.15, 0.5))
    + [("dot", 0.5, 0.5, 0.14)],
    "key": [("circle", 0.35, 0.38, 0.2)] + L((0.48, 0.5, 0.82, 0.82), (0.7, 0.7, 0.8, 0.6), (0.58, 0.58, 0.68, 0.48)),
    "query": [("rect", 0.2, 0.15, 0.6, 0.7)] + L((0.32, 0.35, 0.68, 0.35), (0.32, 0.5, 0.68, 0.5),
                                                 (0.32, 0.65, 0.52, 0.65)),
    "server": [("rounded", 0.15, 0.2, 0.7, 0.25), ("rounded", 0.15, 0.55, 0.7, 0.25), ("dot", 0.75, 0.32, 0.05),
               ("dot", 0.75, 0.67, 0.05)],
    "refresh": [("circle", 0.5, 0.5, 0.28)] + L((0.65, 0.22, 0.8, 0.32), (0.75, 0.15, 0.8, 0.32)),
    "filter": [("poly", [(0.18, 0.25), (0.82, 0.25), (0.56, 0.55), (0.56, 0.82), (0.44, 0.76), (0.44, 0.55)])],
    "export": L((0.2, 0.6, 0.2, 0.8), (0.2, 0.8, 0.8, 0.8), (0.8, 0.8, 0.8, 0.6), (0.5, 0.65, 0.5, 0.2),
                (0.32, 0.35, 0.5, 0.2), (0.68, 0.35, 0.5, 0.2)),
    "import": L((0.2, 0.6, 0.2, 0.8), (0.2, 0.8, 0.8, 0.8), (0.8, 0.8, 0.8, 0.6), (0.5, 0.2, 0.5, 0.65),
                (0.32, 0.5, 0.5, 0.65), (0.68, 0.5, 0.5, 0.65)),
    "function": L((0.42, 0.2, 0.32, 0.8), (0.22, 0.45, 0.52, 0.45), (0.58, 0.45, 0.78, 0.75), (0.78, 0.45, 0.58, 0.75)),
    "model": [("rect", 0.15, 0.18, 0.32, 0.32), ("rect", 0.53, 0.5, 0.32, 0.32)] + L((0.47, 0.34, 0.53, 0.66)),
    "pointer": [("poly", [(0.3, 0.12), (0.3, 0.8), (0.45, 0.66), (0.56, 0.9), (0.67, 0.85), (0.56, 0.61), (0.76, 0.61)])],
    "pointers": [("poly", [(0.1, 0.08), (0.1, 0.58), (0.21, 0.48), (0.29, 0.66), (0.37, 0.62), (0.29, 0.45), (0.44, 0.45)]),
                 ("poly", [(0.48, 0.3), (0.48, 0.86), (0.6, 0.75), (0.69, 0.95), (0.78, 0.9), (0.69, 0.72), (0.86, 0.72)])],
    "eye": [("ellipse", 0.5, 0.5, 0.38, 0.22), ("dot", 0.5, 0.5, 0.1)],
    "speaker": [("poly", SPEAKER), ("arc", 0.48, 0.5, 0.16, -50, 50), ("arc", 0.48, 0.5, 0.32, -50, 50)],
    "speaker_off": [("poly", SPEAKER)] + L((0.62, 0.38, 0.86, 0.62), (0.86, 0.38, 0.62, 0.62)),
    "lock": [("rounded_fill", 0.24, 0.44, 0.52, 0.42), ("arc", 0.5, 0.36, 0.17, 180, 360)]
    + L((0.33, 0.36, 0.33, 0.45), (0.67, 0.36, 0.67, 0.45)),
    "fit": [("rounded", 0.1, 0.22, 0.8, 0.56)] + L((0.24, 0.38, 0.36, 0.5), (0.36, 0.5, 0.24, 0.62),
                                                   (0.76, 0.38, 0.64, 0.5), (0.64, 0.5, 0.76, 0.62)),
    "actual_size": [("rounded", 0.1, 0.22, 0.8, 0.56)] + L((0.3, 0.36, 0.36, 0.33), (0.36, 0.33, 0.36, 0.67),
                                                           (0.58, 0.36, 0.64, 0.33), (0.64, 0.33, 0.64, 0.67))
    + [("dot", 0.5, 0.42, 0.035), ("dot", 0.5, 0.58, 0.035)],
    "fullscreen": L((0.16, 0.36, 0.16, 0.16), (0.16, 0.16, 0.36, 0.16), (0.64, 0.16, 0.84, 0.16), (0.84, 0.16, 0.84, 0.36),
                    (0.84, 0.64, 0.84, 0.84), (0.84, 0.84, 0.64, 0.84), (0.36, 0.84, 0.16, 0.84), (0.16, 0.84, 0.16, 0.64)),
    "fullscreen_exit": L((0.16, 0.36, 0.36, 0.36), (0.36, 0.36, 0.36, 0.16), (0.64, 0.16, 0.64, 0.36),
                         (0.64, 0.36, 0.84, 0.36), (0.84, 0.64, 0.64, 0.64), (0.64, 0.64, 0.64, 0.84),
                         (0.36, 0.84, 0.36, 0.64), (0.36, 0.64, 0.16, 0.64)),
    "keyboard": [("rounded", 0.08, 0.28, 0.84, 0.46)]
    + [("box", c, r, 0.06, 0.06) for r in (0.37, 0.48) for c in (0.19, 0.33, 0.47, 0.61, 0.75)]
    + L((0.32, 0.63, 0.68, 0.63)),
    "power": [("arc", 0.5, 0.54, 0.3, -60, 240)] + L((0.5, 0.14, 0.5, 0.5)),
    "terminal": [("rect", 0.15, 0.15, 0.7, 0.7)] + L((0.28, 0.35, 0.45, 0.5), (0.45, 0.5, 0.28, 0.65),
                                                     (0.52, 0.65, 0.72, 0.65)),
    "monitor": [("rounded", 0.12, 0.18, 0.76, 0.5)] + L((0.5, 0.68, 0.5, 0.8), (0.32, 0.82, 0.68, 0.82)),
    "folder": [("rounded_fill", 0.15, 0.2, 0.35, 0.2), ("rounded_fill", 0.15, 0.3, 0.7, 0.5)],
    "fallback": [("dot", 0.5, 0.5, 0.3)],
}
for deg, name in ((270, "gauge"), (215, "gauge_slow"), (325, "gauge_fast")):
    a = deg * PI / 180
    ICONS[name] = [("arc", 0.5, 0.66, 0.36, 180, 360), ("line", 0.5, 0.66, 0.5 + 0.3 * math.cos(a), 0.66 + 0.3 * math.sin(a)),
                   ("dot", 0.5, 0.66, 0.06)]
ALIASES = {"arrow_right": "chevron_right", "arrow_down": "chevron_down", "close": "cross", "alert": "warning",
           "chart": "graph", "db": "database", "pk": "key", "sql": "query", "connect": "server", "routine": "function",
           "fx": "function", "er": "model", "console": "terminal"}


def rounded_path(cr, x, y, w, h, r):
    cr.new_sub_path()
    cr.arc(x + w - r, y + r, r, -PI / 2, 0)
    cr.arc(x + w - r, y + h - r, r, 0, PI / 2)
    cr.arc(x + r, y + h - r, r, PI / 2, PI)
    cr.arc(x + r, y + r, r, PI, 3 * PI / 2)
    cr.close_path()


def paint(name, s, lw):
    n = s + 8
    surf = cairo.ImageSurface(cairo.FORMAT_ARGB32, n, n)
    cr = cairo.Context(surf)
    cr.set_source_rgba(1, 1, 1, 1)
    cr.set_line_width(lw)
    cr.set_line_cap(cairo.LINE_CAP_ROUND)
    cr.set_line_join(cairo.LINE_JOIN_ROUND)
    ox = oy = 4.0
    P = lambda u, v: (ox + u * s, oy + v * s)
    for op in ICONS[ALIASES.get(name, name)]:
        k = op[0]
        if k == "line":
            cr.move_to(*P(op[1], op[2]))
            cr.line_to(*P(op[3], op[4]))
            cr.stroke()
        elif k == "circle":
            cr.arc(*P(op[1], op[2]), op[3] * s, 0, 2 * PI)
            cr.stroke()
        elif k in ("dot", "dotlw"):
            cr.arc(*P(op[1], op[2]), op[3] * (lw if k == "dotlw" else s), 0, 2 * PI)
            cr.fill()
        elif k == "ellipse":
            cr.save()
            cr.translate(*P(op[1], op[2]))
            cr.scale(op[3] * s, op[4] * s)
            cr.arc(0, 0, 1, 0, 2 * PI)
            cr.restore()
            cr.stroke()
        elif k == "poly":
            cr.move_to(*P(*op[1][0]))
            for p in op[1][1:]:
                cr.line_to(*P(*p))
            cr.close_path()
            cr.fill()
        elif k == "box":
            cr.rectangle(*P(op[1], op[2]), op[3] * s, op[4] * s)
            cr.fill()
        elif k == "rect":
            cr.rectangle(*P(op[1], op[2]), op[3] * s, op[4] * s)
            cr.stroke()
        elif k in ("rounded", "rounded_fill"):
            rounded_path(cr, *P(op[1], op[2]), op[3] * s, op[4] * s, 2)
            cr.fill() if k == "rounded_fill" else cr.stroke()
        elif k == "arc":
            cu, cv, r, a0, a1 = op[1:]
            for i in range(16):
                t0 = (a0 + i * (a1 - a0) * 0.0625) * PI / 180
                t1 = (a0 + (i + 1) * (a1 - a0) * 0.0625) * PI / 180
                cr.move_to(*P(cu + r * math.cos(t0), cv + r * math.sin(t0)))
                cr.line_to(*P(cu + r * math.cos(t1), cv + r * math.sin(t1)))
                cr.stroke()
    surf.flush()
    data = bytes(surf.get_data())
    stride = surf.get_stride()
    return bytes(data[y * stride + x * 4 + 3] for y in range(n) for x in range(n)).hex()


for line in sys.stdin:
    name, size, lw = line.split()
    print(paint(name, int(size), float(lw)))
