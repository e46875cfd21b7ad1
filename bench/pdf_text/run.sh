#!/bin/sh
# Usage: run.sh [path/to/velth]
# Makes a 300-page document with ghostscript (a heading, two columns of
# prose and a table on every page), then reads it with pdf_text and with
# poppler's pdftotext, best of three whole runs each, and prints both rates
# in pages per second and ours over pdftotext's (above 1 is faster).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
velth=${1:-$root/build/release/velth}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work/doc.ps" <<'PY'
import sys
words = "the reader turns every page of the file into lines cells and paragraphs while it keeps".split()
out = ["%!PS", "/Helvetica findfont 10 scalefont setfont"]
for page in range(300):
    out.append("/Helvetica-Bold findfont 16 scalefont setfont 72 740 moveto (Chapter %d) show" % (page + 1))
    out.append("/Helvetica findfont 9 scalefont setfont")
    for col, x in enumerate((72, 320)):
        for line in range(40):
            w = " ".join(words[(page + line + col + k) % len(words)] for k in range(8))
            out.append("%d %d moveto (%s) show" % (x, 710 - 12 * line, w))
    for r, row in enumerate((("Name", "Count", "Place"), ("alpha", str(page), "north"), ("beta", str(page * 2), "south"))):
        for c, cell in enumerate(row):
            out.append("%d %d moveto (%s) show" % (72 + 150 * c, 200 - 14 * r, cell))
    out.append("showpage")
open(sys.argv[1], "w").write("\n".join(out) + "\n")
PY
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dPDFSETTINGS=/prepress -dEmbedAllFonts=true \
   -sOutputFile="$work/doc.pdf" "$work/doc.ps"
printf 'let r = pdf_text(read_bytes("%s"))\nprint(r["page_count"])\n' "$work/doc.pdf" > "$work/read.vl"
exec python3 - "$velth" "$work" <<'PY'
import subprocess, sys, time
velth, work = sys.argv[1], sys.argv[2]
def best(cmd, runs=3):
    b = 1e30
    for _ in range(runs):
        s = time.perf_counter()
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
        b = min(b, time.perf_counter() - s)
    return b
pages = 300
ours = best([velth, work + "/read.vl"])
theirs = best(["pdftotext", work + "/doc.pdf", work + "/out.txt"])
print("pdf_text:  %.0f pages/s" % (pages / ours))
print("pdftotext: %.0f pages/s" % (pages / theirs))
print("ratio (ours / pdftotext): %.2f" % (theirs / ours))
PY
