#!/bin/sh
# Page GETs from an app run by `velth app run` (its front door, one
# connection per request) beside `python3 -m http.server` serving the same
# page bytes from a file, both with Connection: close, on loopback in one
# run: requests per second and their ratio (goal >= 3).
# Usage: run.sh [path/to/velth] [seconds]
set -e
VELTH=${1:-build/release/velth}
case "$VELTH" in */bench_apphost) VELTH=$(dirname "$VELTH")/../velth ;; esac
SECONDS_EACH=${2:-10}
command -v wrk >/dev/null || { echo "skipped: wrk is not installed"; exit 0; }
DIR=$(mktemp -d)
cleanup() {
    [ -f "$DIR/velth.pid" ] && kill "$(cat "$DIR/velth.pid")" 2>/dev/null
    [ -f "$DIR/python.pid" ] && kill "$(cat "$DIR/python.pid")" 2>/dev/null
    rm -rf "$DIR"
}
trap cleanup EXIT INT TERM
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

APORT=$(free_port)
mkdir -p "$DIR/bench"
printf 'let app = {"name": "bench", "kind": "web", "port": %s}\n' "$APORT" > "$DIR/bench/app.vl"
cat > "$DIR/bench/main.vl" <<'VL'
let view = fn() {
  return [ui.text("a hosted page")]
}
ui.pane({"view": view, "title": "bench"})
VL
"$VELTH" app run "$DIR/bench" > "$DIR/velth.out" 2>&1 &
echo $! > "$DIR/velth.pid"
for _ in $(seq 100); do grep -q "  running" "$DIR/velth.out" && break; sleep 0.1; done
grep -q "  running" "$DIR/velth.out" || { cat "$DIR/velth.out"; exit 1; }

# The page and its session cookie; python serves the same bytes from a file.
mkdir -p "$DIR/www"
COOKIE=$(curl -s -D "$DIR/head.txt" -o "$DIR/www/index.html" "http://127.0.0.1:$APORT/" && \
         sed -n 's/^Set-Cookie: \([^;]*\);.*/\1/p' "$DIR/head.txt" | tr -d '\r')
PPORT=$(free_port)
(cd "$DIR/www" && exec python3 -m http.server "$PPORT" --bind 127.0.0.1 > "$DIR/python.out" 2>&1) &
echo $! > "$DIR/python.pid"
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$PPORT/" && break; sleep 0.1; done

rate() { wrk -t 4 -c 32 -d "${SECONDS_EACH}s" -H "Connection: close" -H "Cookie: $COOKIE" "$1" | sed -n 's/^Requests\/sec: *//p'; }
OURS=$(rate "http://127.0.0.1:$APORT/")
PEER=$(rate "http://127.0.0.1:$PPORT/index.html")
printf 'page bytes %s, load %s\n' "$(wc -c < "$DIR/www/index.html")" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf 'velth app run %s req/s, python3 http.server %s req/s, ratio %s (goal >= 3)\n' "$OURS" "$PEER" \
    "$(awk -v a="$OURS" -v b="$PEER" 'BEGIN { printf "%.2f", a / b }')"
