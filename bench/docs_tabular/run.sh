#!/bin/sh
# Usage: run.sh [path/to/velth] [megabytes]
# csv_parse of a generated CSV (default 100 MB) into records, beside
# python3's csv.DictReader over the same text, best of three each; and
# parquet_next of the mixed fixture file, rows as maps. Prints both times
# and ours over theirs (below 1 is faster).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
velth=${1:-$root/build/release/velth}
mb=${2:-100}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
exec /usr/bin/python3 - "$velth" "$mb" "$tmp" "$root" <<'PY'
import csv, io, random, subprocess, sys, time
velth, mb, tmp, root = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
rng = random.Random(7)
path = tmp + "/t.csv"
with open(path, "w", newline="") as f:
    w = csv.writer(f, lineterminator="\r\n")
    w.writerow(["id", "name", "price", "note", "flag"])
    size = 0
    i = 0
    while size < mb * 1000000:
        row = [i, "name %d" % rng.randrange(1000), "%.2f" % (rng.random() * 1000),
               rng.choice(["plain", "with, comma", 'a "quote"', "caf\u00e9"]), rng.choice(["true", "false"])]
        w.writerow(row)
        size += 40
        i += 1
text = open(path, encoding="utf-8", newline="").read()

def best(f, runs=3):
    b = 1e30
    for _ in range(runs):
        s = time.perf_counter(); f(); b = min(b, time.perf_counter() - s)
    return b

theirs = best(lambda: list(csv.DictReader(io.StringIO(text, newline=""))))
script = tmp + "/p.vl"
open(script, "w").write(
    'let text = read_file("%s")\nlet best = 1000000000\nfor k in range(3) {\n'
    '    let t = time_us()\n    let rows = csv_parse(text)\n    let d = time_us() - t\n'
    '    if d < best { best = d }\n}\nprint(best)\n' % path)
ours = int(subprocess.run([velth, "run", script], check=True, capture_output=True, text=True).stdout) / 1e6
print("csv_parse %d MB: ours %.2f s, csv.DictReader %.2f s, ours/theirs %.2f" % (mb, ours, theirs, ours / theirs))
pq = root + "/tests/data/parquet/mixed_snappy.parquet"
open(script, "w").write(
    'let best = 1000000000\nfor k in range(3) {\n    let t = time_us()\n    for j in range(100) {\n'
    '        let h = parquet_open("%s", ["id", "name", "score", "tags"])\n'
    '        while len(parquet_next(h, 1000)) > 0 { }\n        parquet_close(h)\n    }\n'
    '    let d = time_us() - t\n    if d < best { best = d }\n}\nprint(best)\n' % pq)
ours = int(subprocess.run([velth, "run", script], check=True, capture_output=True, text=True).stdout) / 1e6
print("parquet_next 120,000 rows of 4 columns (snappy): %.3f s, %.0f rows/s" % (ours, 120000 / ours))
PY
