#!/bin/sh
# Usage: run.sh [path/to/docs_dump]
# Lays out a wrapping flex container of 20,000 fixed-size items and a
# 10,000-item grid (repeat(8, 1fr) with a column of auto width) at 1200 px,
# through docs_dump's "bench" request (best of 5 layouts of the parsed
# document, computed styles included), beside headless chromium laying out
# the same documents (performance.now() around a forced full style and
# layout in a 1200 px frame, best of 5) in the same run; prints both and
# ours over chromium's (below 1 is faster).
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
import json, os, shutil, subprocess, sys, tempfile

dump = sys.argv[1]
colours = ["#c33", "#3c3", "#33c", "#cc3"]
flex_items = "".join('<div style="width:%dpx;height:%dpx;flex-grow:%d;background:%s"></div>'
                     % (20 + i % 37, 10 + i % 13, i % 3, colours[i % 4]) for i in range(20000))
flex_doc = ('<!doctype html><html><body style="margin:0"><div style="display:flex;flex-wrap:wrap;gap:4px">%s'
            '</div></body></html>' % flex_items)
grid_items = "".join('<div style="height:%dpx;background:%s"></div>' % (10 + i % 17, colours[i % 4])
                     for i in range(10000))
grid_doc = ('<!doctype html><html><body style="margin:0"><div style="display:grid;align-items:start;'
            'grid-template-columns:repeat(8, 1fr) 120px;gap:4px 6px">%s</div></body></html>' % grid_items)

PAGE = """<!doctype html><html><body><iframe style="display:block;border:0;width:1200px;height:600px"
srcdoc="%s"></iframe><pre id=o></pre><script>
window.onload = function () {
  var d = document.getElementsByTagName('iframe')[0].contentDocument, root = d.documentElement, best = 1e300;
  for (var r = 0; r < 5; r++) {
    root.style.display = 'none';
    void root.offsetHeight;
    root.style.display = '';
    var t0 = performance.now();
    void root.offsetHeight;
    best = Math.min(best, performance.now() - t0);
  }
  document.getElementById('o').textContent = JSON.stringify(best);
};
</script></body></html>"""


def chromium(tmp, doc):
    # Hiding and showing the root throws its boxes away, so the timed read
    # redoes style and layout of the whole document, as ours does.
    page = os.path.join(tmp, "p.html")
    with open(page, "w") as f:
        f.write(PAGE % doc.replace("&", "&amp;").replace('"', "&quot;"))
    exe = shutil.which("chromium") or "chromium"
    out = subprocess.run(["timeout", "600", exe, "--headless", "--no-sandbox", "--disable-gpu",
                          "--user-data-dir=" + os.path.join(tmp, "profile"), "--virtual-time-budget=60000",
                          "--dump-dom", "file://" + page], check=True, capture_output=True, text=True).stdout
    start = out.index('<pre id="o">') + len('<pre id="o">')
    return json.loads(out[start:out.index("</pre>", start)])


tmp = tempfile.mkdtemp(prefix="bench-flex-")
try:
    req = os.path.join(tmp, "req.json")
    with open(req, "w") as f:
        json.dump([["bench", ["layout", d, "", 1200, 0, {"fonts": "built-in"}], 5] for d in (flex_doc, grid_doc)], f)
    ours = json.loads(subprocess.run([dump, req], check=True, capture_output=True).stdout)
    theirs = [chromium(tmp, d) for d in (flex_doc, grid_doc)]
finally:
    shutil.rmtree(tmp, ignore_errors=True)

for name, o, c in zip(("wrapping flex of 20000 items", "grid of 10000 items"), ours, theirs):
    print("docs_flex: %s at 1200 px: ours %.1f ms, chromium %.1f ms, ratio %.2f (goal: at most 1.5)"
          % (name, o, c, o / c if c > 0 else float("inf")))
PY
