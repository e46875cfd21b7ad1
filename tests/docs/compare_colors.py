#!/usr/bin/env python3
"""Colours against headless chromium: random colours in every form are
painted on a canvas and read back; our bytes must be within 1 per channel.

usage: compare_colors.py DOCS_DUMP [COUNT]
Prints one JSON object: {"checked": n, "mismatches": [...]}."""
import json
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile

NAMES = ("black white red lime blue yellow cyan aqua magenta fuchsia silver gray grey maroon olive green purple "
         "teal navy orange gold pink brown beige ivory khaki salmon crimson indigo violet orchid plum tan coral "
         "tomato turquoise skyblue steelblue royalblue dodgerblue deepskyblue cornflowerblue midnightblue slateblue "
         "slategray slategrey lightgray lightgrey darkgray darkgrey dimgray dimgrey whitesmoke gainsboro seagreen "
         "forestgreen limegreen darkgreen lightgreen darkred firebrick darkorange goldenrod chocolate sienna peru "
         "lavender linen snow azure aliceblue transparent lightblue lightyellow lightpink darkblue "
         "rebeccapurple").split()


def to_linear(c):
    return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4


def srgb_to_lab(r, g, b):
    lr, lg, lb = (to_linear(v) for v in (r, g, b))
    x = 0.4123907992659595 * lr + 0.357584339383878 * lg + 0.1804807884018343 * lb
    y = 0.21263900587151036 * lr + 0.715168678767756 * lg + 0.07219231536073371 * lb
    z = 0.01933081871559185 * lr + 0.11919477979462598 * lg + 0.9505321522496606 * lb
    # D65 to D50 (Bradford)
    x50 = 1.0479298208405488 * x + 0.022946793341019088 * y - 0.05019222954313557 * z
    y50 = 0.029627815688159344 * x + 0.990434484573249 * y - 0.01707382502938514 * z
    z50 = -0.009243058152591178 * x + 0.015055144896577895 * y + 0.7518742899580008 * z
    white = (0.3457 / 0.3585, 1.0, (1 - 0.3457 - 0.3585) / 0.3585)
    def f(t):
        return t ** (1 / 3) if t > 216 / 24389 else (24389 / 27 * t + 16) / 116
    fx, fy, fz = f(x50 / white[0]), f(y50 / white[1]), f(z50 / white[2])
    return 116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)


def srgb_to_oklab(r, g, b):
    lr, lg, lb = (to_linear(v) for v in (r, g, b))
    l = 0.4122214708 * lr + 0.5363325363 * lg + 0.0514459929 * lb
    m = 0.2119034982 * lr + 0.6806995451 * lg + 0.1073969566 * lb
    s = 0.0883024619 * lr + 0.2817188376 * lg + 0.6299787005 * lb
    l, m, s = (math.copysign(abs(v) ** (1 / 3), v) for v in (l, m, s))
    return (0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
            1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
            0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s)


def polar(a, b):
    return math.hypot(a, b), math.degrees(math.atan2(b, a)) % 360


def opaque_simple(rng):
    if rng.random() < 0.3:
        return rng.choice([n for n in NAMES if n != "transparent"])
    return "#%02x%02x%02x" % (rng.randrange(256), rng.randrange(256), rng.randrange(256))


