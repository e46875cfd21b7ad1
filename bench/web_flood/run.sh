#!/bin/sh
# A flood of new visitors: page GETs without cookies on eight connections at
# a time for FLOOD seconds, each making a session, while headless chromium
# clicks on the page throughout (each click answered within 2 s). Prints the
# server's resident memory at the start, its peak, at the end of the flood
# and WAIT seconds later, and their ratios to the start (goal: back within
# 10 % of the start after the wait). Runs `velth serve` on the counter
# example, then the app host's front door serving it, or one of them.
# Usage: run.sh [path/to/velth] [flood seconds] [wait seconds] [serve|app|both]
set -e
VELTH=${1:-build/release/velth}
FLOOD=${2:-60}
WAIT=${3:-120}
WHICH=${4:-both}
command -v python3 >/dev/null || { echo "skipped: python3 is not installed"; exit 0; }
command -v chromium-headless-shell >/dev/null || command -v chromium >/dev/null ||
    { echo "skipped: chromium is not installed"; exit 0; }
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
DIR=$(mktemp -d)
cleanup() {
    [ -f "$DIR/velth.pid" ] && kill "$(cat "$DIR/velth.pid")" 2>/dev/null
    rm -rf "$DIR"
}
trap cleanup EXIT INT TERM
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

stop_server() {
    kill "$(cat "$DIR/velth.pid")" 2>/dev/null || true
    wait "$(cat "$DIR/velth.pid")" 2>/dev/null || true
    rm -f "$DIR/velth.pid"
}

if [ "$WHICH" = serve ] || [ "$WHICH" = both ]; then
    "$VELTH" serve "$ROOT/examples/pane/counter.vl" --port 0 > "$DIR/serve.out" 2>&1 &
    echo $! > "$DIR/velth.pid"
    for _ in $(seq 100); do grep -q "is at" "$DIR/serve.out" 2>/dev/null && break; sleep 0.1; done
    PORT=$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\).*/\1/p' "$DIR/serve.out")
    [ -n "$PORT" ] || { cat "$DIR/serve.out"; exit 1; }
    echo "velth serve examples/pane/counter.vl (load $(cut -d' ' -f1-3 /proc/loadavg)):"
    python3 "$HERE/flood.py" "$(cat "$DIR/velth.pid")" "$PORT" "$FLOOD" "$WAIT"
    stop_server
fi

if [ "$WHICH" = app ] || [ "$WHICH" = both ]; then
    APORT=$(free_port)
    mkdir -p "$DIR/counter"
    printf 'let app = {"name": "counter", "kind": "web", "port": %s}\n' "$APORT" > "$DIR/counter/app.vl"
    cp "$ROOT/examples/pane/counter.vl" "$DIR/counter/main.vl"
    "$VELTH" app run "$DIR/counter" > "$DIR/app.out" 2>&1 &
    echo $! > "$DIR/velth.pid"
    for _ in $(seq 100); do grep -q "  running" "$DIR/app.out" 2>/dev/null && break; sleep 0.1; done
    grep -q "  running" "$DIR/app.out" || { cat "$DIR/app.out"; exit 1; }
    echo "velth app run, its front door serving the counter (load $(cut -d' ' -f1-3 /proc/loadavg)):"
    python3 "$HERE/flood.py" "$(cat "$DIR/velth.pid")" "$APORT" "$FLOOD" "$WAIT"
    stop_server
fi
