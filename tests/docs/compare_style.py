#!/usr/bin/env python3
"""Computed style against headless chromium's getComputedStyle.

usage: compare_style.py DOCS_DUMP handlers|cascade|content [COUNT]
  handlers  a table of declarations per property family, each on its own
            element under a 20 px parent, read back field by field;
  cascade   COUNT generated documents (random selectors, specificities,
            !important, style attributes, presentational attributes, custom
            properties with var() fallbacks and the CSS-wide keywords) whose
            every element's color, background-color, margin-left, font-size
            and text-align must equal chromium's;
  content   ::before and ::after content with escapes and attr().
Prints one JSON object: {"checked": n, "mismatches": [...], "expected": [...]}.
The engine's own readings (the 64 px font-size cap, vw as 14 px and
percentages as 0 in box edges, rem as 15 px, a 2 px medium border and the
others in EXPECTED) are listed under "expected" and must differ from
chromium as stated."""
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile


def run(exe, requests):
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump(requests, f)
        path = f.name
    try:
        return json.loads(subprocess.run([exe, path], check=True, capture_output=True).stdout)
    finally:
        os.unlink(path)


# Each page answers PROBES: [[element id, pseudo or "", [properties]]...].
PAGE_END = """<pre id=o></pre><script>
var probes = %s, out = [];
for (var i = 0; i < probes.length; i++) {
  var e = document.getElementById(probes[i][0]);
  var cs = getComputedStyle(e, probes[i][1] || null);
  out.push(probes[i][2].map(function (p) { return cs.getPropertyValue(p); }));
}
document.getElementById('o').textContent = JSON.stringify(out);
</script></body></html>"""


def chromium(pages):
    """pages: [(markup without its closing tags, probes)] -> answers per page."""
    tmp = tempfile.mkdtemp(prefix="docs-style-")
    try:
        exe = shutil.which("chromium") or "chromium"
        results = []
        # One browser run per page keeps every page's document its own.
        for k, (markup, probes) in enumerate(pages):
            page = os.path.join(tmp, "p%d.html" % k)
            # With a byte-order mark: a file:// page's encoding is otherwise
            # guessed, and chromium at times reads UTF-8 as windows-1252.
            with open(page, "w", encoding="utf-8-sig") as f:
                f.write(markup + PAGE_END % json.dumps(probes))
            out = subprocess.run(["timeout", "120", exe, "--headless", "--no-sandbox", "--disable-gpu",
                                  "--window-size=800,600", "--user-data-dir=" + os.path.join(tmp, "profile"),
                                  "--dump-dom", "file://" + page], check=True, capture_output=True, text=True).stdout
            start = out.index('<pre id="o">') + len('<pre id="o">')
            text = out[start:out.index("</pre>", start)]
            text = text.replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", '"').replace("&amp;", "&")
            results.append(json.loads(text))
        return results
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


# --- value readers ---------------------------------------------------------

def argb(css):
    """rgb()/rgba() as chromium writes it -> 0xAARRGGBB."""
    m = re.match(r"rgba?\(([^)]*)\)", css.strip())
    if not m:
        return None
    parts = [p.strip() for p in re.split(r"[,\s/]+", m.group(1).strip()) if p.strip()]
    r, g, b = (int(round(float(x))) for x in parts[:3])
    a = int(round(float(parts[3]) * 255)) if len(parts) > 3 else 255
    return (a << 24) | (r << 16) | (g << 8) | b


def colours_in(css):
    return [argb(m) for m in re.findall(r"rgba?\([^)]*\)", css)]


def hexval(s):
    return int(s[1:], 16)


def px(css):
    m = re.match(r"^(-?[0-9.e+-]+)px$", css.strip())
    return float(m.group(1)) if m else None


def round_away(x):
    return int(x + 0.5) if x >= 0 else -int(-x + 0.5)


def near_px(ours, chrome):
    v = px(chrome)
    return v is not None and abs(ours - v) <= 0.5 + 1e-4


def length_equal(ours, chrome):
    """A [kind, value, offset] length against a computed length text."""
    kind, value, offset = ours
    if kind == 0:
        return chrome in ("auto", "none")
    if kind == 1:
        v = px(chrome)
        return v is not None and abs(value + offset - v) < 0.01
    if kind == 2:
        return chrome == "%g%%" % value
    return False


