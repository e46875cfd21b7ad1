#!/bin/sh
# Usage: run.sh [path/to/docs_dump]
# compute_style of every element of a generated 10,000-element document under
# a generated 5,000-rule sheet (through docs_dump's "bench" request: one
# layout pass from empty caches) beside headless chromium computing the same
# styles (a forced style recalculation and a getComputedStyle read of every
# element) in the same run, five times in turn; prints each side's best CPU
# time (user+sys of ours, the renderer thread's of chromium) and wall time,
# ours over chromium's (below 1 is faster) and the machine's load.
set -eu
dump=${1:-}
# docs_dump is built with the tests; the release build's stands in.
if [ ! -x "$dump" ] || [ "$(basename "$dump")" != docs_dump ]; then
    root=$(cd "$(dirname "$0")/../.." && pwd)
    dump=$root/build/release/tests/docs_dump
    if [ ! -x "$dump" ]; then
        (cd "$root" && cmake --preset release >/dev/null && cmake --build build/release --target docs_dump >/dev/null)
    fi
fi
common=$(cd "$(dirname "$0")/../common" && pwd)
exec /usr/bin/python3 - "$dump" "$common" <<'PY'
import random, sys

sys.path.insert(0, sys.argv[2])
import docs_pair

dump = sys.argv[1]
rng = random.Random(5000)
TAGS = ["div", "span", "section", "article", "em", "b", "i", "nav", "header", "footer", "aside", "main", "label"]
CLASSES = ["c%d" % i for i in range(400)]
IDS = ["i%d" % i for i in range(2000)]

# Proportions of a site's sheet: mostly classes, some types and ids, few
# bare pseudo-classes.
def compound():
    r = rng.random()
    if r < 0.5:
        c = "." + rng.choice(CLASSES) + (("." + rng.choice(CLASSES)) if rng.random() < 0.2 else "")
    elif r < 0.65:
        c = rng.choice(TAGS) + "." + rng.choice(CLASSES)
    elif r < 0.75:
        c = "#" + rng.choice(IDS)
    elif r < 0.97:
        c = rng.choice(TAGS)
    else:
        return rng.choice(["[title]", ":first-child", "*:last-child"])
    if rng.random() < 0.1:
        c += rng.choice([":first-child", "[title]", ":not(.c1)", ":last-child"])
    return c

def selector():
    parts = [compound()]
    for _ in range(rng.choice([0, 0, 1, 1, 2, 3])):
        parts.append(rng.choice([" ", " > ", " + ", " ~ "]))
        parts.append(compound())
    return "".join(parts)

# Declarations across the handler families, some through custom properties.
props = ["color: #c33", "margin: 1px 2px", "padding: 0.5em", "display: block", "font-weight: bold",
         "background-color: rgb(10, 20, 30)", "font-size: 14px", "text-align: center", "border: 1px solid #333",
         "line-height: 1.4", "opacity: .9", "--accent: #5a5", "color: var(--accent, red)",
         "box-shadow: 0 1px 2px rgba(0,0,0,.3)", "font-family: Arial, sans-serif", "white-space: nowrap"]
css = "\n".join("%s { %s }" % (", ".join(selector() for _ in range(rng.randint(1, 2))),
                               "; ".join(rng.sample(props, rng.randint(1, 3)))) for _ in range(5000))
out, stack = ["<html><head></head><body>"], []
for n in range(10000 - 3):
    while stack and (len(stack) > 14 or rng.random() < 0.4):
        out.append("</%s>" % stack.pop())
    t = rng.choice(TAGS)
    attrs = ' class="%s"' % " ".join(rng.sample(CLASSES, rng.randint(1, 3)))
    if rng.random() < 0.2:
        attrs += " id=" + rng.choice(IDS)
    if rng.random() < 0.1:
        attrs += " title=t"
    if rng.random() < 0.05:
        attrs += ' style="margin-left: 3px; color: navy"'
    out.append("<%s%s>" % (t, attrs))
    stack.append(t)
while stack:
    out.append("</%s>" % stack.pop())
markup = "".join(out) + "</body></html>"

# Chromium's side: each timed pass lies between two performance marks,
# whose trace events carry the renderer thread's CPU clock.
PAGE = """<!doctype html><html><head><style id=s>%s</style></head><body><pre id=o></pre><script>
var d = new DOMParser().parseFromString(%s, 'text/html');
document.body.replaceWith(document.adoptNode(d.body));
var s = document.getElementById('s'), all = document.getElementsByTagName('*'), best = 1e30, sink = 0;
var props = ['color', 'margin-left', 'font-size', 'background-color', 'text-align'];
function readAll() {
  for (var k = 0; k < all.length; k++) {
    var cs = getComputedStyle(all[k]);
    sink += cs.getPropertyValue(props[k %% 5]).length;
  }
}
readAll();
for (var i = 0; i < 5; i++) {
  s.disabled = true; readAll();
  performance.mark('from' + i);
  var t = performance.now();
  s.disabled = false; readAll();
  best = Math.min(best, performance.now() - t);
  performance.mark('to' + i);
}
var o = document.createElement('pre'); o.id = 'o';
o.textContent = JSON.stringify([best, all.length, sink]);
document.documentElement.appendChild(o);
</script></body></html>"""
# Both sides in turn, five times; each keeps its best run.
docs_pair.report(("compute_style", "under 5,000 rules"), "1.5", lambda: docs_pair.ours(dump, "style", markup, css),
                 lambda: docs_pair.chromium(PAGE, css, markup, "docs-style-bench-"))
PY
