#!/usr/bin/env python3
"""Element boxes and paragraph heights against headless chromium.

compare_layout.py DOCS_DUMP geometry [N]: N generated text-free fixtures
(widths in px and %, auto margins, min and max widths, box-sizing, paddings,
borders, sibling margins, clear, floats, boxes beside floats, overflow
hidden, inline blocks, list items, absolute, fixed, relative and sticky
boxes) laid out at 320, 800 and 1280 px: every element box must be within
1 px of getBoundingClientRect.

compare_layout.py DOCS_DUMP text [N]: N paragraphs in Liberation Sans with
white-space modes, text-align, text-transform, nowrap ellipsis and links:
each paragraph's height within one line of chromium's, and in left-aligned
paragraphs every line starts at the same x.

compare_layout.py DOCS_DUMP tables [N]: N generated tables (no border
spacing, separate cell borders, colspan and rowspan, cell widths in px and
%, table widths auto, px and %, auto margins, nested in blocks centred by auto margins) of
fixed-size top-aligned inline blocks, laid out at 400, 800 and 1280 px:
every table and cell border box within 2 px of getBoundingClientRect.

compare_layout.py DOCS_DUMP auto-tables [N]: the same tables without the
cells' widths, whose columns come from content and spans alone.

compare_layout.py DOCS_DUMP explain-tables [N]: for the tables that differ,
the rules that make them differ (table_rules.py beside this script).

compare_layout.py DOCS_DUMP wide-content [N]: a few tables whose cells'
content is wider than the block they sit in, at 400 and 800 px: every
table and cell border box within 2 px.

Prints {"checked", "mismatches"} as JSON. Parents carry a border, so a
parent and its first child's margins never collapse (they do not here)."""
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile

WIDTHS = (320, 800, 1280)


def run(exe, requests):
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump(requests, f)
        path = f.name
    try:
        return json.loads(subprocess.run([exe, path], check=True, capture_output=True).stdout)
    finally:
        os.unlink(path)


# Every fixture is one iframe of the page's width; the outer page reads
# each element's rectangle in document order once everything has loaded.
PAGE = """<!doctype html><html><body style="margin:0">%s<pre id=o></pre><script>
window.onload = function () {
  var out = [], frames = document.getElementsByTagName('iframe');
  for (var i = 0; i < frames.length; i++) {
    var d = frames[i].contentDocument, all = d.getElementsByTagName('*'), rows = [];
    for (var k = 0; k < all.length; k++) {
      var r = all[k].getBoundingClientRect();
      rows.push([all[k].tagName.toLowerCase(), r.x, r.y, r.width, r.height]);
    }
    var lines = [];
    var ps = d.querySelectorAll('p.t');
    for (var k = 0; k < ps.length; k++) {
      var range = d.createRange(); range.selectNodeContents(ps[k]);
      var rects = range.getClientRects(), xs = [];
      for (var m = 0; m < rects.length; m++) xs.push([rects[m].x, rects[m].y, rects[m].height]);
      lines.push(xs);
    }
    out.push([rows, lines]);
  }
  document.getElementById('o').textContent = JSON.stringify(out);
};
</script></body></html>"""


def chromium(docs, width):
    tmp = tempfile.mkdtemp(prefix="docs-layout-")
    try:
        exe = shutil.which("chromium") or shutil.which("chromium-headless-shell") or "chromium"
        frames = "".join('<iframe style="display:block;border:0;width:%dpx;height:3000px" srcdoc="%s"></iframe>'
                         % (width, d.replace("&", "&amp;").replace('"', "&quot;")) for d in docs)
        page = os.path.join(tmp, "p.html")
        with open(page, "w", encoding="utf-8-sig") as f:
            f.write(PAGE % frames)
        out = subprocess.run(["timeout", "300", exe, "--headless", "--no-sandbox", "--disable-gpu",
                              "--hide-scrollbars", "--window-size=%d,900" % max(width, 400),
                              "--user-data-dir=" + os.path.join(tmp, "profile"), "--virtual-time-budget=20000",
                              "--dump-dom", "file://" + page], check=True, capture_output=True, text=True).stdout
        start = out.index('<pre id="o">') + len('<pre id="o">')
        text = out[start:out.index("</pre>", start)]
        text = text.replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", '"').replace("&amp;", "&")
        return json.loads(text)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def element_names(tree):
    """Names of our parse's elements in document order (ordinal 1 first)."""
    names, stack = [], [tree]
    while stack:
        n = stack.pop()
        if n[0] == 1:
            names.append(n[1])
        stack.extend(reversed(n[4]))
    return names