def align_code(css):
    css = css.replace("-webkit-", "").replace("-internal-", "")
    return {"center": 1, "right": 2, "end": 2, "justify": 3}.get(css, 0)


def colour_equal(ours_hex, chrome):
    c = argb(chrome)
    if c is None:
        return False
    o = hexval(ours_hex)
    if (o >> 24) != (c >> 24) and abs((o >> 24) - (c >> 24)) > 1:
        return False
    return (o & 0xFFFFFF) == (c & 0xFFFFFF)


# --- handlers --------------------------------------------------------------

DISPLAY = {"none": 0, "block": 1, "flow-root": 1, "contents": 1, "table-row-group": 1, "table-header-group": 1,
           "table-footer-group": 1, "inline": 2, "inline-block": 3, "list-item": 4, "table": 5,
           "inline-table": 5, "table-row": 6, "table-cell": 7, "flex": 8, "inline-flex": 8, "grid": 9,
           "inline-grid": 9}
POSITION = {"static": 0, "relative": 1, "absolute": 2, "fixed": 3, "sticky": 4}
SIDES = {"none": 0, "left": 1, "right": 2, "both": 3, "inline-start": 1, "inline-end": 2}
OVERFLOW = {"visible": 0, "hidden": 1, "clip": 1, "scroll": 2, "auto": 3}
FIT = {"fill": 0, "contain": 1, "cover": 2, "none": 3, "scale-down": 4}
WHITE = {"normal": 0, "pre": 1, "pre-wrap": 1, "break-spaces": 1, "nowrap": 2, "pre-line": 3}
TRANSFORM = {"none": 0, "uppercase": 1, "lowercase": 2, "capitalize": 3}
EDGE = ["top", "right", "bottom", "left"]


def check_display(s, c):
    return s["display"] == DISPLAY.get(c[0], -1) and s["display_inline"] == (1 if c[0] in ("inline-flex", "inline-grid") else 0)


def edge_check(field, prop):
    def check(s, c):
        return all(near_px(s[field][i], c[i]) for i in range(4))
    return [prop + "-" + e + ("-width" if prop == "border" else "") for e in EDGE], check


def size_check(field):
    return lambda s, c: length_equal(s[field], c[0])


def weight(s, c):
    return s["bold"] == (1 if float(c[0]) >= 600 else 0)


def line_height(s, c):
    if c[0] == "normal":
        return s["line_height"] == 0
    v = px(c[0])
    if v is None:
        return abs(s["line_height_factor"] - float(c[0])) < 1e-4
    return abs(s["line_height"] - v) <= 0.5 + 1e-4


def decoration(s, c):
    words = c[0].split()
    return s["underline"] == ("underline" in words) and s["line_through"] == ("line-through" in words)


def background(s, c):
    col = argb(c[0])
    if col is None or (col >> 24) == 0:
        return s["has_background"] == 0
    return s["has_background"] == 1 and colour_equal(s["background_color"], c[0])


def gradient(s, c):
    stops = colours_in(c[0])
    if "linear-gradient" not in c[0] or len(stops) < 2:
        return s["gradient_kind"] == 0
    return (s["gradient_kind"] == 1 and hexval(s["gradient_from"]) == stops[0] and
            hexval(s["gradient_to"]) == stops[-1])


def shadow(s, c):
    if c[0] == "none":
        return s["has_shadow"] == 0
    col = colours_in(c[0])
    nums = [float(x) for x in re.findall(r"(-?[0-9.]+)px", re.sub(r"rgba?\([^)]*\)", "", c[0]))]
    return (s["has_shadow"] == 1 and col and colour_equal(s["shadow_color"], re.findall(r"rgba?\([^)]*\)", c[0])[0]) and
            [s["shadow_x"], s["shadow_y"], s["shadow_blur"], s["shadow_spread"]] == [round_away(n) for n in nums[:4]])


def ratio(s, c):
    if c[0] == "auto":
        return s["aspect_ratio"] == 0
    parts = [float(x) for x in c[0].replace("auto", "").split("/")]
    want = parts[0] / parts[1] if len(parts) > 1 else parts[0]
    return abs(s["aspect_ratio"] - want) < 1e-4


