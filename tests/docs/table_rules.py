"""Table layout of compare_layout.py's generated tables, worked out again in
Python: by the engine's own rules, and with any of the rules below replaced
by what chromium does (learnt from small tables laid out in chromium).

compare_layout.py DOCS_DUMP explain-tables [N] uses it to name, for every
table that differs from chromium, the rules without which it would agree.
Only the generated tables are understood: cells of top-aligned inline blocks
that may wrap between blocks, no text, one border and padding for all cells.
"""
import re

# Each of these, when switched on, replaces one of our rules by chromium's.
BROWSER_RULES = {
    "fixed-cells": "a cell's fixed width is its preference (at least its min-content width) and does not raise "
                   "its minimum; ours raises the minimum to it and keeps the max-content width when wider",
    "fixed-columns": "in a column holding a fixed-width cell that cell's preference wins over wider content in "
                     "the column's other cells; ours takes the widest preference",
    "ranked-widths": "columns get their widths in ranked steps (every minimum, then percentage columns their "
                     "share, then fixed columns, then auto columns their preference), extra width going to auto "
                     "columns, else fixed, else percentage ones; ours raises percentage columns to their share "
                     "and then interpolates every column between minimum and preference alike, extra to auto "
                     "columns, else to all",
    "ranked-spans": "a spanning cell's minimum and preference go onto its columns by the same ranked steps; ours "
                    "grows the minimums in passes weighted by preference and the preferences in proportion",
    "fractions": "column widths keep their fractions; ours truncates each and leaves the pixels over unused",
}


def parse(doc):
    css = re.search(r"td,th\{padding:(\d+)px;border:(\d+)px", doc)
    wrap = re.search(r'<div style="width:(\d+)px;margin:0 auto;border:1px solid #000">', doc)
    ts = re.search(r'<table style="([^"]*)">', doc).group(1)
    tw = re.search(r"width:(\d+)(px|%)", ts)
    t = {"pad": int(css.group(1)), "border": int(css.group(2)), "wrap": int(wrap.group(1)) if wrap else None,
         "table_border": int(re.search(r"border:(\d+)px", ts).group(1)),
         "width": (int(tw.group(1)), tw.group(2)) if tw else None, "centred": "margin:0 auto" in ts, "rows": []}
    for tr in re.findall(r"<tr>(.*?)</tr>", doc):
        cells = []
        for _, attrs, style, inner in re.findall(r'<(td|th)([^>]*?) style="([^"]*)">(.*?)</\1>', tr):
            cs, rs = re.search(r"colspan=(\d+)", attrs), re.search(r"rowspan=(\d+)", attrs)
            w = re.search(r"width:(\d+)(px|%)", style)
            cells.append({"colspan": int(cs.group(1)) if cs else 1, "rowspan": int(rs.group(1)) if rs else 1,
                          "width": (int(w.group(1)), w.group(2)) if w else None,
                          "blocks": [(int(a), int(b)) for a, b in re.findall(r"width:(\d+)px;height:(\d+)px", inner)]})
        t["rows"].append(cells)
    return t


def content_height(blocks, room):
    """Blocks filled into lines of ROOM; each line as tall as its tallest."""
    h = line_w = line_h = 0
    for w, bh in blocks:
        if line_w and line_w + w > room:
            h, line_w, line_h = h + line_h, 0, 0
        line_w, line_h = line_w + w, max(line_h, bh)
    return h + line_h


def ranked_widths(cols, target, percent_base):
    """Chromium's widths for columns {min, max, fixed, pct} sharing TARGET."""
    pct = [max(c["min"], c["pct"] * percent_base) if c["pct"] > 0 else None for c in cols]
    steps = [[c["min"] for c in cols]]
    steps.append([pct[i] if pct[i] is not None else c["min"] for i, c in enumerate(cols)])
    steps.append([pct[i] if pct[i] is not None else (c["max"] if c["fixed"] else c["min"]) for i, c in enumerate(cols)])
    steps.append([pct[i] if pct[i] is not None else c["max"] for i, c in enumerate(cols)])
    if target <= sum(steps[0]):
        return steps[0]
    for lo, hi in zip(steps, steps[1:]):
        if target <= sum(hi):
            d = sum(hi) - sum(lo)
            f = (target - sum(lo)) / d if d else 0
            return [a + (b - a) * f for a, b in zip(lo, hi)]
    out, extra = steps[-1][:], target - sum(steps[-1])
    autos = [i for i, c in enumerate(cols) if c["pct"] <= 0 and not c["fixed"]]
    fixed = [i for i, c in enumerate(cols) if c["pct"] <= 0 and c["fixed"]]
    pcts = [i for i, c in enumerate(cols) if c["pct"] > 0]
    for group, weight in ((autos, lambda i: cols[i]["max"]), (autos, lambda i: 1), (fixed, lambda i: cols[i]["max"]),
                          (pcts, lambda i: cols[i]["pct"]), (list(range(len(cols))), lambda i: 1)):
        total = sum(weight(i) for i in group)
        if group and total > 0:
            for i in group:
                out[i] += extra * weight(i) / total
            break
    return out