COLOURS = ["#c33", "#3c3", "#33c", "#cc3", "#3cc", "#c3c", "#888"]


def block_style(rng, parent_width_known):
    s = ["background:%s" % rng.choice(COLOURS)]
    r = rng.random()
    if r < 0.3:
        s.append("width:%dpx" % rng.randint(20, 180))
    elif r < 0.55:
        s.append("width:%d%%" % rng.randint(10, 80))
    if rng.random() < 0.3:
        s.append("margin-left:auto" if rng.random() < 0.5 else "margin:%dpx auto" % rng.randint(0, 20))
    else:
        s.append("margin:%dpx %dpx %dpx %dpx" % tuple(rng.randint(0, 20) for _ in range(4)))
    # The width stays within the room: an over-wide box is narrowed to it here.
    if rng.random() < 0.2:
        s.append("min-width:%dpx" % rng.randint(10, 120))
    if rng.random() < 0.2:
        s.append("max-width:%dpx" % rng.randint(30, 400) if rng.random() < 0.6 else "max-width:%d%%" % rng.randint(20, 90))
    if rng.random() < 0.4:
        s.append("padding:%dpx %dpx" % (rng.randint(0, 20), rng.randint(0, 20)))
    if rng.random() < 0.4:
        s.append("border:%dpx solid #000" % rng.randint(1, 8))
    if rng.random() < 0.3:
        s.append("box-sizing:border-box")
    s.append("height:%dpx" % rng.randint(5, 60))
    return s


def float_style(rng):
    s = ["float:%s" % rng.choice(["left", "right"]), "background:%s" % rng.choice(COLOURS),
         "width:%dpx" % rng.randint(20, 200), "height:%dpx" % rng.randint(10, 80)]
    if rng.random() < 0.4:
        s.append("margin:%dpx" % rng.randint(0, 10))
    return s


def child(rng, depth):
    r = rng.random()
    if r < 0.3:
        return '<div style="%s"></div>' % ";".join(block_style(rng, True))
    if r < 0.45:
        return '<div style="%s"></div>' % ";".join(float_style(rng))
    if r < 0.55:
        how = rng.choice(["clear:both", "clear:left", "clear:right", "overflow:hidden"])
        if how != "overflow:hidden":
            return '<div style="%s"></div>' % ";".join(block_style(rng, True) + [how])
        # Beside floats: an auto width and no side margins, which is where
        # narrowing the box to the band and CSS agree.
        s = ["background:%s" % rng.choice(COLOURS), "margin:%dpx 0" % rng.randint(0, 20),
             "height:%dpx" % rng.randint(5, 60), how]
        if rng.random() < 0.5:
            s.append("padding:%dpx; border:%dpx solid #000" % (rng.randint(0, 10), rng.randint(1, 5)))
        return '<div style="%s"></div>' % ";".join(s)
    if r < 0.62:
        items = "".join('<li style="margin:0;height:%dpx;background:%s"></li>' % (rng.randint(5, 30), rng.choice(COLOURS))
                        for _ in range(rng.randint(1, 3)))
        return '<ul style="margin:%dpx 0;padding-left:%dpx;border:1px solid #000">%s</ul>' % (
            rng.randint(0, 20), rng.randint(0, 40), items)
    if r < 0.72:
        pos = rng.choice(["absolute", "relative", "absolute", "fixed", "sticky"])
        inset = rng.choice(["top:%dpx;left:%dpx", "top:%dpx;right:%dpx", "left:%dpx;top:%dpx"]) % (
            rng.randint(0, 50), rng.randint(0, 50))
        if pos == "sticky":
            # Not yet stuck at the top of the unscrolled page.
            inset = "top:%dpx" % rng.randint(0, 8)
        return '<div style="position:%s;%s;width:%dpx;height:%dpx;background:%s"></div>' % (
            pos, inset, rng.randint(10, 150), rng.randint(5, 40), rng.choice(COLOURS))
    if r < 0.8 and depth < 2:
        inner = "".join(child(rng, depth + 1) for _ in range(rng.randint(1, 3)))
        pos = "position:relative;" if rng.random() < 0.5 else ""
        return '<div style="%sborder:1px solid #000;padding:%dpx;background:#eee">%s</div>' % (
            pos, rng.randint(0, 10), inner)
    if r < 0.9:
        return '<div style="overflow:hidden;border:1px solid #000;height:%dpx;background:#ddd">%s</div>' % (
            rng.randint(10, 50), '<div style="height:%dpx;background:#c33"></div>' % rng.randint(5, 100))
    return '<div style="border:2px solid #000;background:#ddd"><div style="height:%dpx;margin:%dpx 0;background:#3c3"></div>' \
           '<div style="height:%dpx;margin:%dpx 0;background:#33c"></div></div>' % (
               rng.randint(5, 30), rng.randint(0, 20), rng.randint(5, 30), rng.randint(0, 30))