def object_position(s, c):
    m = re.match(r"^(-?[0-9.]+)% (-?[0-9.]+)%$", c[0])
    return bool(m) and abs(s["object_position_x"] - float(m.group(1))) < 1e-3 and \
        abs(s["object_position_y"] - float(m.group(2))) < 1e-3


def zindex(s, c):
    if c[0] == "auto":
        return s["has_z_index"] == 0
    return s["has_z_index"] == 1 and s["z_index"] == int(c[0])


FAMILIES = {
    "display": (["display"], check_display,
                ["display: none", "display: block", "display: flow-root", "display: inline-block",
                 "display: list-item", "display: table", "display: inline-table", "display: table-row",
                 "display: table-cell", "display: flex", "display: inline-flex", "display: grid",
                 "display: inline-grid", "display: table-header-group", "display: contents", "display: inline"]),
    "position": (["position"], lambda s, c: s["position"] == POSITION[c[0]],
                 ["position: %s" % v for v in ("static", "relative", "absolute", "fixed", "sticky")]),
    "float": (["float"], lambda s, c: s["float_side"] == SIDES[c[0]],
              ["float: left", "float: right", "float: none", "float: inline-start"]),
    "clear": (["clear"], lambda s, c: s["clear"] == SIDES[c[0]],
              ["clear: left", "clear: right", "clear: both", "clear: none", "clear: inline-end"]),
    "overflow": (["overflow-x", "overflow-y"],
                 lambda s, c: [s["overflow_x"], s["overflow_y"]] == [OVERFLOW[c[0]], OVERFLOW[c[1]]],
                 ["overflow: hidden", "overflow: scroll", "overflow: auto", "overflow: hidden auto",
                  "overflow: scroll hidden", "overflow-x: clip", "overflow: visible"]),
    "width": (["width"], size_check("width"),
              ["width: 120px", "width: 10em", "width: 2rem", "width: 50%", "width: auto", "width: 12pt",
               "width: calc(10px + 2em)"]),
    "height": (["height"], size_check("height"), ["height: 3em", "height: 25%", "height: 7.5px"]),
    "min-width": (["min-width"], size_check("min_width"), ["min-width: 30px", "min-width: 1.5em"]),
    "max-width": (["max-width"], size_check("max_width"), ["max-width: none", "max-width: 40%", "max-width: 2in"]),
    "margin": edge_check("margin", "margin") + (["margin: 10px", "margin: 1em 2px", "margin: 1.5em 2rem 3pt",
                                                 "margin: 1px 2px 3px 4px", "margin: 0.25em", "margin: -7px 3mm",
                                                 "margin-left: 9pt", "margin-top: 2.4rem"],),
    "padding": edge_check("padding", "padding") + (["padding: 4px", "padding: 0.5em 1rem", "padding: 10pt 2px 1em",
                                                    "padding-right: 1.25em", "padding-bottom: 6pt"],),
    "border": edge_check("border_width", "border") + (["border: 3px solid red", "border: 0.2em solid",
                                                       "border-left: 6pt dashed blue", "border: 1rem solid",
                                                       "border-top: 2px solid; border-bottom: 6px double"],),
    "border-color": (["border-top-color"], lambda s, c: colour_equal(s["border_color"], c[0]),
                     ["border: 1px solid #336699", "border: 2px solid rgb(10, 20, 30)"]),
    "font-size": (["font-size"], lambda s, c: abs(s["font_size"] - px(c[0])) < 0.02,
                  ["font-size: 12px", "font-size: 1.5em", "font-size: 2rem", "font-size: 150%", "font-size: 10pt",
                   "font-size: small", "font-size: xx-small", "font-size: 40px",
                   "font-size: smaller"]),
    "font-weight": (["font-weight"], weight,
                    ["font-weight: bold", "font-weight: 600", "font-weight: 550", "font-weight: normal",
                     "font-weight: bolder", "font-weight: lighter", "font-weight: 900"]),
    "font-style": (["font-style"], lambda s, c: s["italic"] == (1 if c[0].startswith(("italic", "oblique")) else 0),
                   ["font-style: italic", "font-style: oblique", "font-style: normal"]),
    "line-height": (["line-height"], line_height,
                    ["line-height: 1.5", "line-height: 20px", "line-height: 150%", "line-height: normal",
                     "line-height: 2em", "font-size: 14px; line-height: 150%", "font-size: 10px; line-height: 3"]),
    "font": (["font-size", "font-weight", "font-style"],
             lambda s, c: abs(s["font_size"] - px(c[0])) < 0.02 and weight(s, c[1:]) and
             s["italic"] == (1 if c[2] == "italic" else 0),
             ["font: italic bold 12px/1.5 Georgia, serif", "font: 14px/20px monospace", "font: bold 18px Arial"]),
    "text-align": (["text-align"], lambda s, c: s["text_align"] == align_code(c[0]),
                   ["text-align: center", "text-align: right", "text-align: justify", "text-align: left",
                    "text-align: end", "text-align: start"]),
    "white-space": (["white-space"], lambda s, c: s["white_space"] == WHITE[c[0]],
                    ["white-space: %s" % v for v in ("pre", "pre-wrap", "nowrap", "pre-line", "break-spaces",
                                                     "normal")]),
    "text-transform": (["text-transform"], lambda s, c: s["text_transform"] == TRANSFORM[c[0]],
                       ["text-transform: %s" % v for v in ("uppercase", "lowercase", "capitalize", "none")]),
    "text-decoration": (["text-decoration-line"], decoration,
                        ["text-decoration: underline", "text-decoration: line-through",
                         "text-decoration: underline line-through", "text-decoration: none",
                         "text-decoration-line: underline", "text-decoration: underline red"]),
    "color": (["color"], lambda s, c: colour_equal(s["color"], c[0]),
              ["color: red", "color: #123456", "color: rgb(10, 200, 30)", "color: hsl(120, 50%, 50%)",
               "color: rgba(255, 0, 0, 0.5)", "color: currentcolor", "color: rebeccapurple"]),
    "background-color": (["background-color"], background,
                         ["background-color: #fff", "background-color: rgba(0, 0, 255, 0.5)",
                          "background-color: transparent", "background: navy", "background: url(a.png) #0a0b0c",
                          "background: none", "background-color: hsl(0, 100%, 25%)"]),
    "gradient": (["background-image"], gradient,
                 ["background: linear-gradient(to right, #ff0000, #0000ff)",
                  "background-image: linear-gradient(#fff 0%, #000 100%)",
                  "background-image: linear-gradient(45deg, red, lime, blue)"]),
    "opacity": (["opacity"], lambda s, c: abs(s["opacity"] - float(c[0])) < 1e-4,
                ["opacity: 0.5", "opacity: 50%", "opacity: 2", "opacity: 0", "opacity: .25",
                 "opacity: .5; opacity: abc"]),
    "z-index": (["z-index"], zindex, ["z-index: 5", "z-index: -3", "z-index: auto", "z-index: 0"]),
    "box-shadow": (["box-shadow"], shadow,
                   ["box-shadow: 0 2px 4px rgba(0, 0, 0, 0.3)", "box-shadow: 3px 4px red",
                    "box-shadow: 1px 2px 3px 4px #123456", "box-shadow: none",
                    "box-shadow: 1px 1px 2px blue, 5px 5px red"]),
    "aspect-ratio": (["aspect-ratio"], ratio, ["aspect-ratio: 16 / 9", "aspect-ratio: 0.5", "aspect-ratio: auto",
                                               "aspect-ratio: 2"]),
    "object-fit": (["object-fit"], lambda s, c: s["object_fit"] == FIT[c[0]],
                   ["object-fit: %s" % v for v in ("contain", "cover", "none", "scale-down", "fill")]),
    "object-position": (["object-position"], object_position,
                        ["object-position: left top", "object-position: right bottom", "object-position: 25% 75%",
                         "object-position: center", "object-position: top"]),
}

