#!/usr/bin/env python3
"""Media queries against headless chromium: each query is answered at 20
widths as matchMedia answers it in a frame of that width.

usage: compare_media.py DOCS_DUMP
Prints one JSON object: {"checked": n, "mismatches": [...]}."""
import json
import os
import shutil
import subprocess
import sys
import tempfile

WIDTHS = [1, 100, 319, 320, 321, 480, 599, 600, 601, 640, 767, 768, 800, 900, 1000, 1023, 1024, 1199, 1200, 1600]

QUERIES = [
    "(min-width: 600px)", "(max-width: 600px)", "(min-width: 320px) and (max-width: 1024px)",
    "screen and (min-width: 768px)", "screen and (max-width: 767px)", "only screen and (min-width: 1200px)",
    "(min-width: 40em)", "(max-width: 37.5em)", "(min-width: 20em) and (max-width: 64em)",
    "(min-width: calc(30em + 20px))", "(max-width: calc(1000px - 1px))", "(min-width: calc(2 * 300px))",
    "print", "screen", "all", "print, screen", "screen, print", "print and (min-width: 600px)",
    "(max-width: 600px), (min-width: 1200px)", "(max-width: 320px), (min-width: 768px) and (max-width: 1024px)",
    "print, (min-width: 900px)", "(min-width: 601px), (max-width: 99px)", "screen and (min-width: 48em), print",
    "(min-width: calc(10em + 440px)), (max-width: 100px)",
]


PAGE = """<!doctype html><html><body style="margin:0"><pre id=o></pre><script>
var qs = %s, ws = %s, out = [];
for (var i = 0; i < ws.length; i++) {
  var f = document.createElement('iframe');
  f.style.cssText = 'border:0;display:block;height:50px;width:' + ws[i] + 'px';
  document.body.appendChild(f);
  f.offsetWidth;
  var row = [];
  for (var j = 0; j < qs.length; j++) row.push(f.contentWindow.matchMedia(qs[j]).matches);
  out.push(row);
  f.remove();
}
document.getElementById('o').textContent = JSON.stringify(out);
</script></body></html>"""


def chromium():
    tmp = tempfile.mkdtemp(prefix="docs-media-")
    try:
        page = os.path.join(tmp, "page.html")
        with open(page, "w", encoding="utf-8-sig") as f:
            f.write(PAGE % (json.dumps(QUERIES), json.dumps(WIDTHS)))
        exe = shutil.which("chromium") or "chromium"
        out = subprocess.run(["timeout", "120", exe, "--headless", "--no-sandbox", "--disable-gpu",
                              "--window-size=2000,1000", "--user-data-dir=" + os.path.join(tmp, "profile"),
                              "--dump-dom", "file://" + page], check=True, capture_output=True, text=True).stdout
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    start = out.index('<pre id="o">') + len('<pre id="o">')
    return json.loads(out[start:out.index("</pre>", start)])


def main():
    exe = sys.argv[1]
    requests = [["media", q, w] for w in WIDTHS for q in QUERIES]
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump(requests, f)
        path = f.name
    try:
        ours = json.loads(subprocess.run([exe, path], check=True, capture_output=True).stdout)
    finally:
        os.unlink(path)
    seen = chromium()
    mismatches = []
    for i, w in enumerate(WIDTHS):
        for j, q in enumerate(QUERIES):
            got, want = ours[i * len(QUERIES) + j], seen[i][j]
            if got != want:
                mismatches.append({"query": q, "width": w, "ours": got, "chromium": want})
    print(json.dumps({"checked": len(requests), "mismatches": mismatches}))


if __name__ == "__main__":
    main()
