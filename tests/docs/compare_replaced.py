#!/usr/bin/env python3
"""Replaced elements and transforms against headless chromium.

compare_replaced.py DOCS_DUMP images [N]: N fixtures of img elements with
natural sizes (PNG data URLs made here; docs_dump is told their sizes),
width and height attributes, CSS width, height, max-width and max-height,
in blocks wide enough for them, images without a natural size sized by CSS
width and aspect-ratio, and canvases and videos with their defaults,
attributes and aspect-ratio: each picture's width and height within 1 px
of getBoundingClientRect.

compare_replaced.py DOCS_DUMP transforms [N]: N boxes with random 2D
transform lists (translate, scale, rotate, skew, matrix) and transform
origins: the record's full matrix equals chromium's computed transform
(its typed, full-precision value) composed with the computed origin,
within 1e-3.

Prints {"checked", "mismatches"} as JSON."""
import base64
import json
import math
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compare_layout  # noqa: E402


def png(w, h):
    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + b"\x80\x40\x20" * w for _ in range(h))
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) + \
        chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


def image_fixture(rng, sizes):
    parts = []
    for _ in range(rng.randint(1, 4)):
        kind = rng.random()
        style = []
        attrs = ""
        room = rng.randint(50, 700)
        if kind < 0.6:
            # A picture wider than its line is fitted to the line here, and a
            # block never grows past its container, where a browser lets both
            # overflow: the widths drawn stay within a line of the page.
            while True:
                w, h = rng.randint(4, 700), rng.randint(4, 700)
                attrs, style = "", []
                width = height = None
                r = rng.random()
                if r < 0.2:
                    width = rng.randint(10, 500)
                    attrs += " width=%d" % width
                elif r < 0.3:
                    height = rng.randint(10, 400)
                    attrs += " height=%d" % height
                elif r < 0.4:
                    width, height = rng.randint(10, 500), rng.randint(10, 400)
                    attrs += " width=%d height=%d" % (width, height)
                r = rng.random()
                if r < 0.25:
                    width = rng.randint(10, 600)
                    style.append("width:%dpx" % width)
                elif r < 0.4:
                    height = rng.randint(10, 400)
                    style.append("height:%dpx" % height)
                elif r < 0.5:
                    width, height = rng.randint(10, 600), rng.randint(10, 400)
                    style.append("width:%dpx;height:%dpx" % (width, height))
                if rng.random() < 0.3:
                    style.append("max-width:%dpx" % rng.randint(10, 400))
                if rng.random() < 0.3:
                    style.append("max-height:%dpx" % rng.randint(10, 300))
                drawn = width if width is not None else (height * w / h if height is not None else w)
                if drawn <= 700:
                    break
            url = "data:image/png;base64," + base64.b64encode(png(w, h)).decode()
            sizes[url] = (w, h)
            room = max(room, int(drawn) + 10)
            el = '<img src="%s"%s style="%s">' % (url, attrs, ";".join(style))
        elif kind < 0.7:
            # No natural size: the CSS width and ratio decide.
            # Narrower, a browser's broken-picture sign would set the size.
            el = '<img src="missing-%d.png" style="width:%dpx;aspect-ratio:%d">' % (
                rng.randint(0, 1 << 30), rng.randint(100, 400), rng.randint(1, 4))
        else:
            tag = "canvas" if kind < 0.9 else "video"
            r = rng.random()
            if r < 0.3:
                attrs += " width=%d" % rng.randint(1, 500)
            if rng.random() < 0.3:
                attrs += " height=%d" % rng.randint(1, 400)
            if tag == "canvas" and rng.random() < 0.3 and "height" not in attrs:
                style.append("aspect-ratio:%d" % rng.randint(1, 4))
            el = '<%s%s style="%s"></%s>' % (tag, attrs, ";".join(style), tag)
        parts.append('<div style="width:%dpx;border:1px solid #000">%s</div>' % (room, el))
    return ('<html><head><style>html{overflow:hidden} body{margin:8px;line-height:18px}</style></head>'
            '<body>%s</body></html>' % "".join(parts))


def shown(doc, sizes):
    """The fixture with each data URL replaced by its picture's size."""
    for url, (w, h) in sizes.items():
        doc = doc.replace(url, "[%dx%d png]" % (w, h))
    return doc


