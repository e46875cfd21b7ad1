#!/bin/sh
# Usage: run.sh [path/to/docs_dump]
# Lays every HTML file under /usr/share/doc out at 800 px (through
# docs_dump's "bench" request: best of 3 layouts of the parsed document,
# computed styles included, with the built-in fonts) beside headless
# chromium laying out the same documents (performance.now() around a
# forced full style and layout of each document in an 800 px frame, best
# of 3) in the same run; prints the totals and ours over chromium's (below
# 1 is faster), and beside it chromium's cheaper relayout after a width
# change.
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
files = []
for root, _, names in os.walk("/usr/share/doc"):
    files += [os.path.join(root, n) for n in names if n.endswith(".html")]
files.sort()
docs = [open(p, "rb").read().decode("utf-8", "replace") for p in files]

tmp = tempfile.mkdtemp(prefix="bench-layout-")
try:
    req = os.path.join(tmp, "req.json")
    with open(req, "w") as f:
        json.dump([["bench", ["layout", d, "", 800, 0, {"fonts": "built-in"}], 3] for d in docs], f)
    ours = json.loads(subprocess.run([dump, req], check=True, capture_output=True).stdout)

    # Each document in its own 800 px frame. Hiding and showing the root
    # throws its boxes away, so the timed read redoes style and layout of
    # the whole document, as ours does; a width change then times the
    # relayout alone.
    page = os.path.join(tmp, "p.html")
    frames = "".join('<iframe style="display:block;border:0;width:800px;height:600px" srcdoc="%s"></iframe>'
                     % d.replace("&", "&amp;").replace('"', "&quot;") for d in docs)
    with open(page, "w") as f:
        f.write("""<!doctype html><html><body>FRAMES<pre id=o></pre><script>
window.onload = function () {
  var out = [], frames = document.getElementsByTagName('iframe');
  for (var i = 0; i < frames.length; i++) {
    var best = 1e300, d = frames[i].contentDocument;
    var root = d.documentElement, relayout = 1e300;
    for (var r = 0; r < 3; r++) {
      root.style.display = 'none';
      void root.offsetHeight;
      root.style.display = '';
      var t0 = performance.now();
      void root.offsetHeight;
      best = Math.min(best, performance.now() - t0);
    }
    for (var r = 0; r < 3; r++) {
      frames[i].style.width = (r % 2 ? 800 : 801) + 'px';
      var t0 = performance.now();
      void root.offsetHeight;
      relayout = Math.min(relayout, performance.now() - t0);
    }
    frames[i].style.width = '800px';
    out.push([best, relayout]);
  }
  document.getElementById('o').textContent = JSON.stringify(out);
};
</script></body></html>""".replace("FRAMES", frames))
    exe = shutil.which("chromium") or "chromium"
    out = subprocess.run(["timeout", "600", exe, "--headless", "--no-sandbox", "--disable-gpu",
                          "--user-data-dir=" + os.path.join(tmp, "profile"), "--virtual-time-budget=60000",
                          "--dump-dom", "file://" + page], check=True, capture_output=True, text=True).stdout
    start = out.index('<pre id="o">') + len('<pre id="o">')
    chrome = json.loads(out[start:out.index("</pre>", start)])
finally:
    shutil.rmtree(tmp, ignore_errors=True)

a, b, c = sum(ours), sum(t[0] for t in chrome), sum(t[1] for t in chrome)
print("docs_layout: %d documents at 800 px: ours %.1f ms, chromium %.1f ms, ratio %.2f (goal: at most 1.5)"
      % (len(docs), a, b, a / b if b > 0 else float("inf")))
# Chromium's relayout after a width change keeps its styles and the boxes
# that do not depend on the width, so it does less than ours; shown beside.
print("docs_layout: chromium's relayout after a width change only: %.1f ms, ratio %.2f"
      % (c, a / c if c > 0 else float("inf")))
PY
