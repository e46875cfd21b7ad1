#!/usr/bin/env bash
# Usage: run.sh path/to/bench_link  (as root)
# File transfer and SSH through a session, beside plain TCP on the same path.
# The session bed (prefix lk unless NETBED_PREFIX says otherwise) delays
# viewb's link by 25 ms each way; the machine runs in hosta beside an SSH
# server, the relay in its own host. Per loss (0 and 1 %, dropped by nft
# rules for UDP and TCP alike as packets leave either NAT router or the
# relay), it prints the goodput of a BENCH_MIB (default 256) MiB fetch and
# send through the session, an scp through the link, iperf3 each way and a
# direct scp through a DNAT port on nata, then the three ratios:
# fetch / iperf3 down, send / iperf3 up, link scp / direct scp.
set -euo pipefail
bin=$(readlink -f "${1:?usage: run.sh path/to/bench_link}")
here=$(cd "$(dirname "$0")" && pwd)
bed=$here/../../tests/vistarune/session/session_bed.sh
export NETBED_PREFIX=${NETBED_PREFIX:-lk}
P=$NETBED_PREFIX
mib=${BENCH_MIB:-256}
key="a benchmark relay key of 32 byte"
for tool in iperf3 scp ssh-keygen /usr/sbin/sshd vde_switch wirefilter; do
    command -v "$tool" >/dev/null || { echo "$tool not found" >&2; exit 1; }
done
[[ $(id -u) == 0 ]] || { echo "needs root for the namespaces" >&2; exit 1; }
N() { local h=$1; shift; ip netns exec "$P-$h" "$@"; }

work=$(mktemp -d /tmp/bench-link.XXXXXX)
pids=()
stop_all() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
    pids=()
}
trap 'stop_all; bash "$bed" down >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
mkdir -p "$work/machine" "$work/got" "$work/sent"
. "$here/../common/bed_sshd.sh"
bed_sshd "$work"
head -c $((mib * 1048576)) /dev/urandom >"$work/file"
secret=$(od -An -N32 -tx1 /dev/urandom | tr -d ' \n')
id=$("$bin" id "$secret")
at=(192.0.2.10 7431 "$key")

# Seconds a command takes, to the millisecond.
timed() { local t0 t1; t0=$(date +%s%N); "$@" >/dev/null; t1=$(date +%s%N); awk -v d=$((t1 - t0)) 'BEGIN { print d / 1e9 }'; }
mbps() { awk -v b="$((mib * 1048576))" -v s="$1" 'BEGIN { printf "%.1f", b * 8 / s / 1e6 }'; }
ratio() { awk -v o="${1:-0}" -v p="${2:-0}" 'BEGIN { if (p > 0) printf "%.2f", o / p; else print "-" }'; }
iperf() { # extra client words
    N hosta iperf3 -s -1 -p 5201 >/dev/null 2>&1 &
    local s=$!
    sleep 0.5
    N viewb iperf3 -c 192.0.2.20 -p 5201 -t 10 -J "$@" |
        /usr/bin/python3 -c 'import json,sys; print("%.1f" % (json.load(sys.stdin)["end"]["sum_received"]["bits_per_second"] / 1e6))'
    wait "$s" 2>/dev/null || true
}

printf '%-5s %8s %8s %8s %8s %8s %8s %8s %8s %8s\n' loss fetch send scp_link iperf_dn iperf_up scp_dir \
    f/iperf s/iperf scp/scp
for loss in 0 1; do
    bash "$bed" up 0 >/dev/null
    for h in nata natb relay; do
        chain=passing; [[ $h == relay ]] && chain=leaving
        N "$h" nft flush chain ip bed $chain
        [[ $loss == 0 ]] && continue
        for proto in udp tcp; do
            N "$h" nft add rule ip bed $chain oifname wan meta l4proto $proto numgen random mod 100 \< "$loss" drop
        done
    done
    # The direct peers reach hosta through ports that nata forwards.
    N nata nft add chain ip nat pre '{ type nat hook prerouting priority -100; }'
    N nata nft add rule ip nat pre iifname wan tcp dport 2222 dnat to 10.1.0.2:22
    N nata nft add rule ip nat pre iifname wan tcp dport 5201 dnat to 10.1.0.2:5201

    N relay "$bin" relay 7431 "$key" 3600 </dev/null >"$work/relay.log" 2>&1 &
    pids+=($!)
    N hosta /usr/sbin/sshd -D -e -f "$work/sshd_config" </dev/null >"$work/sshd.log" 2>&1 &
    pids+=($!)
    sleep 0.5
    rm -rf "$work/machine"/*
    N hosta "$bin" machine "$secret" "$work/machine" 192.0.2.10 7431 "$key" 3600 </dev/null >"$work/machine.log" \
        2>"$work/machine.err" &
    pids+=($!)
    for _ in $(seq 150); do grep -q registered "$work/machine.log" && break; sleep 0.1; done
    grep -q registered "$work/machine.log" || { cat "$work/machine.log" "$work/machine.err" >&2; exit 1; }

    rm -f "$work/got/file" "$work/sent/file"
    fetch=$(N viewb "$bin" fetch "$id" "$work/viewer" "${at[@]}" "$work/file" "$work/got" 2>>"$work/viewer.err")
    cmp -s "$work/file" "$work/got/file" || { echo "fetched file differs" >&2; exit 1; }
    send=$(N viewb "$bin" send "$id" "$work/viewer" "${at[@]}" "$work/file" "$work/sent" 2>>"$work/viewer.err")
    cmp -s "$work/file" "$work/sent/file" || { echo "sent file differs" >&2; exit 1; }
    rm -f "$work/got/file" "$work/sent/file"
    proxy="$bin proxy $id $work/viewer ${at[0]} ${at[1]} '$key'"
    t=$(timed N viewb scp -q "${ssh_opts[@]}" -o "ProxyCommand=$proxy" "$work/file" "root@x:$work/sent/file")
    cmp -s "$work/file" "$work/sent/file" || { echo "scp through the link differs" >&2; exit 1; }
    scp_link=$(mbps "$t")
    rm -f "$work/sent/file"
    t=$(timed N viewb scp -q "${ssh_opts[@]}" -P 2222 "$work/file" "root@192.0.2.20:$work/sent/file")
    cmp -s "$work/file" "$work/sent/file" || { echo "direct scp differs" >&2; exit 1; }
    scp_dir=$(mbps "$t")
    rm -f "$work/sent/file"
    down=$(iperf -R)
    up=$(iperf)

    printf '%-5s %8s %8s %8s %8s %8s %8s %8s %8s %8s\n' "$loss%" "$fetch" "$send" "$scp_link" "$down" "$up" \
        "$scp_dir" "$(ratio "$fetch" "$down")" "$(ratio "$send" "$up")" "$(ratio "$scp_link" "$scp_dir")"
    stop_all
    bash "$bed" down >/dev/null 2>&1
done
sed 's/^/  /' "$work/viewer.err" >&2
