#!/bin/sh
# Usage: run.sh path/to/bench_kv [work-folder] [count]
# kv_set on a journaled store beside python3's sqlite3 (autocommit inserts,
# synchronous=FULL) and a python3 append + fdatasync loop, all on the same
# disk; prints sets per second and our rate over each peer's (above 1 is
# faster).
set -eu
ours_bin=${1:?usage: run.sh path/to/bench_kv [work-folder] [count]}
work=${2:-${TMPDIR:-/tmp}/velth-kv-bench}
count=${3:-3000}
mkdir -p "$work"
/usr/bin/python3 - "$work" "$count" > "$work/peer.txt" <<'PY'
import json, os, sqlite3, sys, time
work, n = sys.argv[1], int(sys.argv[2])
db = os.path.join(work, 'peer.sqlite')
if os.path.exists(db): os.remove(db)
c = sqlite3.connect(db, isolation_level=None)
c.execute('PRAGMA synchronous=FULL')
c.execute('CREATE TABLE kv (k TEXT PRIMARY KEY, v TEXT)')
t = time.perf_counter()
for i in range(n):
    c.execute('INSERT OR REPLACE INTO kv VALUES (?, ?)', ('visits:%d' % (i % 100), json.dumps({'n': i, 'by': 'bench'})))
print('sqlite3', n, time.perf_counter() - t)
c.close()
log = os.path.join(work, 'peer.log')
if os.path.exists(log): os.remove(log)
t = time.perf_counter()
for i in range(n):
    fd = os.open(log, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o666)
    os.write(fd, ('S 8 20 0\nvisits:%d{"n":%d,"by":"bench"}\n' % (i % 100, i)).encode())
    os.fdatasync(fd)
    os.close(fd)
print('fdatasync', n, time.perf_counter() - t)
PY
"$ours_bin" "$work" "$count" > "$work/ours.txt"
awk 'NR == FNR { rate[$1] = $2 / $3; next }
     { ours = $2 / $3;
       printf "kv_set %.0f/s; sqlite3 autocommit FULL %.0f/s (ratio %.2f); append+fdatasync %.0f/s (ratio %.2f)\n",
              ours, rate["sqlite3"], ours / rate["sqlite3"], rate["fdatasync"], ours / rate["fdatasync"] }' \
    "$work/peer.txt" "$work/ours.txt"
