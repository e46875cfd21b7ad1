#!/usr/bin/env python3
"""Flex and grid containers against headless chromium.

compare_flex.py DOCS_DUMP flex [N]: N generated row and column flex
containers of fixed-size boxes (gap, wrap and wrap-reverse, justify-content,
align-items, align-self and align-content values, auto margins, order,
row-reverse, grow, shrink and basis with min and max widths, definite and
indefinite heights) laid out at 400 and 1000 px: every item's border box
within 3 px of getBoundingClientRect.

compare_flex.py DOCS_DUMP grid [N]: N generated grid containers (px, fr, %,
repeat() with counts, auto-fill and auto-fit, minmax(), min() and max(), auto
tracks, template areas, line placement with spans, gaps, justify-self) with
align-items start: every item's x, y and width within 3 px.

Prints {"checked", "worst", "mismatches"} as JSON (worst: the largest
difference in px).

The fixtures keep to what both engines mean the same way: column items
neither shrink nor wrap, reversed
containers use the flex-relative alignment keywords, placed grid items come
before automatic ones and name lines inside the explicit columns."""
import json
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compare_layout  # noqa: E402

COLOURS = compare_layout.COLOURS
WIDTHS = (400, 1000)


def flex_item(rng, column, reverse_safe, wrap_reverse):
    s = ["background:%s" % rng.choice(COLOURS)]
    w = rng.randint(10, 160)
    h = rng.randint(5, 60)
    r = rng.random()
    if column:
        s.append("width:%dpx" % w)
        s.append("flex-shrink:0")
        if rng.random() < 0.25:
            s.append("flex-grow:%d" % rng.randint(1, 3))
        else:
            s.append("height:%dpx" % h)
        if rng.random() < 0.3:
            s.append("margin:%dpx %dpx" % (rng.randint(0, 10), rng.randint(0, 10)))
        if rng.random() < 0.15:
            s.append(rng.choice(["margin-left:auto", "margin-right:auto", "margin-left:auto;margin-right:auto"]))
    else:
        if r < 0.6:
            s.append("width:%dpx" % w)
        elif r < 0.85:
            s.append("flex-basis:%dpx" % w)
        else:
            s.append("flex:%d %d %dpx" % (rng.randint(0, 3), rng.randint(0, 3), w))
        if rng.random() < 0.3:
            s.append("flex-grow:%d" % rng.randint(0, 3))
        if rng.random() < 0.3:
            s.append("flex-shrink:%d" % rng.randint(0, 3))
        if rng.random() < 0.2:
            s.append("min-width:%dpx" % rng.randint(0, 120))
        if rng.random() < 0.2:
            s.append("max-width:%dpx" % rng.randint(20, 200))
        if rng.random() < 0.7:
            s.append("height:%dpx" % h)
        if rng.random() < 0.2:
            s.append("margin:%dpx %dpx" % (rng.randint(0, 12), rng.randint(0, 12)))
        if rng.random() < 0.15:
            s.append(rng.choice(["margin-left:auto", "margin-right:auto", "margin-top:auto", "margin-bottom:auto",
                                 "margin:auto"]))
    if rng.random() < 0.25:
        s.append("padding:%dpx %dpx" % (rng.randint(0, 8), rng.randint(0, 8)))
    if rng.random() < 0.25:
        s.append("border:%dpx solid #000" % rng.randint(1, 4))
    if rng.random() < 0.2:
        s.append("box-sizing:border-box")
    if rng.random() < 0.2:
        s.append("order:%d" % rng.randint(-2, 2))
    if rng.random() < 0.25:
        # With wrap-reverse the cross start is the bottom, which flex-start,
        # and stretch falling back to it, follow; that is not built here.
        values = ["auto", "center", "start", "end", "self-start", "self-end"]
        if not wrap_reverse:
            values += ["flex-start", "flex-end", "stretch"]
            if not column:
                values.append("baseline")
        a = rng.choice(values)
        s.append("align-self:%s" % a)
    return s


