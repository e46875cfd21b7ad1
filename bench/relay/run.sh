#!/usr/bin/env bash
# Usage: run.sh path/to/bench_relay  (as root)
# In the network bed (prefix rl unless NETBED_PREFIX says otherwise): the
# relay runs in the relay host, the client in viewb behind its NAT router.
# Ours: two pipes joined by the relay, then wrapped datagrams through its UDP
# port. The peer: socat in the relay host joining two listening ends the same
# way (TCP with TCP, UDP with UDP), driven by the same client. Moves
# BENCH_MIB (default 256) MiB each; prints ours, socat's and ours over socat's.
set -euo pipefail
bin=$(readlink -f "${1:?usage: run.sh path/to/bench_relay}")
netbed=${NETBED_SH:-$(cd "$(dirname "$0")/../.." && pwd)/tests/netbed/netbed.sh}
export NETBED_PREFIX=${NETBED_PREFIX:-rl}
mib=${BENCH_MIB:-256}
key="a benchmark relay key of 32 byte"
command -v socat >/dev/null || { echo "socat not found" >&2; exit 1; }
[[ $(id -u) == 0 ]] || { echo "needs root for the namespaces" >&2; exit 1; }
"$netbed" up "$NETBED_PREFIX" >/dev/null
trap '"$netbed" down "$NETBED_PREFIX" >/dev/null 2>&1 || true' EXIT

# ip netns exec runs the program in its own process, so $! is its pid.
ip netns exec "$NETBED_PREFIX-relay" "$bin" relay 7431 "$key" 120 </dev/null >/dev/null 2>&1 &
rpid=$!
sleep 0.5
ours=$("$netbed" exec viewb "$bin" ours 192.0.2.10 7431 "$key" "$mib")
kill "$rpid" 2>/dev/null || true
wait "$rpid" 2>/dev/null || true

ip netns exec "$NETBED_PREFIX-relay" socat -b 65536 TCP4-LISTEN:7501,reuseaddr TCP4-LISTEN:7502,reuseaddr \
    </dev/null >/dev/null 2>&1 &
tpid=$!
ip netns exec "$NETBED_PREFIX-relay" socat -b 65536 UDP4-LISTEN:7503,reuseaddr UDP4-LISTEN:7504,reuseaddr \
    </dev/null >/dev/null 2>&1 &
upid=$!
sleep 0.5
peer=$("$netbed" exec viewb "$bin" plain 192.0.2.10 7501 7502 7503 7504 "$mib")
kill "$tpid" "$upid" 2>/dev/null || true
wait "$tpid" "$upid" 2>/dev/null || true

printf '%-10s %10s %10s %8s\n' row ours socat ratio
echo "$ours" | while read -r name value; do
    pv=$(echo "$peer" | awk -v n="$name" '$1 == n { print $2 }')
    ratio=$(awk -v o="$value" -v p="$pv" 'BEGIN { if (p > 0) printf "%.2f", o / p; else print "-" }')
    printf '%-10s %10s %10s %8s\n' "$name" "$value" "$pv" "$ratio"
done
