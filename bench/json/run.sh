#!/bin/sh
# Compares JSON parse and stringify speed with python3's json module on the
# same generated document (about 50 MB), each side's best CPU time (user+sys)
# of five runs. Usage: run.sh path/to/bench_json
set -e
BENCH=${1:?usage: run.sh path/to/bench_json}
PY=/usr/bin/python3
DOC=$(mktemp "${TMPDIR:-/tmp}/velth-bench-json-XXXXXX")
trap 'rm -f "$DOC"' EXIT
"$BENCH" --write "$DOC" > /dev/null
PEER=$("$PY" - "$DOC" <<'PYEOF'
import json, sys, time
raw = open(sys.argv[1], 'rb').read()
text = raw.decode('utf-8')
def best(f):
    b = 1e9
    for _ in range(5):
        t = time.process_time(); f(); b = min(b, time.process_time() - t)
    return b
obj = json.loads(text)
p = best(lambda: json.loads(text))
out = json.dumps(obj, separators=(',', ':'), ensure_ascii=False)
s = best(lambda: json.dumps(obj, separators=(',', ':'), ensure_ascii=False))
print('%.3f %.3f' % (len(raw) / p / 1e6, len(out.encode('utf-8')) / s / 1e6))
PYEOF
)
echo "peer: python3 json"
"$BENCH" --peer $PEER
