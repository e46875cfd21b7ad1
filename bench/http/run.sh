#!/bin/sh
# Usage: run.sh path/to/bench_http
# Starts the loopback HTTP peer, times http_get of a 200 MB body sent with
# Content-Length, chunked and to the end of the connection, and times
# curl -o /dev/null on the same urls (best of three each). Ratio: our time
# over curl's, lower is better.
set -eu
ours_bin=${1:?usage: run.sh path/to/bench_http}
here=$(cd "$(dirname "$0")" && pwd)
PY=/usr/bin/python3
CURL=/usr/bin/curl
[ -x "$PY" ] && [ -x "$CURL" ] || { echo "needs python3 and curl" >&2; exit 1; }
size=${HTTP_BENCH_SIZE:-200000000}
portfile=$(mktemp)
rm -f "$portfile"
fifo=$(mktemp -u)
mkfifo "$fifo"
"$PY" "$here/../../tests/net/http_peer.py" "$portfile" < "$fifo" &
peer=$!
exec 3> "$fifo"  # the peer ends when this closes
rm -f "$fifo"
i=0
while [ ! -s "$portfile" ] && [ $i -lt 200 ]; do sleep 0.1; i=$((i + 1)); done
base="http://127.0.0.1:$(cat "$portfile")"
rm -f "$portfile"

ours=$("$ours_bin" "$base" "$size")
printf '%-10s %10s %10s %8s\n' framing ours_s curl_s ratio
for mode in cl chunked eof; do
    best=""
    for k in 1 2 3; do
        t=$("$CURL" -s -o /dev/null -w '%{time_total}' "$base/big/$mode/$size")
        best=$(awk -v a="$best" -v b="$t" 'BEGIN { if (a == "" || b < a) print b; else print a }')
    done
    o=$(echo "$ours" | awk -v n="${mode}_s" '$1 == n { print $2 }')
    ratio=$(awk -v o="$o" -v c="$best" 'BEGIN { if (c > 0) printf "%.2f", o / c; else print "-" }')
    printf '%-10s %10s %10.3f %8s\n' "$mode" "$o" "$best" "$ratio"
done
exec 3>&-
wait "$peer"