def images(exe, n):
    rng = random.Random(9217)
    sizes = {}
    docs = [image_fixture(rng, sizes) for _ in range(n)]
    table = [[u, w, h] for u, (w, h) in sizes.items()]
    trees = compare_layout.run(exe, [["markup", d] for d in docs])
    seen = compare_layout.chromium(docs, 800)
    ours = compare_layout.run(exe, [["layout", d, "", 800, 0, {"fonts": "fixed", "image_sizes": table}]
                                    for d in docs])
    checked, mismatches = 0, []
    for k, d in enumerate(docs):
        names = compare_layout.element_names(trees[k])
        rows = seen[k][0]
        if [r[0] for r in rows] != names:
            mismatches.append({"fixture": k, "why": "element lists differ"})
            continue
        pictures = [it for it in ours[k]["items"] if it["kind"] in (3, 5, 7)]
        wanted = [i + 1 for i, r in enumerate(rows) if r[0] in ("img", "canvas", "video")]
        if [it["node"] for it in pictures] != wanted:
            mismatches.append({"fixture": k, "why": "pictures differ", "ours": [it["node"] for it in pictures],
                               "chromium": wanted})
            continue
        for it in pictures:
            name, cx, cy, cw, ch = rows[it["node"] - 1]
            checked += 1
            if abs(it["width"] - cw) > 1 or abs(it["height"] - ch) > 1:
                mismatches.append({"fixture": k, "element": it["node"], "name": name,
                                   "ours": [it["width"], it["height"]], "chromium": [cw, ch],
                                   "doc": shown(d, sizes)})
    return {"checked": checked, "mismatches": mismatches}


def number(rng, lo, hi):
    return "%.3f" % rng.uniform(lo, hi)


def transform_list(rng):
    fns = []
    while True:
        fns = []
        for _ in range(rng.randint(1, 4)):
            k = rng.randrange(9)
            if k == 0:
                fns.append("translate(%dpx, %dpx)" % (rng.randint(-80, 80), rng.randint(-80, 80)))
            elif k == 1:
                fns.append("translate%s(%dpx)" % (rng.choice("XY"), rng.randint(-80, 80)))
            elif k == 2:
                fns.append("scale(%s, %s)" % (number(rng, 0.3, 2.5), number(rng, 0.3, 2.5)))
            elif k == 3:
                fns.append("scale%s(%s)" % (rng.choice("XY"), number(rng, 0.3, 2.5)))
            elif k == 4:
                unit = rng.choice(["deg", "rad", "turn", "grad"])
                span = {"deg": 360, "rad": 6.28, "turn": 1, "grad": 400}[unit]
                fns.append("rotate(%s%s)" % (number(rng, -span, span), unit))
            elif k == 5:
                fns.append("skew(%sdeg, %sdeg)" % (number(rng, -50, 50), number(rng, -50, 50)))
            elif k == 6:
                fns.append("skew%s(%sdeg)" % (rng.choice("XY"), number(rng, -50, 50)))
            elif k == 7:
                fns.append("matrix(%s, %d, %d)" % (", ".join(number(rng, -2, 2) for _ in range(4)),
                                                   rng.randint(-50, 50), rng.randint(-50, 50)))
            else:
                fns.append("scale(%s)" % number(rng, 0.3, 2.5))
        if any(not f.startswith("translate") for f in fns):
            return " ".join(fns)


def origin(rng, w, h):
    r = rng.random()
    if r < 0.3:
        return ""
    if r < 0.6:
        return "transform-origin:%s %s;" % (rng.choice(["left", "center", "right"]), rng.choice(["top", "center", "bottom"]))
    if r < 0.8:
        return "transform-origin:%dpx %dpx;" % (rng.randint(-50, 150), rng.randint(-50, 150))
    return "transform-origin:%d%% %d%%;" % (rng.choice([0, 25, 50, 75, 100]), rng.choice([0, 25, 50, 75, 100]))


PAGE = """<!doctype html><html><body style="margin:0">%s<pre id=o></pre><script>
window.onload = function () {
  var out = [], frames = document.getElementsByTagName('iframe');
  for (var i = 0; i < frames.length; i++) {
    var d = frames[i].contentDocument, el = d.getElementById('t'), cs = d.defaultView.getComputedStyle(el);
    // The typed value keeps full precision; the serialised text keeps six digits.
    var m = el.computedStyleMap().get('transform').toMatrix(), rows = [];
    for (var r = 1; r <= 4; r++) for (var c = 1; c <= 4; c++) rows.push(m['m' + c + r]);
    out.push([rows, cs.transformOrigin, el.offsetLeft, el.offsetTop]);
  }
  document.getElementById('o').textContent = JSON.stringify(out);
};
</script></body></html>"""


