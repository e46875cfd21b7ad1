"""The benchmark's peer: the grid's and the tree's rectangles, lines, round
rectangles, circles and texts painted with cairo; prints the best time of
each in milliseconds."""
import math
import time

import cairo

PI = math.pi


def rgb(cr, c):
    cr.set_source_rgba(((c >> 16) & 255) / 255, ((c >> 8) & 255) / 255, (c & 255) / 255, ((c >> 24) & 255) / 255)


def rect(cr, x, y, w, h, c):
    rgb(cr, c)
    cr.rectangle(x, y, w, h)
    cr.fill()


def line(cr, x0, y0, x1, y1, c, w=1):
    rgb(cr, c)
    cr.set_line_width(w)
    cr.move_to(x0, y0)
    cr.line_to(x1, y1)
    cr.stroke()


def text(cr, s, x, y, c, size, bold=False):
    rgb(cr, c)
    cr.select_font_face("sans", cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_BOLD if bold else cairo.FONT_WEIGHT_NORMAL)
    cr.set_font_size(size)
    cr.move_to(x, y + size)
    cr.show_text(s)


def width(cr, s, size):
    cr.set_font_size(size)
    return math.ceil(cr.text_extents(s).x_advance)


def round_rect(cr, x, y, w, h, r, c, stroke=0):
    rgb(cr, c)
    cr.new_sub_path()
    cr.arc(x + w - r, y + r, r, -PI / 2, 0)
    cr.arc(x + w - r, y + h - r, r, 0, PI / 2)
    cr.arc(x + r, y + h - r, r, PI / 2, PI)
    cr.arc(x + r, y + r, r, PI, 3 * PI / 2)
    cr.close_path()
    if stroke:
        cr.set_line_width(stroke)
        cr.stroke()
    else:
        cr.fill()


def grid(cr):
    W, H = 1240, 1270
    rect(cr, 0, 0, W, H, 0xff0f172a)
    rgb(cr, 0xff334155)
    cr.rectangle(0, 0, W, H)
    cr.stroke()
    rect(cr, 0, 0, W, 42, 0xff1e293b)
    line(cr, 0, 42, W, 42, 0xff334155)
    text(cr, "#", 14, 13, 0xff94a3b8, 12, True)
    line(cr, 40, 0, 40, H - 26, 0xff334155)
    for i in range(10):
        cx = 40 + 120 * i
        text(cr, "column_%d" % i, cx + 8, 5, 0xfff8fafc, 12, True)
        text(cr, "VARCHAR(64)", cx + 8, 24, 0xff94a3b8, 10)
        line(cr, cx + 120, 0, cx + 120, H - 26, 0xff334155)
    for r in range(50):
        ry = 42 + 24 * r
        rect(cr, 1, ry, W - 2, 24, 0xff1e293b if r % 2 else 0xff0f172a)
        text(cr, str(r + 1), 8, ry + 5, 0xff94a3b8, 11)
        for i in range(10):
            s = "value %d" % (r * 10 + i)
            width(cr, s, 12)  # the fit measures before it draws
            text(cr, s, 40 + 120 * i + 8, ry + 5, 0xffcbd5e1, 12)
        line(cr, 0, ry + 24, W, ry + 24, 0xff334155)
    rect(cr, 0, H - 26, W, 26, 0xff1e293b)
    line(cr, 0, H - 26, W, H - 26, 0xff334155)
    text(cr, "|<   <   >   >|", 12, H - 21, 0xfff8fafc, 11, True)
    text(cr, "Showing 1 - 50 of 50 rows", 180, H - 21, 0xff94a3b8, 11)


def icon(cr, x, y, s, c):
    # A kind icon of about the canvas set's weight: an outline and two strokes.
    rgb(cr, c)
    cr.set_line_width(2)
    cr.rectangle(x + 0.15 * s, y + 0.15 * s, 0.7 * s, 0.7 * s)
    cr.stroke()
    line(cr, x + 0.15 * s, y + 0.38 * s, x + 0.85 * s, y + 0.38 * s, c, 2)
    line(cr, x + 0.48 * s, y + 0.38 * s, x + 0.48 * s, y + 0.85 * s, c, 2)


def tree(cr):
    W, H = 300, 4900
    rect(cr, 0, 0, W, H, 0xff0f172a)
    line(cr, W, 0, W, H, 0xff334155)
    round_rect(cr, 8, 8, W - 16, 28, 5, 0xff1e293b)
    round_rect(cr, 8, 8, W - 16, 28, 5, 0xff334155, 1)
    rgb(cr, 0xff64748b)
    cr.arc(14 + 0.45 * 14, 14 + 0.45 * 14, 0.25 * 14, 0, 2 * PI)
    cr.stroke()
    text(cr, "Search objects...", 34, 14, 0xff64748b, 12)
    for i in range(200):
        ry = 44 + 24 * i
        if i == 3:
            round_rect(cr, 4, ry, W - 8, 24, 4, 0xff1e3a8a)
        ix = 10 + (i % 4) * 16
        if i % 8 < 3:
            line(cr, ix + 0.35 * 14, ry + 5 + 0.25 * 14, ix + 0.65 * 14, ry + 5 + 0.5 * 14, 0xff94a3b8, 2)
            line(cr, ix + 0.65 * 14, ry + 5 + 0.5 * 14, ix + 0.35 * 14, ry + 5 + 0.75 * 14, 0xff94a3b8, 2)
        icon(cr, ix + 16, ry + 4, 16, 0xff60a5fa)
        label = "object_%d" % i
        width(cr, label, 12)
        text(cr, label, ix + 36, ry + 4, 0xffcbd5e1, 12)
        if i % 5 == 0:
            pw = width(cr, str(i), 10) + 12
            round_rect(cr, W - pw - 8, ry + 3, pw, 16, 4, 0xff1e293b)
            text(cr, str(i), W - pw - 2, ry + 4, 0xff94a3b8, 10)


def best(paint, w, h):
    surf = cairo.ImageSurface(cairo.FORMAT_ARGB32, w, h)
    b = 1e9
    for _ in range(40):
        cr = cairo.Context(surf)
        cr.set_line_cap(cairo.LINE_CAP_ROUND)
        cr.set_line_join(cairo.LINE_JOIN_ROUND)
        t = time.perf_counter()
        paint(cr)
        surf.flush()
        b = min(b, time.perf_counter() - t)
    return b * 1000


print("%.3f %.3f" % (best(grid, 1240, 1270), best(tree, 300, 4900)))
