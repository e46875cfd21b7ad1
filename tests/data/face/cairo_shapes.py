# Paints shapes white on black with cairo (antialiased, 64 x 64) and prints
# each pixel's coverage in thousandths, one shape per line.
# Shapes: rect x y w h | rrect x y w h r | rring x y w h r (1-px outline of a
# rounded rectangle) | line x0 y0 x1 y1 w | ring cx cy R t |
# poly evenodd x y ... | circle cx cy r | ellipse cx cy rx ry | seg x0 y0 x1 y1 w
import math, sys
import cairo

S = 64

def rounded(cr, x, y, w, h, r):
    cr.new_sub_path()
    cr.arc(x + w - r, y + r, r, -math.pi / 2, 0)
    cr.arc(x + w - r, y + h - r, r, 0, math.pi / 2)
    cr.arc(x + r, y + h - r, r, math.pi / 2, math.pi)
    cr.arc(x + r, y + r, r, math.pi, 1.5 * math.pi)
    cr.close_path()

for line in sys.stdin:
    f = line.split()
    if not f:
        continue
    surf = cairo.ImageSurface(cairo.FORMAT_ARGB32, S, S)
    cr = cairo.Context(surf)
    cr.set_source_rgba(1, 1, 1, 1)
    a = [float(v) for v in f[1:]]
    k = f[0]
    if k == "rect":
        cr.rectangle(*a)
        cr.fill()
    elif k == "rrect":
        rounded(cr, *a)
        cr.fill()
    elif k == "rring":
        x, y, w, h, r = a
        rounded(cr, x + 0.5, y + 0.5, w - 1, h - 1, max(r - 0.5, 0.01))
        cr.set_line_width(1)
        cr.stroke()
    elif k == "line":
        cr.set_line_cap(cairo.LINE_CAP_ROUND)
        cr.set_line_width(a[4])
        cr.move_to(a[0], a[1])
        cr.line_to(a[2], a[3])
        cr.stroke()
    elif k == "seg":
        cr.set_line_cap(cairo.LINE_CAP_BUTT if a[4] <= 2.5 else cairo.LINE_CAP_ROUND)
        cr.set_line_width(max(a[4], 1))
        cr.move_to(a[0], a[1])
        cr.line_to(a[2], a[3])
        cr.stroke()
    elif k == "ring":
        cx, cy, R, t = a
        ri = max(0, R - t)
        cr.set_line_width(R - ri)
        cr.arc(cx, cy, (R + ri) / 2, 0, 2 * math.pi)
        cr.stroke()
    elif k == "poly":
        cr.set_fill_rule(cairo.FILL_RULE_EVEN_ODD)
        cr.move_to(a[0], a[1])
        for i in range(2, len(a), 2):
            cr.line_to(a[i], a[i + 1])
        cr.close_path()
        cr.fill()
    elif k == "circle":
        cr.arc(a[0], a[1], a[2], 0, 2 * math.pi)
        cr.fill()
    elif k == "ellipse":
        cr.save()
        cr.translate(a[0], a[1])
        cr.scale(a[2], a[3])
        cr.arc(0, 0, 1, 0, 2 * math.pi)
        cr.restore()
        cr.fill()
    surf.flush()
    data = surf.get_data()
    stride = surf.get_stride()
    out = []
    for y in range(S):
        for x in range(S):
            out.append(round(data[y * stride + 4 * x + 3] * 1000 / 255))
    print(" ".join(map(str, out)))
