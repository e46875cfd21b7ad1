#!/usr/bin/env bash
# Usage: run.sh [VELTH]  (as root)
# What a user of vistarune's command line waits for, beside the raw path.
# Per one-way delay (BENCH_DELAYS, default "0 25" ms, on viewb's link) and
# loss (0 and 1 %, UDP and TCP alike, as packets leave either NAT router or
# the relay), and per best path left open (direct, relay UDP, relay TCP),
# it prints the path the session took (as shot's line names it) and the
# goodput of `vistarune get` and `vistarune send` of BENCH_MIB (default 256)
# MiB, from the command's start to its "Received " or "Sent " line (the
# connection counted: the command line prints no progress lines to time
# from, and subtracting a separate connection's time proved too noisy), and
# of an scp through `vistarune ssh-proxy`;
# beside them iperf3 each way and a direct scp through a DNAT port on nata,
# and the ratios get / iperf3 down, send / iperf3 up, proxied scp / direct scp,
# and the wall times get / direct scp and send / direct scp (direct scp's
# own time in scp_s); the machine's load is printed at each row.
# BENCH_LOSSES (default "0 1") picks the loss rates. With BENCH_ROUTER=natpmp
# the bed's NAT-PMP stand-in runs on nata and forwards the ports the machine
# asks for, so that viewers reach the machine at a port it knows.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
# bench/run passes a benchmark binary this one has not: velth is its VELTH.
velth=${1:-}
[[ $velth == */velth && -x $velth ]] || velth=${VELTH:-$root/build/release/velth}
velth=$(readlink -f "$velth")
bed=$root/tests/vistarune/session/session_bed.sh
export NETBED_PREFIX=${NETBED_PREFIX:-vc}
P=$NETBED_PREFIX
netbed=${NETBED_SH:-$(cd "$(dirname "$0")/../.." && pwd)/tests/netbed/netbed.sh}
export NETBED_SH=$netbed
mib=${BENCH_MIB:-256}
for tool in iperf3 scp ssh-keygen /usr/sbin/sshd vde_switch wirefilter; do
    command -v "$tool" >/dev/null || { echo "$tool not found" >&2; exit 1; }
done
[[ $(id -u) == 0 ]] || { echo "needs root for the namespaces" >&2; exit 1; }
N() { local h=$1; shift; ip netns exec "$P-$h" "$@"; }

work=$(mktemp -d /tmp/bench-vrcli.XXXXXX)
. "$here/../common/bed_daemons.sh"
trap 'stop_all; bash "$bed" down >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
"$root/apps/vistarune/pack.sh" "$work/vistarune" "$velth" >/dev/null
mkdir -p "$work/got" "$work/sent"
. "$here/../common/bed_sshd.sh"
bed_sshd "$work"
head -c $((mib * 1048576)) /dev/urandom >"$work/file"
printf 'a-benchmark-relay-key-of-32-byte\n' >"$work/k"
printf 'bench-password-1\n' >"$work/p"
mbps() { # SECONDS [LESS_SECONDS]
    awk -v b="$((mib * 1048576))" -v s="$1" -v l="${2:-0}" 'BEGIN { printf "%.1f", b * 8 / (s - l) / 1e6 }'
}
ratio() { awk -v o="${1:-0}" -v p="${2:-0}" 'BEGIN { if (p > 0) printf "%.2f", o / p; else print "-" }'; }
iperf() { # extra client words
    N hosta iperf3 -s -1 -p 5201 >/dev/null 2>&1 &
    local s=$!
    sleep 0.5
    N viewb iperf3 -c 192.0.2.20 -p 5201 -t 10 -J "$@" |
        /usr/bin/python3 -c 'import json,sys; print("%.1f" % (json.load(sys.stdin)["end"]["sum_received"]["bits_per_second"] / 1e6))'
    wait "$s" 2>/dev/null || true
}
shape() { # PATH LOSS: the blocks that leave PATH, then the loss
    bash "$netbed" clear
    case $1 in
    relay-udp) bash "$netbed" block-direct ;;
    relay-tcp) bash "$netbed" block-direct; bash "$netbed" block-udp-relay ;;
    esac
    [[ $2 == 0 ]] && return
    for h in nata natb relay; do
        local chain=passing
        [[ $h == relay ]] && chain=leaving
        for proto in udp tcp; do
            N "$h" nft add rule ip bed $chain oifname wan meta l4proto $proto numgen random mod 100 \< "$2" drop
        done
    done
}
# user+sys seconds a process and the children it waited for have used
proc_cpu() { sed 's/.*) //' "/proc/$1/stat" | awk '{ printf "%.2f", ($12 + $13 + $14 + $15) / 100 }'; }
# Runs WORDS... with /usr/bin/time writing user+sys into $work/cmd.cpu.
cpu_timed() { /usr/bin/time -f '%U %S' -o "$work/cmd.cpu" "$@"; }
cmd_cpu() { awk 'NF == 2 { printf "%.2f", $1 + $2 }' "$work/cmd.cpu"; }
vrt() { # HOST FOLDER WORDS...: as vr, timed by cpu_timed
    local h=$1 f=$2
    shift 2
    cpu_timed ip netns exec "$P-$h" env VISTARUNE_DIR="$work/$f" HOME="$work/$f" "$work/vistarune" "$@"
}
must_match() { cmp -s "$work/file" "$1" || { echo "$2 differs" >&2; exit 1; }; rm -f "$1"; }