# The engine's own readings: (family, declaration, why it differs).
EXPECTED = [
    ("margin", "margin: 2vw", "vw counts 14 px in box edges"),
    ("padding", "padding: 1vh 10%", "vh counts 9 px and percentages 0 in box edges"),
    ("margin", "margin: 10% 5px", "percentages in margins are 0"),
    ("font-size", "font-size: 100px", "font sizes are capped at 64 px"),
    ("border", "border: medium solid", "a medium border is 2 px"),
    ("box-shadow", "box-shadow: 2px 3px", "a shadow without a colour is black at alpha 0x40"),
    ("box-shadow", "box-shadow: inset 0 0 4px red", "inset shadows are not drawn"),
    ("border", "border-left: 5pt dashed blue", "border widths round to the nearest pixel"),
    ("border", "border-width: 4px", "no border style is kept, so a width alone draws"),
    ("border", "border: 1rem solid; border-style: solid", "border-style without a width sets 1 px"),
    ("font-size", "font-size: x-large", "the size keywords are on a 15 px scale"),
    ("overflow", "overflow-y: auto", "overflow-x stays visible beside a scrolling overflow-y"),
]

# rem is 15 px whatever the root's font size: under a 20 px root it differs.
REM_EXPECTED = [("margin", "margin-left: 2rem", "rem is 15 px, not the root's size"),
                ("font-size", "font-size: 2rem", "rem is 15 px, not the root's size"),
                ("width", "width: 3rem", "rem is 15 px, not the root's size")]


