#!/bin/sh
# Usage: run.sh [path/to/docs_dump] [folder]
# Parses every HTML file under the folder (default /usr/share/doc) with our
# markup parser (through docs_dump's "bench" request) and with python3-lxml's
# lxml.html in the same run, and prints both rates in MB/s of CPU time
# (user+sys) and of wall time, ours over lxml's (above 1 is faster) and the
# machine's load.
set -eu
dump=${1:-}
folder=${2:-/usr/share/doc}
# docs_dump is built with the tests; bench/run names a benchmark program
# that does not exist here, so the release build's docs_dump stands in.
if [ ! -x "$dump" ] || [ "$(basename "$dump")" != docs_dump ]; then
    root=$(cd "$(dirname "$0")/../.." && pwd)
    dump=$root/build/release/tests/docs_dump
    if [ ! -x "$dump" ]; then
        (cd "$root" && cmake --preset release >/dev/null && cmake --build build/release --target docs_dump >/dev/null)
    fi
fi
exec /usr/bin/python3 - "$dump" "$folder" <<'PY'
import json, os, resource, subprocess, sys, tempfile, time
import lxml.html

dump, folder = sys.argv[1], sys.argv[2]
texts = []
for root, _, names in os.walk(folder):
    for n in sorted(names):
        p = os.path.join(root, n)
        if n.endswith((".html", ".htm")) and os.path.isfile(p):
            t = open(p, "rb").read().decode("utf-8", "replace")
            if t.strip():
                texts.append(t)
blobs = [t.encode("utf-8") for t in texts]
total = sum(len(b) for b in blobs)

load = [os.getloadavg()[0]]
# lxml's best of three per file, in CPU time (this process's user+sys) and
# in wall time.
def best(f, runs=3):
    cpu = wall = 1e30
    for _ in range(runs):
        c, w = time.process_time(), time.perf_counter()
        f()
        cpu, wall = min(cpu, time.process_time() - c), min(wall, time.perf_counter() - w)
    return cpu, wall

theirs = [best(lambda b=b: lxml.html.document_fromstring(b)) for b in blobs]
theirs_cpu, theirs_wall = sum(t[0] for t in theirs), sum(t[1] for t in theirs)

# Ours in CPU time: docs_dump's user+sys with each file parsed 1 + K times
# less that with each parsed once, over K (reading the request cancels
# out); the wall figure is docs_dump's own, over the same K + 1 parses.
# docs_dump reads at most 64 MiB of requests at once, and escaping can grow
# a text well past its own size: a batch is bounded by the JSON it sends.
K = 3
LIMIT = 48 << 20
ours_cpu, ours_wall, batch, size = 0.0, 0.0, [], 0
def run(n):
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        f.write("[" + ",".join('["bench",["markup",%s],%d]' % (t, n) for t in batch) + "]")
        path = f.name
    try:
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        ms = json.loads(subprocess.run([dump, path], check=True, capture_output=True).stdout)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
    finally:
        os.unlink(path)
    return after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime, sum(ms) / 1000
def flush():
    global ours_cpu, ours_wall, batch, size
    if not batch:
        return
    once, _ = run(1)
    more, wall = run(1 + K)
    ours_cpu += (more - once) / K
    ours_wall += wall / (1 + K)
    batch, size = [], 0
for t in texts:
    r = json.dumps(t)
    if batch and size + len(r) + 32 > LIMIT:
        flush()
    batch.append(r)
    size += len(r) + 32
flush()
load.append(os.getloadavg()[0])
mb = total / 1e6
print("parse_markup over %d HTML files, %.1f MB, load %.1f to %.1f:" % (len(blobs), mb, load[0], load[1]))
print("                  cpu MB/s  wall MB/s")
print("  ours            %8.1f   %8.1f   (mean of %d per file)" % (mb / ours_cpu, mb / ours_wall, K))
print("  lxml.html       %8.1f   %8.1f   (best of 3 per file)" % (mb / theirs_cpu, mb / theirs_wall))
print("  ours / lxml     %8.2f   %8.2f   (above 1 is faster)" % (theirs_cpu / ours_cpu, theirs_wall / ours_wall))
PY
