#!/usr/bin/env bash
# Script JSON beside python3's json on the same document.
set -euo pipefail
bin=$1
doc=$(mktemp)
ours=$("$bin" "$doc")
theirs=$(python3 - "$doc" <<'PY'
import json, sys, time
text = open(sys.argv[1]).read()
mb = len(text.encode()) / 1e6
t = time.perf_counter(); [json.loads(text) for _ in range(5)]; p = (time.perf_counter() - t) / 5
v = json.loads(text)
t = time.perf_counter(); [json.dumps(v, separators=(",", ":")) for _ in range(5)]; w = (time.perf_counter() - t) / 5
print("python3 parse %.1f MB/s" % (mb / p)); print("python3 stringify %.1f MB/s" % (mb / w))
PY
)
rm -f "$doc"
echo "$ours"; echo "$theirs"
for what in parse stringify; do
    a=$(echo "$ours" | awk -v w="$what" '$2==w {print $3}')
    b=$(echo "$theirs" | awk -v w="$what" '$2==w {print $3}')
    awk -v a="$a" -v b="$b" -v w="$what" 'BEGIN {printf "ratio %s velth/python3: %.2f\n", w, a/b}'
done