def page_of(root_px, rows):
    return ('<!doctype html><html style="font-size: %dpx"><body>'
            '<div id=host style="display: none; font-size: 20px; color: rgb(1, 2, 3)">' % root_px +
            "".join('<div id=e%d style="%s"></div>' % (i, r[1]) for i, r in enumerate(rows)) + "</div>")


def handlers(exe):
    rows = []
    for family, (props, check, decls) in FAMILIES.items():
        rows += [(family, d, props, check, None) for d in decls]
    for family, d, why in EXPECTED:
        rows.append((family, d, FAMILIES[family][0], FAMILIES[family][1], why))
    rem_rows = [(family, d, FAMILIES[family][0], FAMILIES[family][1], why) for family, d, why in REM_EXPECTED]
    # The first page's root is 15 px, as the engine's rem is.
    pages = [page_of(15, rows), page_of(20, rem_rows)]
    groups = [rows, rem_rows]
    ours_req = []
    for page, group in zip(pages, groups):
        ours_req += [["style", page + "</body></html>", "", 800, False],
                     ["select", page, ["#e%d" % i for i in range(len(group))]]]
    ours = run(exe, ours_req)
    seen = chromium([(page, [["e%d" % i, "", r[2]] for i, r in enumerate(group)])
                     for page, group in zip(pages, groups)])
    mismatches, expected, checked = [], [], 0
    for k, group in enumerate(groups):
        styles, ordinals = ours[2 * k], ours[2 * k + 1]
        for i, (family, decl, props, check, why) in enumerate(group):
            style = styles["elements"][ordinals[i][0]]["style"]
            ok = check(style, seen[k][i])
            if why is None:
                checked += 1
                if not ok:
                    mismatches.append({"declaration": decl, "chromium": seen[k][i]})
            else:
                expected.append({"declaration": decl, "why": why, "chromium": seen[k][i]})
                if ok:
                    mismatches.append({"declaration": decl, "expected_to_differ": why})
    return {"checked": checked, "mismatches": mismatches, "expected": expected}


# --- cascade -----------------------------------------------------------------

TAGS = ["div", "span", "section", "em", "b", "article"]
CLASSES = ["c%d" % i for i in range(6)]
COLOURS = ["red", "#123456", "rgb(10, 200, 30)", "navy", "#abc", "teal", "rgb(250, 128, 114)", "olive"]
BACKGROUNDS = ["#fed", "rgb(1, 2, 3)", "maroon", "transparent", "rgba(0, 0, 255, 0.5)"]
MARGINS = ["3px", "12px", "0", "1.5rem", "9pt", "-4px", "20px"]
SIZES = ["10px", "12px", "18px", "24px", "0.8em", "1.2em", "90%", "110%", "1.5rem", "larger", "smaller"]
ALIGNS = ["left", "right", "center", "justify", "start", "end"]
# The keywords each property is given: initial is left out where the
# engine's initial values are its own theme's (colour, font size).
KEYWORDS = {"color": ["inherit", "unset", "revert"], "background-color": ["inherit", "initial", "unset", "revert"],
            "margin-left": ["inherit", "initial", "unset", "revert"], "font-size": ["inherit", "unset", "revert"],
            "text-align": ["inherit", "initial", "unset"]}
VALUES = {"color": COLOURS, "background-color": BACKGROUNDS, "margin-left": MARGINS, "font-size": SIZES,
          "text-align": ALIGNS}