printf '%-5s %-5s %-9s %-9s %8s %8s %8s %8s %8s %8s %8s %8s %8s %7s %6s %6s %5s %13s %13s %13s\n' delay loss open took get send scp_prox \
    iperf_dn iperf_up scp_dir g/iperf s/iperf scp/scp scp_s tg/scp ts/scp load cpu_scp+sshd cpu_get_v+h cpu_send_v+h
for delay in ${BENCH_DELAYS:-0 25}; do
    for loss in ${BENCH_LOSSES:-0 1}; do
        DELAY_MS=$delay bash "$bed" up 0 >/dev/null
        if [[ ${BENCH_ROUTER:-none} == natpmp ]]; then
            bg router nata /usr/bin/python3 "$root/tests/vistarune/relay/fake_router.py" dnat 10.1.0.1 192.0.2.20
            for _ in $(seq 100); do grep -q ready "$work/router.log" && break; sleep 0.05; done
        fi
        N nata nft add chain ip nat pre '{ type nat hook prerouting priority -100; }'
        N nata nft add rule ip nat pre iifname wan tcp dport 2222 dnat to 10.1.0.2:22
        N nata nft add rule ip nat pre iifname wan tcp dport 5201 dnat to 10.1.0.2:5201
        rm -rf "$work/relay" "$work/host" "$work/view"
        start_relay_and_host

        shape direct "$loss"
        c0=$(proc_cpu "$(cat "$work/sshd.pid")")
        t=$(timed cpu_timed ip netns exec "$P-viewb" scp -q "${ssh_opts[@]}" -P 2222 "$work/file" "root@192.0.2.20:$work/sent/file")
        c1=$(proc_cpu "$(cat "$work/sshd.pid")")
        cpu_scp="$(cmd_cpu)+$(awk -v a="$c0" -v b="$c1" 'BEGIN { printf "%.2f", b - a }')"
        must_match "$work/sent/file" "direct scp"
        scp_dir=$(mbps "$t")
        scp_s=$t
        down=$(iperf -R)
        up=$(iperf)
        for path in direct relay-udp relay-tcp; do
            shape $path "$loss"
            # The path the session took, as shot's line names it.
            took=$(vr viewb view shot "$number" out="$work/shot.png" code=@"$work/p" |
                sed -n 's/^[^,]*, [^,]*, \([^,]*\), .*/\1/p' | tr -d ' ()')
            h0=$(proc_cpu "$(cat "$work/host.pid")")
            t=$(to_last_line vrt viewb view get "$number" "$work/file" into="$work/got" code=@"$work/p")
            h1=$(proc_cpu "$(cat "$work/host.pid")")
            cpu_get="$(cmd_cpu)+$(awk -v a="$h0" -v b="$h1" 'BEGIN { printf "%.2f", b - a }')"
            must_match "$work/got/file" "get"
            get=$(mbps "$t")
            get_s=$t
            h0=$(proc_cpu "$(cat "$work/host.pid")")
            t=$(to_last_line vrt viewb view send "$number" "$work/file" to="$work/sent" code=@"$work/p")
            h1=$(proc_cpu "$(cat "$work/host.pid")")
            cpu_send="$(cmd_cpu)+$(awk -v a="$h0" -v b="$h1" 'BEGIN { printf "%.2f", b - a }')"
            must_match "$work/sent/file" "send"
            send=$(mbps "$t")
            send_s=$t
            proxy="$work/vistarune ssh-proxy $number code=@$work/p"
            t=$(timed N viewb env VISTARUNE_DIR="$work/view" scp -q "${ssh_opts[@]}" -o "ProxyCommand=$proxy" \
                "$work/file" "root@x:$work/sent/file")
            must_match "$work/sent/file" "scp through ssh-proxy"
            scp_prox=$(mbps "$t")
            printf '%-5s %-5s %-9s %-9s %8s %8s %8s %8s %8s %8s %8s %8s %8s %7.2f %6s %6s %5s %13s %13s %13s\n' "${delay}ms" "$loss%" $path "$took" "$get" "$send" \
                "$scp_prox" "$down" "$up" "$scp_dir" "$(ratio "$get" "$down")" "$(ratio "$send" "$up")" \
                "$(ratio "$scp_prox" "$scp_dir")" "$scp_s" "$(ratio "$get_s" "$scp_s")" "$(ratio "$send_s" "$scp_s")" \
                "$(cut -d' ' -f1 /proc/loadavg)" "$cpu_scp" "$cpu_get" "$cpu_send"
        done
        stop_all
        bash "$bed" down >/dev/null 2>&1
    done
done
