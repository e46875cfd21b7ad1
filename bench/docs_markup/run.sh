#!/bin/sh
# Usage: run.sh [path/to/docs_dump] [folder]
# Parses every HTML file under the folder (default /usr/share/doc) with our
# markup parser (through docs_dump's "bench" request) and with python3-lxml's
# lxml.html in the same run, best of three per file, and prints both rates
# in MB/s and ours over lxml's (above 1 is faster).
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
import json, os, subprocess, sys, tempfile, time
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

def best(f, runs=3):
    b = 1e30
    for _ in range(runs):
        s = time.perf_counter(); f(); b = min(b, time.perf_counter() - s)
    return b

theirs = sum(best(lambda b=b: lxml.html.document_fromstring(b)) for b in blobs)

# docs_dump reads at most 64 MiB of requests at once: batches of about 16 MB.
ours, batch, size = 0.0, [], 0
def flush():
    global ours, batch, size
    if not batch:
        return
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump([["bench", ["markup", t], 1] for t in batch for _ in range(3)], f)
        path = f.name
    try:
        ms = json.loads(subprocess.run([dump, path], check=True, capture_output=True).stdout)
    finally:
        os.unlink(path)
    ours += sum(min(ms[3 * i:3 * i + 3]) for i in range(len(batch))) / 1000
    batch, size = [], 0
for t in texts:
    batch.append(t)
    size += len(t)
    if size > 16 << 20:
        flush()
flush()
mb = total / 1e6
print("parse_markup over %d HTML files, %.1f MB (best of 3 per file):" % (len(blobs), mb))
print("  ours        %8.1f MB/s" % (mb / ours))
print("  lxml.html   %8.1f MB/s" % (mb / theirs))
print("  ours / lxml %8.2f" % (theirs / ours))
PY