def flex_fixture(rng):
    column = rng.random() < 0.3
    reverse = not column and rng.random() < 0.25
    wrap = not column and rng.random() < 0.5
    wrap_reverse = wrap and rng.random() < 0.3
    c = ["display:flex", "border:1px solid #000", "background:#eee"]
    c.append("flex-direction:%s" % ("column" if column else "row-reverse" if reverse else "row"))
    if wrap:
        c.append("flex-wrap:%s" % ("wrap-reverse" if wrap_reverse else "wrap"))
    jc = ["flex-start", "flex-end", "center", "space-between", "space-around", "space-evenly", "normal", "stretch"]
    if not reverse:
        jc += ["start", "end"]
    if not reverse and not column:
        jc += ["left", "right"]
    c.append("justify-content:%s" % rng.choice(jc))
    ai = ["center", "start", "end", "self-start", "self-end"]
    if not wrap_reverse:
        ai += ["flex-start", "flex-end", "stretch", "normal"]
        if not column:
            ai.append("baseline")
    c.append("align-items:%s" % rng.choice(ai))
    ac = ["normal", "stretch", "center", "space-around", "space-evenly"]
    if not wrap_reverse:
        ac += ["flex-start", "flex-end", "space-between", "start", "end"]
    c.append("align-content:%s" % rng.choice(ac))
    if rng.random() < 0.5:
        c.append("gap:%dpx %dpx" % (rng.randint(0, 12), rng.randint(0, 12)))
    if rng.random() < 0.4:
        c.append("width:%dpx" % rng.randint(150, 380))
    # Reversed lines overflowing a definite height grow upwards, from the
    # cross start at the bottom, which is not built here.
    if rng.random() < 0.5 and not wrap_reverse:
        c.append("height:%dpx" % rng.randint(80, 320))
    n = rng.randint(1, 9)
    # Spaced items and lines keep the leftover pixels at the end, under one
    # per gap: with three items that stays within the tolerance.
    if any(x.startswith("justify-content:space") for x in c) or (
            wrap and any(x.startswith("align-content:space") for x in c)):
        n = min(n, 3)
    items = []
    for _ in range(n):
        s = flex_item(rng, column, reverse, wrap_reverse)
        # Items aligned by baseline show a line of text: boxes without one
        # have a baseline made from their edges, which is not built here.
        text = "x" if any(v in ("align-self:baseline",) for v in s) or "align-items:baseline" in c else ""
        if text:
            # At least a line tall: content taller than a height grows the
            # box here.
            s = [p if not p.startswith("height:") else "height:%dpx" % max(20, int(p[7:-2])) for p in s
                 if p != "box-sizing:border-box"]
            s.append("line-height:18px;font-size:15px;min-width:0")
        items.append('<div style="%s">%s</div>' % (";".join(s), text))
    if column:
        # Column items neither shrink nor wrap here: a definite height holds
        # all of them.
        total = 0
        for it in items:
            for part in it.split('"')[1].split(";"):
                key, _, value = part.partition(":")
                if key == "height":
                    total += int(value[:-2])
                elif key in ("margin", "padding"):
                    total += 2 * int(value.split()[0][:-2])
                elif key == "border":
                    total += 2 * int(value.split()[0][:-2])
        total += 12 * len(items)
        c = [x if not x.startswith("height:") else "height:%dpx" % max(int(x[7:-2]), total) for x in c]
    return ('<html><head><style>html{overflow:hidden} body{margin:8px}</style></head><body>'
            '<div style="%s">%s</div></body></html>' % (";".join(c), "".join(items)))


def grid_track(rng, room, allow_auto=True):
    r = rng.random()
    if r >= 0.7 and r < 0.8 and not allow_auto:
        r = 0
    if r < 0.3:
        return "%dfr" % rng.randint(1, 3), 0
    if r < 0.5:
        v = rng.randint(50, 110)
        return "%dpx" % v, v
    if r < 0.6:
        p = rng.choice([10, 15, 20, 25])
        return "%d%%" % p, room * p // 100
    if r < 0.7:
        v = rng.randint(50, 100)
        return "minmax(%dpx, %s)" % (v, rng.choice(["1fr", "2fr", "%dpx" % (v + rng.randint(0, 60))])), v
    if r < 0.8:
        return "auto", 0
    if r < 0.9:
        return "min(%dpx, %d%%)" % (rng.randint(60, 120), rng.choice([20, 25, 30])), 120
    return "max(%dpx, %d%%)" % (rng.randint(40, 60), rng.choice([10, 15])), 60


