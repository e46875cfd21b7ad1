#!/bin/sh
# Usage: run.sh [ignored]
# Requests per second of a JSON route of a serve_routes program under
# `velth serve`, beside a node http server answering the same JSON with
# Connection: close, both on 127.0.0.1, each driven by wrk -c 32 -d 10s.
# Ratio: ours over node's, higher is better. Two rows: the routes in worker
# machines (serve_routes' default: a fresh machine per request) and on the
# program's own machine ("workers": false).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
VELTH=${VELTH:-$here/../../build/release/velth}
WRK=$(command -v wrk || true)
NODE=$(command -v node || command -v nodejs || true)
[ -x "$VELTH" ] && [ -n "$WRK" ] && [ -n "$NODE" ] || { echo "needs velth, wrk and node" >&2; exit 1; }
duration=${UI_ROUTES_SECONDS:-10}
dir=$(mktemp -d)
pids=""
cleanup() {
    for p in $pids; do kill "$p" 2>/dev/null || true; done
    rm -rf "$dir"
}
trap cleanup EXIT INT TERM

mkdir "$dir/workers" "$dir/local"
cat > "$dir/workers/app.vl" <<'VL'
serve_routes({"/items": fn(req) { return {"ok": true, "count": 3, "items": [{"id": 1, "name": "one"}, {"id": 2, "name": "two"}, {"id": 3, "name": "three"}]} }})
VL
cat > "$dir/local/app.vl" <<'VL'
serve_routes({"/items": fn(req) { return {"ok": true, "count": 3, "items": [{"id": 1, "name": "one"}, {"id": 2, "name": "two"}, {"id": 3, "name": "three"}]} }}, {"workers": false})
VL
cat > "$dir/peer.js" <<'JS'
const http = require('http');
const body = JSON.stringify({ok: true, count: 3, items: [{id: 1, name: 'one'}, {id: 2, name: 'two'}, {id: 3, name: 'three'}]});
const server = http.createServer((req, res) => {
  res.writeHead(200, {'Content-Type': 'application/json; charset=utf-8', 'Content-Length': Buffer.byteLength(body),
                      'Connection': 'close'});
  res.end(body);
});
server.listen(0, '127.0.0.1', () => { console.log(server.address().port); });
JS

for k in workers local; do
    (cd "$dir/$k" && exec "$VELTH" serve app.vl --local --port 0 > out.txt 2> err.txt) &
    pids="$pids $!"
done
"$NODE" "$dir/peer.js" > "$dir/node.txt" &
pids="$pids $!"
i=0
while { [ ! -s "$dir/node.txt" ] || ! grep -q '127.0.0.1:' "$dir/workers/out.txt" ||
        ! grep -q '127.0.0.1:' "$dir/local/out.txt"; } && [ $i -lt 100 ]; do
    sleep 0.1
    i=$((i + 1))
done
port_of() { sed -n 's/.*127\.0\.0\.1:\([0-9]*\)\/.*/\1/p' "$dir/$1/out.txt"; }
workers_port=$(port_of workers)
local_port=$(port_of local)
node_port=$(cat "$dir/node.txt")
[ -n "$workers_port" ] && [ -n "$local_port" ] && [ -n "$node_port" ] || {
    echo "a server did not start" >&2
    cat "$dir"/*/err.txt >&2
    exit 1
}

# All answer the same bytes.
b=$(curl -s "http://127.0.0.1:$node_port/items")
for port in "$workers_port" "$local_port"; do
    a=$(curl -s "http://127.0.0.1:$port/items")
    [ "$a" = "$b" ] || { echo "the answers differ: $a / $b" >&2; exit 1; }
done

rate() {
    "$WRK" -c 32 -d "${duration}s" "$1" | awk '$1 == "Requests/sec:" { print $2 } $1 == "Non-2xx" { print "non-2xx: " $0 > "/dev/stderr" }'
}
node=$(rate "http://127.0.0.1:$node_port/items")
workers=$(rate "http://127.0.0.1:$workers_port/items")
own=$(rate "http://127.0.0.1:$local_port/items")
ratio() { awk -v o="$1" -v n="$node" 'BEGIN { if (n > 0) printf "%.2f", o / n; else print "-" }'; }
printf '%-28s %12s %12s %8s\n' case velth_rps node_rps ratio
printf '%-28s %12s %12s %8s\n' "json route, worker machines" "$workers" "$node" "$(ratio "$workers")"
printf '%-28s %12s %12s %8s\n' "json route, own machine" "$own" "$node" "$(ratio "$own")"