def random_color(rng):
    form = rng.randrange(12)
    r, g, b = rng.random(), rng.random(), rng.random()
    # Away from the gamut's edges, so that written coordinates stay inside.
    r, g, b = (0.03 + 0.94 * v for v in (r, g, b))
    if form == 0:
        n = rng.choice([3, 4, 6, 8])
        return "#" + "".join(rng.choice("0123456789abcdefABCDEF") for _ in range(n))
    if form == 1:
        return rng.choice(NAMES)
    if form == 2:
        if rng.random() < 0.5:
            return "rgb(%d, %d, %d)" % (rng.randrange(256), rng.randrange(256), rng.randrange(256))
        return "rgba(%d %d %d / %.2f)" % (rng.randrange(256), rng.randrange(256), rng.randrange(256), rng.random())
    if form == 3:
        return "rgb(%d%% %d%% %d%%)" % (rng.randrange(101), rng.randrange(101), rng.randrange(101))
    if form == 4:
        return "hsl(%ddeg %d%% %d%%)" % (rng.randrange(-360, 720), rng.randrange(101), rng.randrange(101))
    if form == 5:
        w, k = rng.randrange(101), rng.randrange(101)
        return "hwb(%d %d%% %d%%)" % (rng.randrange(360), w, k)
    if form == 6:
        return "lab(%.4f %.4f %.4f)" % srgb_to_lab(r, g, b)
    if form == 7:
        L, a, bb = srgb_to_lab(r, g, b)
        c, h = polar(a, bb)
        return "lch(%.4f %.4f %.4fdeg)" % (L, c, h)
    if form == 8:
        return "oklab(%.5f %.5f %.5f)" % srgb_to_oklab(r, g, b)
    if form == 9:
        L, a, bb = srgb_to_oklab(r, g, b)
        c, h = polar(a, bb)
        return "oklch(%.5f %.5f %.4f)" % (L, c, h)
    if form == 10:
        space = rng.choice(["srgb", "srgb-linear", "oklab"])
        c1, c2 = opaque_simple(rng), opaque_simple(rng)
        p = rng.randrange(1, 100)
        shape = rng.randrange(3)
        if shape == 0:
            return "color-mix(in %s, %s, %s)" % (space, c1, c2)
        if shape == 1:
            return "color-mix(in %s, %s %d%%, %s)" % (space, c1, p, c2)
        return "color-mix(in %s, %s, %d%% %s)" % (space, c1, p, c2)
    return "light-dark(%s, %s)" % (opaque_simple(rng), opaque_simple(rng))


PAGE = """<!doctype html><html><head><style>:root{color-scheme:dark}</style></head><body>
<canvas id=c width=1 height=1></canvas><div id=d></div><pre id=o></pre><script>
var cs = %s, out = [], div = document.getElementById('d');
// A canvas has no colour scheme: light-dark() goes through an element's style.
function paintable(c) {
  if (c.indexOf('light-dark(') != 0) return c;
  div.style.color = c;
  return getComputedStyle(div).color;
}
cs = cs.map(paintable);
var el = document.getElementById('c'), x = el.getContext('2d', {willReadFrequently: true});
for (var i = 0; i < cs.length; i++) {
  x.clearRect(0, 0, 1, 1); x.fillStyle = '#000'; x.fillStyle = cs[i]; x.fillRect(0, 0, 1, 1);
  var alpha = x.getImageData(0, 0, 1, 1).data[3];
  x.fillStyle = '#000'; x.fillRect(0, 0, 1, 1); x.fillStyle = cs[i]; x.fillRect(0, 0, 1, 1);
  var d = x.getImageData(0, 0, 1, 1).data;
  out.push([alpha, d[0], d[1], d[2]]);
}
document.getElementById('o').textContent = JSON.stringify(out);
</script></body></html>"""


def chromium(colors):
    tmp = tempfile.mkdtemp(prefix="docs-colors-")
    try:
        page = os.path.join(tmp, "page.html")
        with open(page, "w", encoding="utf-8-sig") as f:
            f.write(PAGE % json.dumps(colors))
        exe = shutil.which("chromium") or "chromium"
        out = subprocess.run(["timeout", "120", exe, "--headless", "--no-sandbox", "--disable-gpu",
                              "--user-data-dir=" + os.path.join(tmp, "profile"), "--dump-dom", "file://" + page],
                             check=True, capture_output=True, text=True).stdout
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    start = out.index('<pre id="o">') + len('<pre id="o">')
    return json.loads(out[start:out.index("</pre>", start)])


def run_dump(exe, requests):
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump(requests, f)
        path = f.name
    try:
        return json.loads(subprocess.run([exe, path], check=True, capture_output=True).stdout)
    finally:
        os.unlink(path)


def main():
    exe = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 3000
    rng = random.Random(20261228)
    colors = [random_color(rng) for _ in range(count)]
    ours = run_dump(exe, [["color", c] for c in colors])
    seen = chromium(colors)
    mismatches = []
    for c, got, want in zip(colors, ours, seen):
        if got is None:
            mismatches.append({"color": c, "ours": None, "chromium": want})
            continue
        v = int(got[1:], 16)
        a, r, g, b = v >> 24, (v >> 16) & 255, (v >> 8) & 255, v & 255
        # Over black the canvas holds channel x alpha; compare that.
        painted = [a] + [round(ch * a / 255) for ch in (r, g, b)]
        if any(abs(p - w) > 1 for p, w in zip(painted, want)):
            mismatches.append({"color": c, "ours": got, "painted": painted, "chromium": want})
    print(json.dumps({"checked": len(colors), "mismatches": mismatches}))


if __name__ == "__main__":
    main()