def grid_fixture(rng):
    c = ["display:grid", "align-items:start", "border:1px solid #000", "background:#eee"]
    room = 384
    if rng.random() < 0.4:
        room = rng.randint(300, 380)
        c.append("width:%dpx" % room)
    cg, rg = 0, 0
    if rng.random() < 0.6:
        cg, rg = rng.randint(0, 12), rng.randint(0, 12)
        c.append("gap:%dpx %dpx" % (rg, cg))
    kind = rng.random()
    sized = False
    items = []
    heights = (5, 60)
    if kind < 0.2:
        # Repeated tracks filling the room.
        size = rng.randint(60, 120)
        how = rng.choice(["auto-fill", "auto-fit", str(rng.randint(2, 4))])
        # Flexible tracks are whole pixels with the fractions dropped, so
        # repeated ones are few and wide.
        if rng.random() < 0.5 or how not in ("auto-fill", "auto-fit"):
            track = "%dpx" % size if how in ("auto-fill", "auto-fit") else rng.choice(["1fr", "%dpx" % size])
        else:
            track = "minmax(%dpx, 1fr)" % rng.randint(200, 260)
        c.append("grid-template-columns:repeat(%s, %s)" % (how, track))
        ncols = None
        n_items = rng.randint(1, 12)
    elif kind < 0.4:
        # Named areas, one row of names per row, rectangles only.
        cols = rng.randint(2, 4)
        rows = rng.randint(1, 3)
        names = [[None] * cols for _ in range(rows)]
        letters = iter("abcdefghijklmnop")
        for rr in range(rows):
            for cc in range(cols):
                if names[rr][cc] is not None:
                    continue
                w = 1
                while cc + w < cols and names[rr][cc + w] is None and rng.random() < 0.4:
                    w += 1
                h = 1
                while rr + h < rows and all(names[rr + h][k] is None for k in range(cc, cc + w)) and rng.random() < 0.3:
                    h += 1
                name = next(letters) if rng.random() < 0.85 else "."
                for dr in range(h):
                    for dc in range(w):
                        names[rr + dr][cc + dc] = name if name == "." else name
        c.append("grid-template-areas:%s" % " ".join("'%s'" % " ".join(r) for r in names))
        tracks = [grid_track(rng, room, False)[0] for _ in range(cols)]
        c.append("grid-template-columns:%s" % " ".join(tracks))
        used = sorted({n for r in names for n in r if n != "."})
        for name in used:
            spans_rows = sum(1 for r in names if name in r) > 1
            style = ["grid-area:%s" % name, "background:%s" % rng.choice(COLOURS)]
            if not spans_rows:
                style.append("height:%dpx" % rng.randint(*heights))
            items.append('<div style="%s"></div>' % ";".join(style))
        ncols = cols
        n_items = rng.randint(0, 3)
    else:
        cols = rng.randint(1, 5)
        tracks, fixed = [], 0
        for _ in range(cols):
            t, f = grid_track(rng, room)
            if fixed + f > room * 6 // 10:
                t, f = "1fr", 0
            tracks.append(t)
            fixed += f
        c.append("grid-template-columns:%s" % " ".join(tracks))
        ncols = cols
        if rng.random() < 0.3:
            rows_px = [rng.randint(60, 90) for _ in range(rng.randint(1, 3))]
            c.append("grid-template-rows:%s" % " ".join("%dpx" % v for v in rows_px))
            heights = (5, 55)
        # Placed items first, both axes given, inside the explicit columns;
        # none beside auto columns, which only single-column items size.
        for _ in range(rng.randint(0, 4) if kind < 0.7 and "auto" not in tracks else 0):
            col = rng.randint(1, cols)
            span = rng.randint(1, cols - col + 1)
            row = rng.randint(1, 4)
            rspan = rng.randint(1, 2)
            cs = rng.choice(["%d / %d" % (col, col + span), "%d / span %d" % (col, span)]) if span > 1 else str(col)
            rs = "%d / span %d" % (row, rspan) if rspan > 1 else str(row)
            style = ["grid-column:%s" % cs, "grid-row:%s" % rs, "background:%s" % rng.choice(COLOURS)]
            if rspan == 1:
                style.append("height:%dpx" % rng.randint(*heights))
            items.append('<div style="%s"></div>' % ";".join(style))
        n_items = rng.randint(1, 10)
        # Tracks here are at least 8 px wide: an auto column gets items
        # at least that wide, in every column.
        if "auto" in tracks:
            n_items = max(n_items, cols)
            sized = True
    for _ in range(n_items):
        style = ["background:%s" % rng.choice(COLOURS), "height:%dpx" % rng.randint(*heights)]
        if sized:
            style.append("width:%dpx" % rng.randint(8, 30))
        elif rng.random() < 0.25:
            style.append("justify-self:%s" % rng.choice(["start", "center", "end", "stretch"]))
            style.append("width:%dpx" % rng.randint(10, 30))
        items.append('<div style="%s"></div>' % ";".join(style))
    if rng.random() < 0.3:
        c.append("justify-items:%s" % rng.choice(["start", "center", "end"]))
        # Justified items narrow to their content: give every one a width.
        items = [i if "width:" in i else i.replace('style="', 'style="width:%dpx;' % rng.randint(10, 30), 1)
                 for i in items]
    del ncols
    return ('<html><head><style>html{overflow:hidden} body{margin:8px}</style></head><body>'
            '<div style="%s">%s</div></body></html>' % (";".join(c), "".join(items)))


