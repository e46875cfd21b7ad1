#!/bin/sh
# Usage: run.sh [path/to/velth]
# Makes a 300-page document with ghostscript (a heading, two columns of
# prose and a table on every page), then reads it with pdf_text and with
# poppler's pdftotext, best of three whole runs each, and prints both rates
# in pages per second and ours over pdftotext's (above 1 is faster).
# Then a long document: 1,100 pages that each draw 1 MB of lines (more than
# a gigabyte of content in all, from a file of a third of a megabyte), read
# once by each, with wall time and peak resident memory: a page's content is
# held only while that page is read, so memory does not grow with length.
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
python3 "$root/tests/docs/pdf_read/pdf_bombs.py" long "$work/long.pdf" 1100
printf 'let r = pdf_text(read_bytes("%s"))\nprint(r["page_count"])\n' "$work/long.pdf" > "$work/long.vl"
exec python3 - "$velth" "$work" <<'PY'
import os, subprocess, sys, time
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

def once(cmd):
    start = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE)
    out = p.stdout.read()
    _, status, usage = os.wait4(p.pid, 0)
    if status != 0:
        sys.exit("%s failed" % cmd[0])
    return time.perf_counter() - start, usage.ru_maxrss / 1024, out
wall, rss, out = once([velth, work + "/long.vl"])
if out.strip() != b"1100":
    sys.exit("pdf_text did not read the long document: %r" % out)
peer_wall, peer_rss, _ = once(["pdftotext", work + "/long.pdf", work + "/long.txt"])
print("long document, 1100 pages of 1 MB each:")
print("  pdf_text:  %.1f s, %.0f MB peak" % (wall, rss))
print("  pdftotext: %.1f s, %.0f MB peak" % (peer_wall, peer_rss))
print("  ratio (ours / pdftotext): %.2f" % (peer_wall / wall))
PY
