#!/usr/bin/env bash
# Websocket echo: a velth client against a velth ws_upgrade server, beside a
# python3-websockets client and server, each pair as two processes, each
# echoing 20,000 messages of 1 KiB and 200 of 1 MiB one at a time. Prints messages per second for the
# small messages, MB/s (payload one way) for the large, and the ratio
# velth/python (higher is better).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
velth=${VELTH:-$root/build/release/velth}
[[ -x $velth ]] || velth=$root/build/bench/velth
PY=/usr/bin/python3
"$PY" -c 'import websockets' 2>/dev/null || { echo "python3-websockets not installed" >&2; exit 1; }
tmp=$(mktemp -d)
server_pid=
cleanup() {
    [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT

# Each pair runs as a server process and a client process.
run_pair() {  # server command..., then "--", then client command...
    local server=() client=()
    while [[ $1 != -- ]]; do server+=("$1"); shift; done
    shift
    client=("$@")
    rm -f "$tmp/port"
    "${server[@]}" "$tmp/port" &
    server_pid=$!
    for _ in $(seq 1 200); do [[ -s $tmp/port ]] && break; sleep 0.05; done
    "${client[@]}" "$(cat "$tmp/port")"
    wait "$server_pid" || true
    server_pid=
}
read -r ours_small ours_large < <(run_pair "$velth" "$here/server.vl" -- "$velth" "$here/client.vl")
read -r py_small py_large < <(run_pair "$PY" "$here/pair.py" server -- "$PY" "$here/pair.py" client)

awk -v vs="$ours_small" -v vl="$ours_large" -v ps="$py_small" -v pl="$py_large" 'BEGIN {
    vm = 20000 / vs; pm = 20000 / ps; vb = 200 * 1.048576 / vl; pb = 200 * 1.048576 / pl
    printf "1 KiB echo   velth %10.0f msg/s   python3-websockets %10.0f msg/s   ratio %.2f\n", vm, pm, vm / pm
    printf "1 MiB echo   velth %10.1f MB/s    python3-websockets %10.1f MB/s    ratio %.2f\n", vb, pb, vb / pb
}'