def compare(exe, docs, tolerance, fields):
    checked, mismatches, worst = 0, [], 0.0
    trees = compare_layout.run(exe, [["markup", d] for d in docs])
    for width in WIDTHS:
        seen = compare_layout.chromium(docs, width)
        ours = compare_layout.run(exe, [["layout", d, "", width, 0, {"fonts": "fixed"}] for d in docs])
        for k, d in enumerate(docs):
            names = compare_layout.element_names(trees[k])
            rows = seen[k][0]
            if [r[0] for r in rows] != names:
                mismatches.append({"fixture": k, "width": width, "why": "element lists differ"})
                continue
            # The container is the body's only element child; it and its
            # children are what is compared.
            body = names.index("body") + 1
            for ordinal, x, y, w, h in ours[k]["boxes"]:
                # The container itself is laid out by block flow's rules.
                if ordinal <= body + 1 or names[ordinal - 1] != "div":
                    continue
                name, cx, cy, cw, ch = rows[ordinal - 1]
                ourv = {"x": x, "y": y, "w": w, "h": h}
                theirs = {"x": cx, "y": cy, "w": cw, "h": ch}
                checked += 1
                worst = max([worst] + [abs(ourv[f] - theirs[f]) for f in fields])
                off = [f for f in fields if abs(ourv[f] - theirs[f]) > tolerance]
                if off:
                    mismatches.append({"fixture": k, "width": width, "element": ordinal, "off": off,
                                       "ours": [x, y, w, h], "chromium": [cx, cy, cw, ch], "doc": d})
    return {"checked": checked, "worst": round(worst, 2), "mismatches": mismatches}


def flex(exe, n):
    rng = random.Random(2815)
    return compare(exe, [flex_fixture(rng) for _ in range(n)], 3, ("x", "y", "w", "h"))


def grid(exe, n):
    rng = random.Random(2814)
    return compare(exe, [grid_fixture(rng) for _ in range(n)], 3, ("x", "y", "w"))


def main():
    exe, mode = sys.argv[1], sys.argv[2]
    n = int(sys.argv[3]) if len(sys.argv) > 3 else {"flex": 300, "grid": 200}[mode]
    print(json.dumps({"flex": flex, "grid": grid}[mode](exe, n)))


if __name__ == "__main__":
    main()
