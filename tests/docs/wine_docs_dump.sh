#!/usr/bin/env bash
# The Windows build's docs_dump under Wine must answer the same requests with
# the same bytes as the Linux build: markup of real SVG and HTML files,
# references, URLs, colours, lengths, media queries, Markdown, computed
# styles (whose two timers alone may differ) and laid-out documents, tables,
# form controls with their marks, pictures, transform records, and flex and
# grid containers.
# Usage: wine_docs_dump.sh [build/windows] [build/release]
set -euo pipefail
WIN=$(cd "${1:-build/windows}" && pwd)/tests/docs_dump.exe
NATIVE=$(cd "${2:-build/release}" && pwd)/tests/docs_dump
SRC=$(cd "$(dirname "$0")" && pwd)
WINE=${WINE:-/usr/lib/wine/wine64}
export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-$PWD/build/wineprefix}
mkdir -p "$WINEPREFIX"
# Made with the fonts a Windows keeps in its font folder: text laid out in
# the built-in fonts takes its fallback glyphs from there.
"$(dirname "$0")/../../tools/wine-boot" "$WINE" || exit 1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
python3 - "$SRC" > "$tmp/requests.json" <<'PY'
import json, os, random, sys
sys.path.insert(0, sys.argv[1])
import compare_colors, compare_text
rng = random.Random(7)
req = []
files = []
for top in ("/usr/share/icons", "/usr/share/doc"):
    for root, _, names in os.walk(top):
        files += [os.path.join(root, n) for n in names if n.endswith((".svg", ".html"))]
files.sort()
for p in rng.sample(files, min(60, len(files))):
    if os.path.isfile(p):
        req.append(["markup", open(p, "rb").read().decode("utf-8", "replace")[:200000]])
req += [["entity", n] for n in ("amp", "star", "Omega", "nope")]
req += [["markup", "&#xD800;&#x1F600;&nbsp;<p a=&amp;>x"]]
req += [["url", "web://host/a/b/page.html?x=1#top", r] for r in ("../c", "//cdn/x", "?q", "#f", "/a/../b", " x ")]
req += [["color", compare_colors.random_color(rng)] for _ in range(500)]
req += [["length", t, 16.5, 15] for t in ("12pt", "1cm", "calc(100% / 3 - 1.5em)", "calc(10px * 2 / 7)", "3.14159mm")]
req += [["resolve", [2, 33.3333, -0.5], 301, -1], ["resolve", [1, -2.5, 0], 0, 0]]
req += [["media", q, w] for q in ("(min-width: 40em)", "(max-width: 600px), (min-width: 1200px)", "print")
        for w in (100, 640, 1300)]
req += [["markdown", "".join(rng.choice(compare_text.PIECES) for _ in range(20))] for _ in range(200)]
css = []
for root, _, names in os.walk("/usr/share"):
    css += [os.path.join(root, n) for n in names if n.endswith(".css")]
css.sort()
sheets = [open(p, "rb").read().decode("utf-8", "replace") for p in rng.sample(css, min(30, len(css)))]
req += [["sheet", t] for t in sheets] + [["ua", False], ["ua", True]]
req += [["specificity", s] for s in ("#a .b:not(.c) > p::before", ":where(#x) a:is(.y, #z)", "input:enabled")]
page = "<html><body>" + "".join("<div class='a%d b' id=i%d><p>x</p><span></span></div>" % (i % 7, i)
                                for i in range(200)) + "</body></html>"
req += [["select", page, ["div:nth-child(3n+1) > p", ".a3 + div span", "div:has(> span):not(#i4)", ":root"]]]
req += [["match", page, sheets[0], 800], ["match", page, sheets[1], 400]]
req += [["collect", "<link rel=stylesheet href=a.css><style>p{x:1}</style>", "web://h/d/",
         {"web://h/d/a.css": ["q { background: url(i.png) }", "web://c/e.css"]}]]
import compare_style
req += [["apply", [[p, v, False] for p, v in (d.split(": ", 1) for d in decl.split("; "))], [["font-size", "20px", False]]]
        for fam in compare_style.FAMILIES.values() for decl in fam[2]]
srng = random.Random(11)
req += [["style", compare_style.cascade_document(srng, k), "p::before { content: '\\41 ' attr(title) }", w, light]
        for k, (w, light) in enumerate([(800, False), (400, True), (1280, False)])]
req += [["style", page, sheets[0] + sheets[1], 800, True]]
import compare_layout
req += [["layout", d, "", w, 0, {"fonts": "fixed"}]
        for d in compare_layout.geometry_fixtures(200) for w in compare_layout.WIDTHS]
req += [["layout", d, "", 800, 0, {"fonts": "built-in"}] for d in compare_layout.text_fixtures(100)]
trng = random.Random(2816)
req += [["layout", compare_layout.table_fixture(trng), "", w, 0, {"fonts": "fixed"}] for _ in range(150)
        for w in (400, 800, 1280)]
import compare_replaced
req += [["layout", d, css, w, 0, {"fonts": "fixed", "image_sizes": [["x.png", 40, 20]]}]
        for d, css in compare_replaced.control_fixtures() for w in (300, 800)]
req += [["layout", d, "", 800, 0, {"fonts": "fixed"}] for d in compare_replaced.transform_fixtures(200)[0]]
import compare_flex
frng, grng = random.Random(2815), random.Random(2814)
req += [["layout", d, "", w, 0, {"fonts": "fixed"}]
        for d in [compare_flex.flex_fixture(frng) for _ in range(300)] for w in compare_flex.WIDTHS]
req += [["layout", d, "", w, 0, {"fonts": "fixed"}]
        for d in [compare_flex.grid_fixture(grng) for _ in range(200)] for w in compare_flex.WIDTHS]
req += [["layout", open(p, "rb").read().decode("utf-8", "replace")[:200000], "", 800, 600,
         {"fonts": "built-in", "image_sizes": [["x.png", 10, 20]]}]
        for p in sorted(f for f in files if f.endswith(".html"))[:20]]
print(json.dumps(req))
PY
cd "$tmp"
# Only the styling passes' clock readings may differ.
untimed() { sed -E 's/"(style|match)_time_ms":[^,}]*/"\1_time_ms":0/g'; }
"$NATIVE" requests.json | untimed > linux.json
timeout 300 "$WINE" "$WIN" requests.json | untimed > windows.json
if cmp -s linux.json windows.json; then
    echo "wine docs_dump: $(wc -c < linux.json) bytes of answers identical to the Linux build"
else
    echo "wine docs_dump: answers differ from the Linux build:"
    cmp linux.json windows.json | head -3
    exit 1
fi
