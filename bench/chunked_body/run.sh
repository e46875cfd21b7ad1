#!/bin/sh
# The CPU a server spends on a 10 MB upload sent in 1-byte chunks against
# the same 10 MB sent by Content-Length, for the app front door (`velth app
# run`) and `velth serve`, on loopback: the seconds of each and their
# ratio (goal <= 10). The plain body is sent 20 times and the chunked one 3
# times, so that the process's clock ticks add up to figures worth comparing.
# Usage: run.sh [path/to/velth] [plain runs] [chunked runs]
set -e
VELTH=${1:-build/release/velth}
case "$VELTH" in */bench_chunked_body) VELTH=$(dirname "$VELTH")/../velth ;; esac
PLAIN_RUNS=${2:-20}
CHUNKED_RUNS=${3:-3}
HERE=$(dirname "$0")
DIR=$(mktemp -d)
cleanup() {
    [ -f "$DIR/door.pid" ] && kill "$(cat "$DIR/door.pid")" 2>/dev/null
    [ -f "$DIR/serve.pid" ] && kill "$(cat "$DIR/serve.pid")" 2>/dev/null
    rm -rf "$DIR"
}
trap cleanup EXIT INT TERM
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

ROUTES='ui.pane({"routes": {"GET /": fn(req) { return "one" }, "POST /up": fn(req) { return str(len(req.body)) }}})'
APORT=$(free_port)
mkdir -p "$DIR/up"
printf 'let app = {"name": "up", "kind": "web", "port": %s}\n' "$APORT" > "$DIR/up/app.vl"
printf '%s\n' "$ROUTES" > "$DIR/up/main.vl"
"$VELTH" app run "$DIR/up" > "$DIR/door.out" 2>&1 &
echo $! > "$DIR/door.pid"
for _ in $(seq 100); do grep -q "  running" "$DIR/door.out" && break; sleep 0.1; done
grep -q "  running" "$DIR/door.out" || { cat "$DIR/door.out"; exit 1; }

printf '%s\n' "$ROUTES" > "$DIR/serve.vl"
"$VELTH" serve "$DIR/serve.vl" --port 0 --max-body 16m > "$DIR/serve.out" 2>&1 &
echo $! > "$DIR/serve.pid"
for _ in $(seq 50); do grep -q "is at" "$DIR/serve.out" && break; sleep 0.1; done
SPORT=$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\).*/\1/p' "$DIR/serve.out")
[ -n "$SPORT" ] || { cat "$DIR/serve.out"; exit 1; }

# Seconds a body, averaged over the runs; every answer must be the body's size.
each() { # pid port mode runs
    total=0
    for _ in $(seq "$4"); do
        got=$(python3 "$HERE/upload.py" "$1" "$2" /up "$3" 1)
        case "$got" in *"200 OK 10000000") ;; *) echo "unexpected answer: $got" >&2; exit 1 ;; esac
        total=$(awk -v a="$total" -v b="${got%% *}" 'BEGIN { print a + b }')
    done
    awk -v a="$total" -v n="$4" 'BEGIN { printf "%.4f", a / n }'
}
for server in door serve; do
    if [ $server = door ]; then pid=$(cat "$DIR/door.pid"); port=$APORT; name="velth app run"
    else pid=$(cat "$DIR/serve.pid"); port=$SPORT; name="velth serve"; fi
    each "$pid" "$port" plain 2 > /dev/null  # warm
    PLAIN=$(each "$pid" "$port" plain "$PLAIN_RUNS")
    CHUNKED=$(each "$pid" "$port" chunked "$CHUNKED_RUNS")
    printf '%s: 10 MB plain %s s CPU, in 1-byte chunks %s s CPU, ratio %s (goal <= 10)\n' "$name" "$PLAIN" "$CHUNKED" \
        "$(awk -v a="$CHUNKED" -v b="$PLAIN" 'BEGIN { printf "%.1f", a / b }')"
done