def lay_out(t, page, rules=frozenset()):
    """[kind, x, y, width, height] of the table and then of every cell, in
    document order, at a page width of PAGE."""
    pb = 2 * t["pad"] + 2 * t["border"]
    tb = t["table_border"]
    room = t["wrap"] if t["wrap"] is not None else page - 16
    x0 = 8 + ((page - 18 - t["wrap"]) // 2 + 1 if t["wrap"] is not None else 0)
    W = room - 2 * tb

    occupied, grid, n = [], [], 1
    for row in t["rows"]:
        cursor, placed = 0, []
        for c in row:
            while cursor < len(occupied) and occupied[cursor] > 0:
                cursor += 1
            placed.append((cursor, c))
            occupied += [0] * max(0, cursor + c["colspan"] - len(occupied))
            for k in range(c["colspan"]):
                occupied[cursor + k] = c["rowspan"]
            cursor += c["colspan"]
        n = max(n, len(occupied), cursor)
        occupied = [max(0, o - 1) for o in occupied]
        grid.append(placed)

    pref, mn, fx, pct, fixed_cell = [0] * n, [0] * n, [0] * n, [0.0] * n, [False] * n
    spanning = []
    for placed in grid:
        for col, c in placed:
            span = min(c["colspan"], n - col)
            p = sum(w for w, _ in c["blocks"]) + pb
            m = max([w for w, _ in c["blocks"]] or [0]) + pb
            e = 0
            if c["width"] and c["width"][1] == "%":
                if span == 1 and 0 < c["width"][0] < 100:
                    pct[col] = max(pct[col], c["width"][0] / 100)
            elif c["width"]:
                e = c["width"][0] + pb
            if e >= 1:
                if "fixed-cells" in rules:
                    p = max(m, e)
                else:
                    m, p = max(m, e), max(p, e)
                if span == 1:
                    fx[col] = max(fx[col], e)
            if span > 1:
                spanning.append((col, span, p, m, e))
                continue
            if "fixed-columns" in rules and (e >= 1) != fixed_cell[col] and mn[col] + pref[col] > 0:
                # A fixed cell meeting auto ones: its preference wins, at
                # least every cell's minimum.
                pref[col] = max(p, mn[col]) if e >= 1 else max(pref[col], m)
            else:
                pref[col] = max(pref[col], p)
            fixed_cell[col] = fixed_cell[col] or e >= 1
            mn[col] = max(mn[col], m)

    def columns(r):
        return [dict(min=mn[k], max=pref[k], fixed=fx[k] > 0 or fixed_cell[k], pct=pct[k]) for k in r]

    for col, span, p, m, e in spanning:
        r = list(range(col, col + span))
        if "ranked-spans" in rules:
            for k, v in zip(r, ranked_widths(columns(r), m, m)):
                mn[k] = max(mn[k], v)
            for k, v in zip(r, ranked_widths(columns(r), p, p)):
                pref[k] = max(pref[k], v)
            continue
        smin, spref = sum(mn[k] for k in r), sum(pref[k] for k in r)

        def share(arr, need):
            total, given = sum(pref[k] for k in r), 0
            for k in r:
                add = need // span if total < 1 else need * pref[k] // total
                arr[k] += add
                given += add
            arr[col] += need - given

        if smin < max(m, e):
            need = max(m, e) - smin
            for _ in range(8):
                if need < 1:
                    break
                weight = sum(pref[k] for k in r if pref[k] > mn[k])
                if weight == 0:
                    break
                added = 0
                for k in r:
                    if pref[k] > mn[k]:
                        add = min(pref[k] - mn[k], pref[k] * need // weight)
                        mn[k] += add
                        added += add
                if added == 0:
                    for k in r:
                        if added < need and mn[k] < pref[k]:
                            mn[k] += 1
                            added += 1
                need -= added
            if need >= 1:
                share(mn, need)
        if spref < max(p, e):
            share(pref, max(p, e) - spref)

    cap_base = max(40, 3 * W // 4)
    for k in range(n):
        cap = fx[k] if fx[k] > cap_base else cap_base
        pref[k] = max(min(max(pref[k], mn[k]), cap), mn[k])
    spref, smin = sum(pref), sum(mn)
    if t["width"] is None:
        T = min(spref, W)
        p = sum(pct)
        rest = sum(pref[k] for k in range(n) if pct[k] <= 0)
        if p > 0:
            T = max(T, int(rest / (1 - p))) if p < 0.99 else max(T, W)
            for k in range(n):
                if pct[k] > 0:
                    T = max(T, int(pref[k] / pct[k]))
        # Capped at the room only down to the columns' minimums, as
        # browsers do: a narrower table would lay its cells over each other.
        T = max(min(T, W), smin)
    else:
        v, unit = t["width"]
        T = max(smin, (v if unit == "px" else int((W + 2 * tb) * v / 100 + 0.5)) - 2 * tb)
    T = max(T, 1)
    if "ranked-widths" not in rules:
        changed = False
        for k in range(n):
            q = int(T * pct[k])
            if pct[k] > 0 and 0 < q < T:
                changed = changed or pref[k] < q or mn[k] < q
                pref[k], mn[k], fx[k] = max(pref[k], q), max(mn[k], q), max(fx[k], q)
        if changed:
            pref = [max(a, b) for a, b in zip(pref, mn)]
            spref, smin = sum(pref), sum(mn)
    tx = x0 + tb + ((W - T) // 2 if T < W and t["centred"] else 0)

    div = (lambda a, b: a / b) if "fractions" in rules else (lambda a, b: a // b)
    if "ranked-widths" in rules:
        widths = ranked_widths(columns(range(n)), T, T)
        if "fractions" not in rules:
            widths = [int(w) for w in widths]
    elif T < spref or spref < 1:
        if T < smin or spref <= smin:
            widths = [div(T, n) if smin < 1 else div(T * mn[k], smin) for k in range(n)]
        else:
            widths = [mn[k] + div((pref[k] - mn[k]) * (T - smin), spref - smin) for k in range(n)]
    else:
        extra = T - spref
        autos = [k for k in range(n) if fx[k] == 0 and pct[k] <= 0]
        auto_pref = sum(pref[k] for k in autos)
        widths = [pref[k] + (div(extra * pref[k], spref) if auto_pref < 1 else
                             div(extra * pref[k], auto_pref) if k in autos else 0) for k in range(n)]
    left = [0]
    for w in widths:
        left.append(left[-1] + max(w, 0))
    left = [int(v + 0.5) for v in left]

    heights, cells, spans = [], [], []
    for r, placed in enumerate(grid):
        row_h = 0
        for col, c in placed:
            span = min(c["colspan"], n - col)
            cw = left[col + span] - left[col]
            h = content_height(c["blocks"], cw - pb) + pb
            end = min(len(grid), r + c["rowspan"])
            cells.append((r, end, tx + left[col], cw))
            if end - r > 1:
                spans.append((r, end, h))
            else:
                row_h = max(row_h, h)
        heights.append(row_h)
    begins = {a for a, _, _ in spans}
    for a, b, h in sorted(spans, key=lambda s: s[1] - s[0]):
        need = h - sum(heights[a:b])
        if need <= 0:
            continue
        starts = [k for k in range(a + 1, b) if k in begins]
        covered, given, last = sum(heights[a:b]), 0, b - 1
        for k in range(a, b):
            add = 0
            if starts:
                if k not in starts:
                    continue
                add, last = need // len(starts), k
            elif covered > 0:
                add = need * heights[k] // covered
            heights[k] += add
            given += add
        heights[last] += need - given
    tops = [8 + (1 if t["wrap"] is not None else 0) + tb]
    for h in heights:
        tops.append(tops[-1] + h)
    out = [["table", tx - tb, tops[0] - tb, T + 2 * tb, tops[-1] - tops[0] + 2 * tb]]
    out += [["td", x, tops[r], w, tops[end] - tops[r]] for r, end, x, w in cells]
    return out
