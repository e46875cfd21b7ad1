#!/bin/sh
# Usage: run.sh [path/to/velth]
# Turns a 50-page report (a heading, paragraphs and a table per page) into
# a PDF with pdf_render beside headless chromium's --print-to-pdf of the
# same HTML; wall time of each whole process, best of 3, and the file
# sizes; prints ours over chromium's (below 1 is faster).
set -eu
velth=${1:-}
if [ ! -x "$velth" ]; then
    root=$(cd "$(dirname "$0")/../.." && pwd)
    velth=$root/build/release/velth
fi
exec /usr/bin/python3 - "$velth" <<'PY'
import os, shutil, subprocess, sys, tempfile, time

velth = sys.argv[1]
parts = []
for page in range(50):
    rows = "".join("<tr><td>item %d.%d</td><td>%d</td><td>%.2f</td></tr>" % (page, r, r * 37 % 101, r * 1.25)
                   for r in range(14))
    parts.append("<section style=\"break-inside:avoid\"><h2>Section %d</h2><p>%s</p><table border=1>%s</table></section>"
                 % (page + 1, "Figures for the period, as reported by each office. " * 6, rows))
doc = "<!doctype html><html><body>%s</body></html>" % "".join(parts)

tmp = tempfile.mkdtemp(prefix="bench-pdf-")
try:
    html = os.path.join(tmp, "report.html")
    with open(html, "w") as f:
        f.write(doc)
    ours_pdf, theirs_pdf = os.path.join(tmp, "ours.pdf"), os.path.join(tmp, "theirs.pdf")
    script = os.path.join(tmp, "render.vl")
    with open(script, "w") as f:
        f.write('write_file("%s", pdf_render(read_file("%s")))\n' % (ours_pdf, html))

    def best(cmd):
        top = 1e300
        for _ in range(3):
            t0 = time.perf_counter()
            subprocess.run(cmd, check=True, capture_output=True)
            top = min(top, time.perf_counter() - t0)
        return top * 1000

    ours = best([velth, script])
    exe = shutil.which("chromium") or "chromium"
    theirs = best(["timeout", "600", exe, "--headless", "--no-sandbox", "--disable-gpu",
                   "--user-data-dir=" + os.path.join(tmp, "profile"), "--no-pdf-header-footer",
                   "--print-to-pdf=" + theirs_pdf, "file://" + html])
    pages = subprocess.run(["pdfinfo", ours_pdf], capture_output=True, text=True).stdout
    count = [l.split()[-1] for l in pages.splitlines() if l.startswith("Pages:")]
    print("pdf_render: %s-page report: ours %.0f ms, %d bytes; chromium %.0f ms, %d bytes; time ratio %.2f (goal: at most 0.25)"
          % (count[0] if count else "?", ours, os.path.getsize(ours_pdf), theirs, os.path.getsize(theirs_pdf),
             ours / theirs if theirs > 0 else float("inf")))
finally:
    shutil.rmtree(tmp, ignore_errors=True)
PY
