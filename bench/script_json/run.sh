#!/usr/bin/env bash
# Script JSON beside python3's json on the same 50 MB document: MB/s of each
# side's best CPU time (user+sys) of five runs, with the machine's load.
# PY names the peer's interpreter (python3 on the PATH unless set).
set -euo pipefail
bin=$1
py=${PY:-python3}
doc=$(mktemp)
trap 'rm -f "$doc"' EXIT
ours=$("$bin" "$doc")
theirs=$("$py" - "$doc" <<'PY'
import json, sys, time
text = open(sys.argv[1], encoding="utf-8").read()
mb = len(text.encode()) / 1e6
def best(f):
    b = 1e30
    for _ in range(5):
        t = time.process_time(); f(); b = min(b, time.process_time() - t)
    return b
p = best(lambda: json.loads(text))
v = json.loads(text)
out = json.dumps(v, separators=(",", ":"), ensure_ascii=False)
w = best(lambda: json.dumps(v, separators=(",", ":"), ensure_ascii=False))
print("python3 parse %.1f MB/s (python %s)" % (mb / p, sys.version.split()[0])); print("python3 stringify %.1f MB/s" % (len(out.encode()) / 1e6 / w))
PY
)
echo "load $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 minutes)"
echo "$ours"; echo "$theirs"
for what in parse stringify; do
    a=$(echo "$ours" | awk -v w="$what" '$2==w {print $3}')
    b=$(echo "$theirs" | awk -v w="$what" '$2==w {print $3}')
    awk -v a="$a" -v b="$b" -v w="$what" 'BEGIN {printf "ratio %s velth/python3: %.2f (goal >= 4)\n", w, a/b}'
done