# Custom properties hold one kind of value each, so a reference never meets
# a value its property cannot read.
CUSTOM = {"color": "--k", "background-color": "--g", "margin-left": "--m", "font-size": "--f", "text-align": "--t"}
PROPS = list(VALUES)
PRELUDE = ("html, body { color: rgb(200, 200, 200); background-color: rgb(18, 18, 18); font-size: 15px;"
           " margin: 0 } table { text-align: inherit; border-spacing: 0 }")


def value_for(rng, prop):
    r = rng.random()
    if r < 0.12:
        return rng.choice(KEYWORDS[prop])
    if r < 0.3:
        name = CUSTOM[prop] + str(rng.randint(0, 2))
        return "var(%s, %s)" % (name, rng.choice(VALUES[prop]))
    return rng.choice(VALUES[prop])


def declaration(rng):
    if rng.random() < 0.25:
        prop = rng.choice(PROPS)
        return "%s%d: %s" % (CUSTOM[prop], rng.randint(0, 2), rng.choice(VALUES[prop]))
    prop = rng.choice(PROPS)
    return "%s: %s%s" % (prop, value_for(rng, prop), " !important" if rng.random() < 0.15 else "")


def selector(rng, ids):
    def compound():
        out = rng.choice(TAGS + ["", "", "td", "table"]) if rng.random() < 0.6 else ""
        has_id = False
        for _ in range(rng.randint(0 if out else 1, 2)):
            k = rng.random()
            if k < 0.55:
                out += "." + rng.choice(CLASSES)
            elif k < 0.75 and not has_id:
                # The engine's compounds hold one id.
                out += "#" + rng.choice(ids)
                has_id = True
            elif k < 0.85:
                # Position pseudo-classes weigh nothing in the engine's
                # specificity, so they are left to the selector comparison.
                out += rng.choice(["[title]", "[lang=en]"])
            else:
                out += ":not(.%s)" % rng.choice(CLASSES)
        return out or "*"
    # Under body, so that html and body keep the prelude's values: their
    # parents' initial values are each engine's own.
    parts = ["body", " ", compound()]
    for _ in range(rng.randint(0, 2)):
        parts += [rng.choice([" ", " > "]), compound()]
    return "".join(parts)


def cascade_document(rng, serial):
    ids = ["d%d_%d" % (serial, i) for i in range(8)]
    out = ['<!doctype html><html><head><style>%s</style><style>' % PRELUDE]
    for _ in range(rng.randint(15, 30)):
        decls = "; ".join(declaration(rng) for _ in range(rng.randint(1, 4)))
        out.append("%s { %s }\n" % (selector(rng, ids), decls))
    out.append("</style></head><body>")
    count = [0]

    def attrs(tag, kids=""):
        a = ""
        if rng.random() < 0.6:
            a += ' class="%s"' % " ".join(rng.sample(CLASSES, rng.randint(1, 2)))
        if count[0] < len(ids) and rng.random() < 0.4:
            a += " id=%s" % ids[count[0]]
        if rng.random() < 0.25:
            a += ' style="%s"' % "; ".join(declaration(rng) for _ in range(rng.randint(1, 3)))
        if rng.random() < 0.2:
            a += rng.choice([" title=t", " lang=en", " lang=fr"])
        # An align attribute centres the tables inside instead of their
        # text, so it is given only where no table follows.
        if tag in ("div", "td") and "<table" not in kids and rng.random() < 0.2:
            a += " align=%s" % rng.choice(["center", "left", "right"])
        if tag in ("table", "td") and rng.random() < 0.3:
            a += " bgcolor=#%06x" % rng.randint(0, 0xFFFFFF)
        if tag in ("table", "td") and rng.random() < 0.3:
            a += " width=%s" % rng.choice(["100", "50%", "20px"])
        count[0] += 1
        return a

    def cell(depth):
        kids = "".join(element(depth + 2) for _ in range(rng.randint(0, 1)))
        return "<tr><td%s>t%s</td></tr>" % (attrs("td", kids), kids)

    def element(depth):
        if depth < 4 and rng.random() < 0.12:
            rows = "".join(cell(depth) for _ in range(rng.randint(1, 2)))
            return "<table%s><tbody>%s</tbody></table>" % (attrs("table"), rows)
        if rng.random() < 0.15:
            return "<p%s>p</p>" % attrs("p")
        tag = rng.choice(TAGS)
        kids = "".join(element(depth + 1) for _ in range(rng.randint(0, 3))) if depth < 4 else ""
        return "<%s%s>x%s</%s>" % (tag, attrs(tag, kids), kids, tag)

    for _ in range(rng.randint(3, 6)):
        out.append(element(0))
    return "".join(out)


