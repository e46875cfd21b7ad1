#!/bin/sh
# Compares date_parts, date_format and date_parse with python3 doing the same
# with zoneinfo, strftime and fromisoformat. Usage: run.sh path/to/bench_dates
set -e
BENCH=${1:?usage: run.sh path/to/bench_dates}
PY=/usr/bin/python3
PEER=$("$PY" - <<'PYEOF'
import datetime, timeit, zoneinfo
tz = zoneinfo.ZoneInfo("Europe/Berlin")
ts = [1704067200.0 + i * 37.0 * 3600.0 + 0.25 for i in range(1024)]

def per_call(stmt, env, n=300000):
    env = dict(env, ts=ts, fromtimestamp=datetime.datetime.fromtimestamp, tz=tz)
    best = min(timeit.repeat(stmt, globals=env, number=n, repeat=5))
    return best / n * 1e9

# The loop and the indexing are part of the peer's cost, as the argument
# lists are part of ours; the loop alone is measured and taken off.
base = per_call("ts[i & 1023]", {"i": 5})
rows = [per_call("fromtimestamp(ts[i & 1023], tz)", {"i": 5}) - base,
        per_call("fromtimestamp(ts[i & 1023], tz).strftime('%F %T %z')", {"i": 5}) - base,
        per_call("fromisoformat(s).timestamp()",
                 {"fromisoformat": datetime.datetime.fromisoformat, "s": "2024-03-01T12:34:56.789+02:00"})]
print(" ".join("%.1f" % r for r in rows))
PYEOF
)
echo "peer: python3 datetime with zoneinfo"
"$BENCH" --peer $PEER
