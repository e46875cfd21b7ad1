#!/usr/bin/env bash
# Usage: run.sh path/to/bench_session  (as root)
# Lane-3 goodput between viewb (behind NAT) and relay (public address) at
# 25 ms each way and 0, 1 and 3 % loss, beside iperf3's TCP on the same path.
# netbed's loss knob drops only UDP, so the same share of TCP is dropped here
# as well. Ours moves BENCH_MIB (default 160) MiB; iperf3 runs 10 s.
# Prints per loss: ours, iperf3, ours over iperf3, the load average, and the
# sender's (viewer's) processor time as a share of one core with the part of
# it spent in the kernel.
# BENCH_LOAD=N keeps N busy loops running meanwhile (one per core stands for
# a machine busy compiling); each is ended by its own pid.
set -euo pipefail
bin=$(readlink -f "${1:?usage: run.sh path/to/bench_session}")
here=$(cd "$(dirname "$0")" && pwd)
bed=$here/../../tests/vistarune/session/session_bed.sh
netbed=${NETBED_SH:-$(cd "$(dirname "$0")/../.." && pwd)/tests/netbed/netbed.sh}
export NETBED_PREFIX=${NETBED_PREFIX:-tr}
P=$NETBED_PREFIX
command -v iperf3 >/dev/null || { echo "iperf3 not found" >&2; exit 1; }
[[ $(id -u) == 0 ]] || { echo "needs root for the namespaces" >&2; exit 1; }
spinners=()
stop_spinners() { for p in "${spinners[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap 'stop_spinners; bash "$bed" down >/dev/null 2>&1 || true' EXIT
for ((i = 0; i < ${BENCH_LOAD:-0}; ++i)); do
    sh -c 'while :; do :; done' &
    spinners+=($!)
done
sid=$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')
seed=$(od -An -N32 -tx1 /dev/urandom | tr -d ' \n')
printf '%-6s %12s %12s %8s %6s %7s %7s\n' loss ours_Mbps iperf3_Mbps ratio load cpu kernel
for loss in 0 1 3; do
    bash "$bed" up "$loss" >/dev/null
    if [[ $loss != 0 ]]; then
        ip netns exec "$P-natb" nft add rule ip bed passing oifname wan meta l4proto tcp numgen random mod 100 \< "$loss" drop
        ip netns exec "$P-relay" nft add rule ip bed leaving oifname wan meta l4proto tcp numgen random mod 100 \< "$loss" drop
    fi
    bash "$netbed" exec relay "$bin" machine "$sid" "$seed" 40000 &
    mpid=$!
    sleep 0.3
    cpu_file=$(mktemp)
    ours=$({ TIMEFORMAT='%U %S %R'; time bash "$netbed" exec viewb "$bin" viewer "$sid" "$seed" 192.0.2.10:40000 "${BENCH_MIB:-160}"; } 2>"$cpu_file" | awk '/goodput_Mbps/ { print $2 }')
    cpu=$(tail -n1 "$cpu_file" | awk '{ if ($3 > 0) printf "%.2f %.2f", ($1 + $2) / $3, ($1 + $2 > 0 ? $2 / ($1 + $2) : 0); else print "- -" }')
    grep -v '^[0-9.]* [0-9.]* [0-9.]*$' "$cpu_file" >&2 || true
    rm -f "$cpu_file"
    kill "$mpid" 2>/dev/null || true
    wait "$mpid" 2>/dev/null || true
    bash "$netbed" exec relay iperf3 -s -1 -p 5201 >/dev/null 2>&1 &
    ipid=$!
    sleep 0.5
    peer=$(bash "$netbed" exec viewb iperf3 -c 192.0.2.10 -p 5201 -t 10 -J |
        /usr/bin/python3 -c 'import json,sys; print("%.1f" % (json.load(sys.stdin)["end"]["sum_received"]["bits_per_second"] / 1e6))')
    wait "$ipid" 2>/dev/null || true
    ratio=$(awk -v o="${ours:-0}" -v p="${peer:-0}" 'BEGIN { if (p > 0) printf "%.2f", o / p; else print "-" }')
    printf '%-6s %12s %12s %8s %6s %7s %7s\n' "$loss%" "${ours:--}" "${peer:--}" "$ratio" "$(cut -d' ' -f1 /proc/loadavg)" $cpu
    bash "$bed" down >/dev/null 2>&1
done
