#!/bin/sh
# Usage: run.sh [path/to/docs_dump]
# Lays a 4,000-row, 8-column table of short texts out at 1200 px (through
# docs_dump's "bench" request: best of 3 layouts of the parsed document,
# computed styles included, with the built-in fonts) beside headless
# chromium laying out the same table (performance.now() around a forced
# full style and layout in a 1200 px frame, best of 3) in the same run;
# prints both and ours over chromium's (below 1 is faster).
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
words = ["north", "7.25", "ok", "pending", "Mar 3", "1,204", "east", "n/a"]
rows = "".join("<tr>%s</tr>" % "".join("<td>%s %d</td>" % (words[(r + c) % 8], r * 8 + c) for c in range(8))
               for r in range(4000))
doc = "<!doctype html><html><body><table>%s</table></body></html>" % rows

tmp = tempfile.mkdtemp(prefix="bench-table-")
try:
    req = os.path.join(tmp, "req.json")
    with open(req, "w") as f:
        json.dump([["bench", ["layout", doc, "", 1200, 0, {"fonts": "built-in"}], 3]], f)
    ours = json.loads(subprocess.run([dump, req], check=True, capture_output=True).stdout)[0]

    # Hiding and showing the root throws its boxes away, so the timed read
    # redoes style and layout of the whole table, as ours does.
    page = os.path.join(tmp, "p.html")
    with open(page, "w") as f:
        f.write("""<!doctype html><html><body><iframe style="display:block;border:0;width:1200px;height:600px"
srcdoc="%s"></iframe><pre id=o></pre><script>
window.onload = function () {
  var d = document.getElementsByTagName('iframe')[0].contentDocument, root = d.documentElement, best = 1e300;
  for (var r = 0; r < 3; r++) {
    root.style.display = 'none';
    void root.offsetHeight;
    root.style.display = '';
    var t0 = performance.now();
    void root.offsetHeight;
    best = Math.min(best, performance.now() - t0);
  }
  document.getElementById('o').textContent = JSON.stringify(best);
};
</script></body></html>""" % doc.replace("&", "&amp;").replace('"', "&quot;"))
    exe = shutil.which("chromium") or "chromium"
    out = subprocess.run(["timeout", "600", exe, "--headless", "--no-sandbox", "--disable-gpu",
                          "--user-data-dir=" + os.path.join(tmp, "profile"), "--virtual-time-budget=60000",
                          "--dump-dom", "file://" + page], check=True, capture_output=True, text=True).stdout
    start = out.index('<pre id="o">') + len('<pre id="o">')
    chrome = json.loads(out[start:out.index("</pre>", start)])
finally:
    shutil.rmtree(tmp, ignore_errors=True)

print("docs_table: 4000 x 8 table at 1200 px: ours %.1f ms, chromium %.1f ms, ratio %.2f (goal: at most 1.5)"
      % (ours, chrome, ours / chrome if chrome > 0 else float("inf")))
PY