def geometry_fixtures(n):
    rng = random.Random(2801)
    docs = []
    for _ in range(n):
        kids = "".join(child(rng, 0) for _ in range(rng.randint(2, 5)))
        docs.append('<html><head><style>html{overflow:hidden}</style></head><body style="margin:8px">'
                    # Positioned, so absolute boxes at the top level have the
                    # same containing block in both.
                    '<div style="position:relative;border:1px solid #000;background:#fff">%s</div></body></html>' % kids)
    return docs


def geometry(exe, n):
    docs = geometry_fixtures(n)
    checked, mismatches = 0, []
    trees = run(exe, [["markup", d] for d in docs])
    for width in WIDTHS:
        seen = chromium(docs, width)
        ours = run(exe, [["layout", d, "", width, 0, {"fonts": "fixed"}] for d in docs])
        for k, d in enumerate(docs):
            names = element_names(trees[k])
            rows = seen[k][0]
            if [r[0] for r in rows] != names:
                mismatches.append({"fixture": k, "width": width, "why": "element lists differ"})
                continue
            for ordinal, x, y, w, h in ours[k]["boxes"]:
                name, cx, cy, cw, ch = rows[ordinal - 1]
                checked += 1
                if abs(x - cx) > 1 or abs(y - cy) > 1 or abs(w - cw) > 1 or abs(h - ch) > 1:
                    mismatches.append({"fixture": k, "width": width, "element": ordinal, "name": name,
                                       "ours": [x, y, w, h], "chromium": [cx, cy, cw, ch], "doc": d})
    return {"checked": checked, "mismatches": mismatches}


def table_fixture(rng, cell_widths=True):
    rows = rng.randint(1, 5)
    cols = rng.randint(1, 5)
    pad = rng.randint(0, 6)
    border = rng.randint(0, 3)
    covered = set()
    body = []
    for r in range(rows):
        cells = []
        c = 0
        while c < cols:
            if (r, c) in covered:
                c += 1
                continue
            attrs, style = "", []
            span = 1
            if rng.random() < 0.15 and c + 1 < cols:
                span = rng.randint(2, cols - c)
                # A colspan must not run into a cell a rowspan still covers.
                while any((r, k) in covered for k in range(c, c + span)):
                    span -= 1
                if span > 1:
                    attrs += " colspan=%d" % span
            rspan = 1
            if rng.random() < 0.15 and r + 1 < rows:
                rspan = rng.randint(2, rows - r)
                attrs += " rowspan=%d" % rspan
            for dr in range(1, rspan):
                for k in range(c, c + span):
                    covered.add((r + dr, k))
            # Without cell widths the same random draws are made, so the
            # tables keep their shapes and contents.
            w = rng.random()
            if w < 0.2:
                px = rng.randint(20, 160)
                if cell_widths:
                    style.append("width:%dpx" % px)
            elif w < 0.3 and span == 1:
                pc = rng.choice([10, 20, 25, 30, 40])
                if cell_widths:
                    style.append("width:%d%%" % pc)
            blocks = "".join('<span style="display:inline-block;vertical-align:top;width:%dpx;height:%dpx;'
                             'background:%s"></span>' % (rng.randint(5, 120), rng.randint(20, 60), rng.choice(COLOURS))
                             for _ in range(rng.randint(0, 2)))
            tag = "th" if rng.random() < 0.1 else "td"
            cells.append('<%s%s style="%s">%s</%s>' % (tag, attrs, ";".join(style), blocks, tag))
            c += span
        body.append("<tr>%s</tr>" % "".join(cells))
    tstyle = ["border-spacing:0", "border:%dpx solid #000" % rng.randint(0, 3)]
    t = rng.random()
    if t < 0.25:
        tstyle.append("width:%dpx" % rng.randint(100, 600))
    elif t < 0.45:
        tstyle.append("width:%d%%" % rng.randint(30, 100))
    if rng.random() < 0.3:
        tstyle.append("margin:0 auto")
    table = '<table style="%s"><tbody>%s</tbody></table>' % (";".join(tstyle), "".join(body))
    css = "td,th{padding:%dpx;border:%dpx solid #444;text-align:left}" % (pad, border)
    if rng.random() < 0.3:
        table = '<div style="width:%dpx;margin:0 auto;border:1px solid #000">%s</div>' % (rng.randint(200, 390), table)
    return ('<html><head><style>html{overflow:hidden} body{margin:8px;line-height:18px} %s</style></head>'
            '<body>%s</body></html>' % (css, table))


