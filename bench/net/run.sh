#!/bin/sh
# Usage: run.sh path/to/bench_net
# Runs our loopback figures and the same two measurements in python3's own
# sockets (TCP_NODELAY on, 1 MiB pieces), and prints, per row, our figure,
# the peer's figure and their ratio (higher is better for throughput, lower
# for round trips; the ratio is always ours over the peer's).
set -eu
ours_bin=${1:?usage: run.sh path/to/bench_net}
PY=/usr/bin/python3
[ -x "$PY" ] || { echo "python3 not found" >&2; exit 1; }

ours=$("$ours_bin")
peer=$("$PY" - <<'PYEOF'
import socket, threading, time
ls = socket.socket(); ls.bind(('127.0.0.1', 0)); ls.listen(1)
a = socket.create_connection(ls.getsockname()); b, _ = ls.accept()
for s in (a, b): s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
total, chunk = 2 << 30, 1 << 20
buf = bytes([0x5A]) * chunk
def write():
    sent = 0
    while sent < total:
        a.sendall(buf); sent += chunk
t0 = time.perf_counter(); w = threading.Thread(target=write); w.start()
got = 0
while got < total:
    d = b.recv(chunk)
    if not d: break
    got += len(d)
w.join()
print("throughput_MBps %.0f" % (got / 1e6 / (time.perf_counter() - t0)))
trips = 20000
def echo():
    for _ in range(trips):
        b.sendall(b.recv(1))
e = threading.Thread(target=echo); e.start()
t0 = time.perf_counter()
for _ in range(trips):
    a.sendall(b'\x01'); a.recv(1)
s = time.perf_counter() - t0
e.join()
print("round_trip_us %.1f" % (s * 1e6 / trips))
PYEOF
)
printf '%-18s %12s %12s %8s\n' row ours python3 ratio
echo "$ours" | while read -r name value; do
    pv=$(echo "$peer" | awk -v n="$name" '$1 == n { print $2 }')
    ratio=$(awk -v o="$value" -v p="$pv" 'BEGIN { if (p > 0) printf "%.2f", o / p; else print "-" }')
    printf '%-18s %12s %12s %8s\n' "$name" "$value" "$pv" "$ratio"
done
