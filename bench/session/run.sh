#!/usr/bin/env bash
# Usage: run.sh path/to/bench_session  (as root)
# Lane-3 goodput between viewb (behind NAT) and relay (public address) at
# 25 ms each way and 0, 1 and 3 % loss, beside iperf3's TCP on the same path.
# netbed's loss knob drops only UDP, so the same share of TCP is dropped here
# as well. Ours moves BENCH_MIB (default 160) MiB; iperf3 runs 10 s.
# BENCH_RUNS (default 5) pairs of runs per loss, BENCH_LOSSES (default
# "0 1 3") the loss rates. Prints per run: ours, iperf3, ours over iperf3,
# the load average, and the processor time (user+sys, seconds) of both
# sides of ours and of iperf3 in that same pair; then per loss the worst,
# median and best ratio.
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
work=$(mktemp -d /tmp/bench-session.XXXXXX)
trap 'stop_spinners; bash "$bed" down >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
for ((i = 0; i < ${BENCH_LOAD:-0}; ++i)); do
    sh -c 'while :; do :; done' &
    spinners+=($!)
done
sid=$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')
seed=$(od -An -N32 -tx1 /dev/urandom | tr -d ' \n')
# user+sys seconds of a command, from bash's time, into FILE
cpu_of() { awk '/^cpu / { printf "%.2f", $2 + $3 }' "$1"; }
printf '%-5s %3s %10s %10s %6s %6s %9s %9s %9s %9s\n' loss run ours_Mbps iperf_Mbps ratio load \
    cpu_send cpu_recv ipf_send ipf_recv
summary=()
for loss in ${BENCH_LOSSES:-0 1 3}; do
    bash "$bed" up "$loss" >/dev/null
    if [[ $loss != 0 ]]; then
        ip netns exec "$P-natb" nft add rule ip bed passing oifname wan meta l4proto tcp numgen random mod 100 \< "$loss" drop
        ip netns exec "$P-relay" nft add rule ip bed leaving oifname wan meta l4proto tcp numgen random mod 100 \< "$loss" drop
    fi
    ratios=()
    for run in $(seq "${BENCH_RUNS:-5}"); do
        { TIMEFORMAT='cpu %U %S'; time bash "$netbed" exec relay "$bin" machine "$sid" "$seed" 40000; } \
            2>"$work/machine.cpu" &
        mpid=$!
        sleep 0.3
        ours=$({ TIMEFORMAT='cpu %U %S'; time bash "$netbed" exec viewb "$bin" viewer "$sid" "$seed" \
            192.0.2.10:40000 "${BENCH_MIB:-160}"; } 2>"$work/viewer.cpu" | awk '/goodput_Mbps/ { print $2 }')
        grep -v '^cpu ' "$work/viewer.cpu" >&2 || true
        # The viewer's close ends the machine's session, and with it the machine.
        for _ in $(seq 50); do kill -0 "$mpid" 2>/dev/null || break; sleep 0.1; done
        kill "$mpid" 2>/dev/null || true
        wait "$mpid" 2>/dev/null || true
        bash "$netbed" exec relay iperf3 -s -1 -p 5201 >/dev/null 2>&1 &
        ipid=$!
        sleep 0.5
        bash "$netbed" exec viewb iperf3 -c 192.0.2.10 -p 5201 -t 10 -J >"$work/iperf.json" || true
        wait "$ipid" 2>/dev/null || true
        read -r peer ipf_send ipf_recv < <(/usr/bin/python3 - "$work/iperf.json" <<'PY'
import json, sys
try:
    j = json.load(open(sys.argv[1]))
    e = j["end"]
    secs = e["sum_received"]["seconds"]
    c = e["cpu_utilization_percent"]
    print("%.1f %.2f %.2f" % (e["sum_received"]["bits_per_second"] / 1e6,
                              c["host_total"] * secs / 100, c["remote_total"] * secs / 100))
except Exception:
    print("- - -")
PY
)
        ratio=$(awk -v o="${ours:-0}" -v p="${peer:-0}" 'BEGIN { if (p > 0) printf "%.2f", o / p; else print "-" }')
        ratios+=("$ratio")
        printf '%-5s %3s %10s %10s %6s %6s %9s %9s %9s %9s\n' "$loss%" "$run" "${ours:--}" "${peer:--}" "$ratio" \
            "$(cut -d' ' -f1 /proc/loadavg)" "$(cpu_of "$work/viewer.cpu")" "$(cpu_of "$work/machine.cpu")" \
            "$ipf_send" "$ipf_recv"
    done
    summary+=("$loss% $(printf '%s\n' "${ratios[@]}" | sort -g | awk '{ v[NR] = $1 } END { printf "worst %s  median %s  best %s", v[1], v[int((NR + 1) / 2)], v[NR] }')")
    bash "$bed" down >/dev/null 2>&1
done
echo "ratio ours/iperf3 over the runs:"
printf '  %s\n' "${summary[@]}"