CSS_PROPS = ["color", "background-color", "margin-left", "font-size", "text-align"]


def cascade_equal(prop, style, chrome):
    if prop == "color":
        return colour_equal(style["color"], chrome)
    if prop == "background-color":
        return background(style, [chrome])
    if prop == "margin-left":
        return near_px(style["margin"][3], chrome)
    if prop == "font-size":
        return abs(style["font_size"] - px(chrome)) < 0.02
    return style["text_align"] == align_code(chrome)


def cascade(exe, count):
    rng = random.Random(20261228)
    docs = [cascade_document(rng, k) for k in range(count)]
    # Both sides answer for every element in document order.
    ours = run(exe, [["style", d, "", 800, False] for d in docs])
    seen = chromium_all(docs)
    mismatches, checked = [], 0
    for k, doc in enumerate(docs):
        elements = ours[k]["elements"]
        if len(elements) != len(seen[k]):
            mismatches.append({"document": k, "elements": len(elements), "chromium": len(seen[k])})
            continue
        for i, values in enumerate(seen[k]):
            if values is None:
                continue  # head, style and the like: not rendered
            for prop, chrome in zip(CSS_PROPS, values):
                checked += 1
                if not cascade_equal(prop, elements[i]["style"], chrome):
                    mismatches.append({"document": k, "element": i, "property": prop, "chromium": chrome,
                                       "ours": elements[i]["style"][{"color": "color", "background-color":
                                                                     "background_color", "margin-left": "margin",
                                                                     "font-size": "font_size",
                                                                     "text-align": "text_align"}[prop]]})
    return {"checked": checked, "documents": len(docs), "mismatches": mismatches[:50],
            "mismatch_count": len(mismatches), "expected": []}


ALL_PAGE = """<!doctype html><html><body><pre id=o></pre><script>
var docs = %s, out = [];
var props = %s;
(async function () {
for (var i = 0; i < docs.length; i++) {
  var f = document.createElement('iframe');
  f.style.width = '800px';
  document.body.appendChild(f);
  f.contentDocument.open(); f.contentDocument.write(docs[i]); f.contentDocument.close();
  var w = f.contentWindow, d = f.contentDocument;
  var all = Array.prototype.slice.call(d.getElementsByTagName('*'));
  out.push(all.map(function (e) {
    var n = e.tagName.toLowerCase();
    if (n == 'head' || n == 'style' || n == 'title') return null;
    var cs = w.getComputedStyle(e);
    return props.map(function (p) { return cs.getPropertyValue(p); });
  }));
  f.remove();
}
document.getElementById('o').textContent = JSON.stringify(out);
})();
</script></body></html>"""


