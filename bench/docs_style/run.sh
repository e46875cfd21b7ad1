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
exec /usr/bin/python3 - "$dump" <<'PY'
import json, os, random, resource, shutil, subprocess, sys, tempfile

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

# Our CPU time of one pass: docs_dump's CPU time with 1 + K passes less that
# with 1, over K (parsing and the first pass, which builds the sheets'
# indexes, cancel out); the wall figure is docs_dump's own best pass.
K = 4
def ours():
    cpu, wall, counted = [], None, None
    for n in (1, 1 + K):
        with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
            json.dump([["bench", ["style", markup, css, 1280], n], ["select", markup, ["*"]]], f)
            path = f.name
        try:
            before = resource.getrusage(resource.RUSAGE_CHILDREN)
            wall, counted = json.loads(subprocess.run([dump, path], check=True, capture_output=True).stdout)
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
        finally:
            os.unlink(path)
        cpu.append(after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime)
    return (cpu[1] - cpu[0]) / K * 1000, wall, len(counted[0])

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
def chromium():
    tmp = tempfile.mkdtemp(prefix="docs-style-bench-")
    try:
        page, trace = os.path.join(tmp, "page.html"), os.path.join(tmp, "trace.json")
        with open(page, "w") as f:
            f.write(PAGE % (css, json.dumps(markup).replace("</", "<\\/")))
        exe = shutil.which("chromium") or "chromium"
        dom = subprocess.run(["timeout", "240", exe, "--headless", "--no-sandbox", "--disable-gpu",
                              "--user-data-dir=" + os.path.join(tmp, "profile"),
                              "--trace-startup=blink.user_timing", "--trace-startup-format=json",
                              "--trace-startup-file=" + trace, "--trace-startup-duration=0",
                              "--dump-dom", "file://" + page], check=True, capture_output=True, text=True).stdout
        with open(trace) as f:
            marks = {e["name"]: e["tts"] for e in json.load(f)["traceEvents"]
                     if e.get("cat") == "blink.user_timing" and "tts" in e}
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    start = dom.rindex('<pre id="o">') + len('<pre id="o">')
    wall, count, _ = json.loads(dom[start:dom.index("</pre>", start)])
    cpu = [(marks["to%d" % i] - marks["from%d" % i]) / 1000 for i in range(5)]
    return sum(cpu) / len(cpu), wall, count, min(cpu)

# Both sides in turn, five times; each keeps its best run. A run's CPU
# figure is the mean of its passes on both sides (four of ours, five of
# chromium's); chromium's best single pass is shown beside.
TRIALS = 5
load = [os.getloadavg()[0]]
mine, theirs = [], []
for _ in range(TRIALS):
    mine.append(ours())
    theirs.append(chromium())
load.append(os.getloadavg()[0])
oc, ow = min(m[0] for m in mine), min(m[1] for m in mine)
tc, tw = min(t[0] for t in theirs), min(t[1] for t in theirs)
print("compute_style, %d elements under 5,000 rules (best of %d, load %.1f to %.1f):"
      % (mine[0][2], TRIALS, load[0], load[1]))
print("                       cpu ms    wall ms")
print("  ours               %8.1f   %8.1f" % (oc, ow))
print("  chromium recalc    %8.1f   %8.1f   (%d elements in its page; best single pass %.1f ms cpu)"
      % (tc, tw, theirs[0][2], min(t[3] for t in theirs)))
print("  ours / chromium    %8.2f   %8.2f   (goal: at most 1.5 in cpu)" % (oc / tc, ow / tw))
PY