def chromium_transforms(docs):
    tmp = tempfile.mkdtemp(prefix="docs-transform-")
    try:
        exe = shutil.which("chromium") or shutil.which("chromium-headless-shell") or "chromium"
        frames = "".join('<iframe style="display:block;border:0;width:800px;height:400px" srcdoc="%s"></iframe>'
                         % d.replace("&", "&amp;").replace('"', "&quot;") for d in docs)
        page = os.path.join(tmp, "p.html")
        with open(page, "w", encoding="utf-8-sig") as f:
            f.write(PAGE % frames)
        out = subprocess.run(["timeout", "300", exe, "--headless", "--no-sandbox", "--disable-gpu",
                              "--user-data-dir=" + os.path.join(tmp, "profile"), "--virtual-time-budget=20000",
                              "--dump-dom", "file://" + page], check=True, capture_output=True, text=True).stdout
        start = out.index('<pre id="o">') + len('<pre id="o">')
        text = out[start:out.index("</pre>", start)]
        return json.loads(text.replace("&quot;", '"').replace("&amp;", "&"))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def matrix_of(rows):
    """Sixteen values, rows first, as a 4 x 4 matrix."""
    return [rows[r * 4:r * 4 + 4] for r in range(4)]


def multiply(a, b):
    return [[sum(a[r][k] * b[k][c] for k in range(4)) for c in range(4)] for r in range(4)]


def translation(x, y):
    return [[1, 0, 0, x], [0, 1, 0, y], [0, 0, 1, 0], [0, 0, 0, 1]]


def transform_fixtures(n):
    rng = random.Random(3331)
    docs, lists = [], []
    for _ in range(n):
        w, h = rng.randint(5, 50) * 4, rng.randint(5, 40) * 4
        t = transform_list(rng)
        lists.append(t)
        docs.append('<html><body style="margin:0"><div style="margin-left:%dpx;margin-top:%dpx;border:0">'
                    '<div id=t style="width:%dpx;height:%dpx;background:#c33;transform:%s;%s"></div></div>'
                    '</body></html>' % (rng.randint(0, 300), rng.randint(0, 200), w, h, t, origin(rng, w, h)))
    return docs, lists


CONTROLS = [
    "<input type=checkbox><input type=checkbox checked><input type=radio checked disabled>",
    "<input type=time value='13:05'><input type=date value=2024-03-09><input type=datetime-local>",
    "<input type=password value=secret><input placeholder=hint size=12><input type=submit><input type=reset>",
    "<select><option>one<option selected label=Two>two</select><select style='appearance:none'><option>x</select>",
    "<progress></progress><progress value=2 max=4></progress>",
    "<meter min=0 max=1 low=0.3 high=0.7 optimum=0.8 value=0.9></meter>"
    "<meter min=0 max=1 low=0.3 high=0.7 optimum=0.8 value=0.5></meter>"
    "<meter min=0 max=1 low=0.3 high=0.7 optimum=0.8 value=0.1></meter>",
    "<textarea rows=2 cols=8>one two three four five six seven</textarea><button>Go</button>",
    "<audio controls src=a.ogg></audio><video src=m.mp4 title=film></video><img src=x.png width=30 alt=x>",
    "<p><svg width=20 height=10><rect width=20 height=10 fill=red /></svg><input type=checkbox "
    "style='accent-color:#123456' checked></p>",
]


def control_fixtures():
    """Pages of controls on a dark and on a light page, for comparing builds."""
    out = []
    for body in CONTROLS:
        out.append(("<html><body>%s</body></html>" % body, ""))
        out.append(("<html><body>%s</body></html>" % body, "body { background: white } input { margin: 2px }"))
    return out


def transforms(exe, n):
    docs, lists = transform_fixtures(n)
    seen = chromium_transforms(docs)
    ours = compare_layout.run(exe, [["layout", d, "", 800, 0, {"fonts": "fixed"}] for d in docs])
    checked, mismatches = 0, []
    for k, d in enumerate(docs):
        rows, origin_text, left, top = seen[k]
        ox, oy = [float(v.replace("px", "")) for v in origin_text.split()[:2]]
        ox += left
        oy += top
        m = matrix_of(rows)
        want = multiply(multiply(translation(ox, oy), m), translation(-ox, -oy))
        records = ours[k]["transforms"]
        checked += 1
        if len(records) != 1:
            mismatches.append({"fixture": k, "why": "%d records" % len(records), "transform": lists[k]})
            continue
        got = records[0][16]
        worst = max(abs(got[r * 4 + c] - want[r][c]) for r in range(4) for c in range(4))
        if worst > 1e-3 or not math.isfinite(worst):
            mismatches.append({"fixture": k, "transform": lists[k], "ours": got,
                               "chromium": [v for row in want for v in row], "off": worst})
    return {"checked": checked, "mismatches": mismatches}


def main():
    exe, mode = sys.argv[1], sys.argv[2]
    n = int(sys.argv[3]) if len(sys.argv) > 3 else {"images": 100, "transforms": 200}[mode]
    print(json.dumps({"images": images, "transforms": transforms}[mode](exe, n)))


if __name__ == "__main__":
    main()
