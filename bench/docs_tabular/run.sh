#!/bin/sh
# Usage: run.sh [path/to/velth] [megabytes]
# csv_parse of a generated CSV (default 100 MB) into records, beside
# python3's csv.DictReader over the same text, best of three each; and
# parquet_next of a 1,000,000-row, 5-column snappy file written by the
# embedded SQL engine's node package (tools/install-node-peers), rows as
# maps, beside that engine's own node reader giving rows as objects.
# Prints both times and ours over theirs (below 1 is faster).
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
modules = root + "/build/node-peers/node_modules"
pq = tmp + "/t.parquet"
peer = tmp + "/peer.mjs"
open(peer, "w").write("""
import { createRequire } from 'node:module'
const require = createRequire(process.argv[2] + '/x.js')
const { DuckDBInstance } = require('@duckdb/node-api')
const db = await (await DuckDBInstance.create(':memory:')).connect()
const [, , , mode, file] = process.argv
if (mode === 'write') {
  await db.run(`COPY (SELECT i::BIGINT AS id, 'name ' || (i % 1000) AS name, (i % 10007) / 4.0 AS price,
    (i % 97)::INTEGER AS qty, CASE WHEN i % 5 = 0 THEN NULL ELSE md5(i::VARCHAR) END AS note
    FROM range(1000000) r(i)) TO '${file}' (FORMAT parquet, COMPRESSION snappy)`)
} else {
  let best = 1e30, n = 0
  for (let k = 0; k < 3; k++) {
    const t = process.hrtime.bigint()
    const rows = (await db.runAndReadAll(`SELECT * FROM read_parquet('${file}')`)).getRowObjects()
    n = rows.length
    best = Math.min(best, Number(process.hrtime.bigint() - t) / 1e9)
  }
  console.log(best, n)
}
""")
try:
    subprocess.run(["node", peer, modules, "write", pq], check=True)
except (OSError, subprocess.CalledProcessError):
    sys.exit("parquet side: needs node and tools/install-node-peers")
theirs, n = subprocess.run(["node", peer, modules, "read", pq], check=True, capture_output=True, text=True).stdout.split()
theirs = float(theirs)
open(script, "w").write(
    'let best = 1000000000\nlet n = 0\nfor k in range(3) {\n    let t = time_us()\n'
    '    let h = parquet_open("%s")\n    n = 0\n'
    '    while true {\n        let rows = parquet_next(h, 1000)\n        if len(rows) == 0 { break }\n'
    '        n = n + len(rows)\n    }\n    parquet_close(h)\n'
    '    let d = time_us() - t\n    if d < best { best = d }\n}\nprint(str(best) + " " + str(n))\n' % pq)
ours, ours_n = subprocess.run([velth, "run", script], check=True, capture_output=True, text=True).stdout.split()
ours = int(ours) / 1e6
print("parquet_next %s rows of 5 columns (snappy), batches of 1000: ours %.2f s, engine's node reader %.2f s (%s rows), ours/theirs %.2f"
      % (ours_n, ours, theirs, n, ours / theirs))
PY