def tables(exe, n, cell_widths=True):
    rng = random.Random(2816)
    return table_boxes(exe, [table_fixture(rng, cell_widths) for _ in range(n)], (400, 800, 1280))


# Tables whose cells hold blocks wider than the room: the table keeps the
# cells' minimums and runs past its container.
WIDE_CONTENT = [
    '<div style="width:200px"><table style="border-spacing:0"><tbody><tr><td style="padding:0">'
    '<div style="width:300px;height:10px"></div></td></tr></tbody></table></div>',
    '<div style="width:200px"><table style="border-spacing:0"><tbody><tr><td style="padding:0">'
    '<div style="width:150px;height:10px"></div></td><td style="padding:0">'
    '<div style="width:120px;height:10px"></div></td></tr></tbody></table></div>',
    '<div style="width:200px"><table style="border-spacing:0;border:2px solid #000"><tbody><tr>'
    '<td style="padding:5px;border:1px solid #000"><div style="width:300px;height:10px"></div></td>'
    '</tr></tbody></table></div>',
    '<div style="width:200px"><table style="border-spacing:0;width:100%"><tbody><tr><td style="padding:0">'
    '<div style="width:300px;height:10px"></div></td><td style="padding:0">'
    '<div style="width:20px;height:10px"></div></td></tr></tbody></table></div>',
    '<div style="width:200px"><table style="border-spacing:0;width:150px"><tbody><tr><td style="padding:0">'
    '<div style="width:100px;height:10px"></div></td><td style="padding:0">'
    '<div style="width:100px;height:10px"></div></td></tr></tbody></table></div>',
]


def wide_content(exe, n):
    docs = ['<html><head><style>html{overflow:hidden} body{margin:8px;line-height:18px}</style></head>'
            '<body>%s</body></html>' % d for d in WIDE_CONTENT[:n]]
    return table_boxes(exe, docs, (400, 800))


def table_boxes(exe, docs, widths):
    """Every table and cell border box of DOCS within 2 px of chromium's."""
    checked, mismatches = 0, []
    trees = run(exe, [["markup", d] for d in docs])
    for width in widths:
        seen = chromium(docs, width)
        ours = run(exe, [["layout", d, "", width, 0, {"fonts": "fixed"}] for d in docs])
        for k, d in enumerate(docs):
            names = element_names(trees[k])
            rows = seen[k][0]
            if [r[0] for r in rows] != names:
                mismatches.append({"fixture": k, "width": width, "why": "element lists differ"})
                continue
            for ordinal, x, y, w, h in ours[k]["boxes"]:
                name, cx, cy, cw, ch = rows[ordinal - 1]
                if name not in ("table", "td", "th"):
                    continue
                checked += 1
                if abs(x - cx) > 2 or abs(y - cy) > 2 or abs(w - cw) > 2 or abs(h - ch) > 2:
                    mismatches.append({"fixture": k, "width": width, "element": ordinal, "name": name,
                                       "ours": [x, y, w, h], "chromium": [cx, cy, cw, ch], "doc": d})
    return {"checked": checked, "mismatches": mismatches}


def explain_tables(exe, n):
    """Which of our table rules make the generated tables differ from chromium."""
    import table_rules
    rng = random.Random(2816)
    docs = [table_fixture(rng) for _ in range(n)]
    trees = run(exe, [["markup", d] for d in docs])
    every = frozenset(table_rules.BROWSER_RULES)
    boxes, differ, ours_vs_rules = 0, {}, 0
    off = {}  # (rules, fixture) -> boxes more than 2 px from chromium

    def far(a, b, tol):
        return sum(1 for p, q in zip(a, b) if any(abs(p[i] - q[i]) > tol for i in range(1, 5)))

    for width in (400, 800, 1280):
        seen = chromium(docs, width)
        ours = run(exe, [["layout", d, "", width, 0, {"fonts": "fixed"}] for d in docs])
        for k, d in enumerate(docs):
            names = element_names(trees[k])
            theirs = [r for r in seen[k][0] if r[0] in ("table", "td", "th")]
            mine = [[names[o - 1], x, y, w, h] for o, x, y, w, h in sorted(ours[k]["boxes"])
                    if names[o - 1] in ("table", "td", "th")]
            t = table_rules.parse(d)
            ours_vs_rules += far(mine, table_rules.lay_out(t, width), 1)
            boxes += len(mine)
            bad = far(mine, theirs, 2)
            if bad:
                differ[k] = differ.get(k, 0) + bad
            for rules in [every] + [every - {r} for r in every]:
                off[(rules, k)] = off.get((rules, k), 0) + far(table_rules.lay_out(t, width, rules), theirs, 2)
    by_rule, combinations, unexplained = {r: [] for r in sorted(every)}, {}, []
    for k in sorted(differ):
        needed = [r for r in sorted(every) if off[(every - {r}, k)] > off[(every, k)]]
        if off[(every, k)]:
            unexplained.append(k)
        for r in needed:
            by_rule[r].append(k)
        key = " + ".join(needed) or "-"
        combinations[key] = combinations.get(key, 0) + 1
    return {"checked": boxes, "mismatched_boxes": sum(differ.values()), "mismatched_tables": len(differ),
            "rules_differ_from_ours": ours_vs_rules, "tables_by_rule": by_rule, "combinations": combinations,
            "not_explained": unexplained, "rules": table_rules.BROWSER_RULES}