def chromium_all(docs):
    tmp = tempfile.mkdtemp(prefix="docs-style-")
    try:
        page = os.path.join(tmp, "page.html")
        with open(page, "w", encoding="utf-8-sig") as f:
            f.write(ALL_PAGE % (json.dumps(docs).replace("</", "<\\/"), json.dumps(CSS_PROPS)))
        exe = shutil.which("chromium") or "chromium"
        out = subprocess.run(["timeout", "240", exe, "--headless", "--no-sandbox", "--disable-gpu",
                              "--user-data-dir=" + os.path.join(tmp, "profile"),
                              "--dump-dom", "file://" + page], check=True, capture_output=True, text=True).stdout
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    start = out.index('<pre id="o">') + len('<pre id="o">')
    text = out[start:out.index("</pre>", start)]
    return json.loads(text.replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", '"').replace("&amp;", "&"))


# --- generated content ------------------------------------------------------

def css_string_decode(s):
    """chromium's serialisation of a content string (quoted, \\-escaped)."""
    out, i = "", 1
    while i < len(s) - 1:
        if s[i] == "\\":
            m = re.match(r"[0-9a-fA-F]{1,6}", s[i + 1:])
            if m:
                out += chr(int(m.group(0), 16))
                i += 1 + len(m.group(0))
                if i < len(s) - 1 and s[i] == " ":
                    i += 1
                continue
            out += s[i + 1]
            i += 2
            continue
        out += s[i]
        i += 1
    return out


def chromium_content(value, attributes):
    """The text a computed content value gives, None for no box."""
    if value in ("none", "normal", ""):
        return None
    out = ""
    for m in re.finditer(r'"(?:[^"\\]|\\.)*"|attr\(([^)]*)\)', value):
        if m.group(0).startswith('"'):
            out += css_string_decode(m.group(0))
        else:
            out += attributes.get(m.group(1).strip(), "")
    return out


PIECES = ["'a'", '"b c"', "'\\41 x'", "'\\1F600 y'", "'q\\'s'", '"\\"d\\""', "'\\\\'", "'\\e9t\\e9'",
          "attr(title)", "attr(data-x)", "''", "' '", "'\\4E2D\\6587'", "\"x\\A\""]


def content(exe):
    rng = random.Random(7)
    rows = []
    for i in range(120):
        attrs = {}
        if rng.random() < 0.7:
            attrs["title"] = rng.choice(["Hi", "a b", "\u00e9t\u00e9", ""])
        if rng.random() < 0.4:
            attrs["data-x"] = rng.choice(["7", "x&y"])
        r = rng.random()
        if r < 0.08:
            before = "none"
        elif r < 0.12:
            before = "normal"
        else:
            before = " ".join(rng.choice(PIECES) for _ in range(rng.randint(1, 4)))
        after = " ".join(rng.choice(PIECES) for _ in range(rng.randint(1, 3))) if rng.random() < 0.7 else None
        rows.append((attrs, before, after))
    # Attribute names in attr() are looked up exactly, chromium folds them.
    expected_rows = {len(rows)}
    rows.append(({"title": "Hi"}, "'a' attr(TITLE)", None))
    css = []
    markup = "<!doctype html><html><head><style>"
    for i, (attrs, before, after) in enumerate(rows):
        css.append("#e%d::before { content: %s }" % (i, before))
        if after:
            css.append("#e%d::after { content: %s; color: red }" % (i, after))
        else:
            css.append("#e%d::after { color: red }" % i)
    markup += "\n".join(css) + "</style></head><body>"

    def esc(v):
        return v.replace("&", "&amp;").replace('"', "&quot;")
    for i, (attrs, _, _) in enumerate(rows):
        markup += "<div id=e%d%s>x</div>" % (i, "".join(' %s="%s"' % (k, esc(v)) for k, v in attrs.items()))
    probes = []
    for i in range(len(rows)):
        probes += [["e%d" % i, "::before", ["content"]], ["e%d" % i, "::after", ["content"]]]
    ours, ordinals = run(exe, [["style", markup + "</body></html>", "", 800, False],
                               ["select", markup, ["#e%d" % i for i in range(len(rows))]]])
    seen = chromium([(markup, probes)])[0]
    mismatches, expected, checked = [], [], 0
    for i, (attrs, before, after) in enumerate(rows):
        element = ours["elements"][ordinals[i][0]]
        for k, which in enumerate(("before", "after")):
            want = chromium_content(seen[2 * i + k][0], attrs)
            got = element[which]["content_text"] if element[which] else None
            if i in expected_rows and k == 0:
                expected.append({"css": before, "why": "attr() names are matched exactly", "chromium": want,
                                 "ours": got})
                if want == got:
                    mismatches.append({"css": before, "expected_to_differ": True})
                continue
            checked += 1
            if want != got:
                mismatches.append({"element": i, "pseudo": which, "css": before if k == 0 else after,
                                   "chromium": seen[2 * i + k][0], "want": want, "ours": got})
    return {"checked": checked, "mismatches": mismatches, "expected": expected}


def main():
    exe, mode = sys.argv[1], sys.argv[2]
    if mode == "handlers":
        result = handlers(exe)
    elif mode == "cascade":
        result = cascade(exe, int(sys.argv[3]) if len(sys.argv) > 3 else 150)
    else:
        result = content(exe)
    print(json.dumps(result))


if __name__ == "__main__":
    main()