WORDS = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta", "iota", "kappa", "lambda",
         "mu", "nu", "xi", "omicron", "pi", "rho", "sigma", "tau", "upsilon", "phi", "chi", "psi", "omega"]


def text_fixtures(n):
    rng = random.Random(2810)
    docs = []
    for _ in range(n):
        words = [rng.choice(WORDS) for _ in range(rng.randint(3, 60))]
        if rng.random() < 0.3:
            i = rng.randrange(len(words))
            words[i] = '<a href="x">%s</a>' % words[i]
        style = ["margin:0", "font-size:%dpx" % rng.choice([12, 14, 15, 16, 18, 20]),
                 "width:%dpx" % rng.randint(120, 600)]
        ws = rng.choice(["normal", "normal", "nowrap", "pre-line"])
        style.append("white-space:%s" % ws)
        if ws == "nowrap" and rng.random() < 0.6:
            style += ["text-overflow:ellipsis", "overflow:hidden"]
        style.append("text-align:%s" % rng.choice(["left", "left", "center", "right"]))
        style.append("text-transform:%s" % rng.choice(["none", "none", "uppercase", "capitalize"]))
        sep = "\n" if ws == "pre-line" and rng.random() < 0.5 else " "
        docs.append('<html><head><style>html{overflow:hidden} body{font-family:"Liberation Sans";margin:8px}'
                    '</style></head><body><p class=t style="%s">%s</p></body></html>' % (";".join(style), sep.join(words)))
    return docs


def text(exe, n):
    docs = text_fixtures(n)
    checked, mismatches = 0, []
    width = 800
    seen = chromium(docs, width)
    ours = run(exe, [["layout", d, "", width, 0, {"fonts": "built-in"}] for d in docs])
    for k, d in enumerate(docs):
        lines = seen[k][1][0]
        line_h = max((r[2] for r in lines), default=18)
        p_ordinal = [r[0] for r in seen[k][0]].index("p") + 1
        p_rows = [seen[k][0][p_ordinal - 1]]
        p_box = [b for b in ours[k]["boxes"] if b[0] == p_ordinal]
        checked += 1
        if not p_rows or not p_box:
            mismatches.append({"fixture": k, "why": "no paragraph box"})
            continue
        if abs(p_box[0][4] - p_rows[0][4]) > line_h + 1:
            mismatches.append({"fixture": k, "ours": p_box[0][4], "chromium": p_rows[0][4], "doc": d})
        if "text-align:left" in d:
            xs = {}
            for it in ours[k]["items"]:
                if it["kind"] == 1:
                    xs.setdefault(it["y"], it["x"])
            if len(set(xs.values())) > 1:
                mismatches.append({"fixture": k, "why": "lines start at different x", "starts": xs, "doc": d})
    return {"checked": checked, "mismatches": mismatches}


def main():
    exe, mode = sys.argv[1], sys.argv[2]
    n = int(sys.argv[3]) if len(sys.argv) > 3 else {"geometry": 200, "tables": 150, "auto-tables": 150, "explain-tables": 150,
                                                    "wide-content": len(WIDE_CONTENT)}.get(mode, 100)
    modes = {"geometry": geometry, "tables": tables, "auto-tables": lambda e, k: tables(e, k, False), "text": text,
             "explain-tables": explain_tables, "wide-content": wide_content}
    print(json.dumps(modes[mode](exe, n)))


if __name__ == "__main__":
    main()
