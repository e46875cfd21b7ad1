#!/usr/bin/env bash
# Usage: files.sh [VELTH]  (as root)
# How long `vistarune get` and `vistarune send` of a BENCH_MB (default 200)
# MB file take between viewb and the machine in hosta, each behind its NAT
# router on netbed's plain bed, over the direct path (path=direct) and
# through the relay (path=relay), beside scp of the same file in the same
# namespaces (through a DNAT port on nata to an sshd in hosta). Each command
# is timed from its start to its "Received " or "Sent " line, the connection
# counted. BENCH_RUNS (default 3) runs per row, BENCH_LOSSES (default "0 1")
# the loss rates, dropped alike for UDP and TCP as packets leave either
# router or the relay. Prints per row the seconds of each run, scp's, and
# the ratio to scp as median with its range; then the load. BENCH_PATHS
# ("direct relay") and BENCH_WHAT ("get send") pick the rows; BENCH_KEEP=DIR
# keeps the relay's, machine's and sshd's logs there.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
velth=$(readlink -f "${1:-${VELTH:-$root/build/release/velth}}")
export NETBED_PREFIX=${NETBED_PREFIX:-tf}
P=$NETBED_PREFIX
netbed=${NETBED_SH:-$root/tests/netbed/netbed.sh}
mb=${BENCH_MB:-200}
runs=${BENCH_RUNS:-3}
for tool in scp ssh-keygen /usr/sbin/sshd; do
    command -v "$tool" >/dev/null || { echo "$tool not found" >&2; exit 1; }
done
[[ $(id -u) == 0 ]] || { echo "needs root for the namespaces" >&2; exit 1; }
N() { local h=$1; shift; ip netns exec "$P-$h" "$@"; }

work=$(mktemp -d /tmp/bench-files.XXXXXX)
. "$here/../common/bed_daemons.sh"
trap 'stop_all; bash "$netbed" down "$P" >/dev/null 2>&1 || true; [[ -n ${BENCH_KEEP:-} ]] && cp "$work"/*.log "$BENCH_KEEP"/ 2>/dev/null; rm -rf "$work"' EXIT
"$root/apps/vistarune/pack.sh" "$work/vistarune" "$velth" >/dev/null
mkdir -p "$work/got" "$work/sent"
. "$here/../common/bed_sshd.sh"
bed_sshd "$work"
head -c $((mb * 1000000)) /dev/urandom >"$work/file"
printf 'a-benchmark-relay-key-of-32-byte\n' >"$work/k"
printf 'bench-password-1\n' >"$work/p"
must_match() { cmp -s "$work/file" "$1" || { echo "$2: the file differs" >&2; exit 1; }; rm -f "$1"; }
lossy() { # PCT
    [[ $1 == 0 ]] && return
    for h in nata natb relay; do
        local chain=passing
        [[ $h == relay ]] && chain=leaving
        for proto in udp tcp; do
            N "$h" nft add rule ip bed $chain oifname wan meta l4proto $proto numgen random mod 100 \< "$1" drop
        done
    done
}
# median and range of the ratios of the times in $1 to scp's in $2
spread() {
    awk -v a="$1" -v b="$2" 'BEGIN {
        n = split(a, x, " "); split(b, y, " ")
        for (i = 1; i <= n; ++i) r[i] = x[i] / y[i]
        for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (r[j] < r[i]) { t = r[i]; r[i] = r[j]; r[j] = t }
        printf "%.2f (%.2f-%.2f)", r[int((n + 1) / 2)], r[1], r[n] }'
}

echo "load at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-5s %-7s %-5s %-22s %-22s %s\n' loss path what seconds scp_seconds "ratio to scp: median (range)"
for loss in ${BENCH_LOSSES:-0 1}; do
    bash "$netbed" up "$P" >/dev/null
    N nata nft add chain ip nat pre '{ type nat hook prerouting priority -100; }'
    N nata nft add rule ip nat pre iifname wan tcp dport 2222 dnat to 10.1.0.2:22
    rm -rf "$work/relay" "$work/host" "$work/view"
    start_relay_and_host
    lossy "$loss"
    for path in ${BENCH_PATHS:-direct relay}; do
        for what in ${BENCH_WHAT:-get send}; do
            ours="" scps=""
            for _ in $(seq "$runs"); do
                if [[ $what == get ]]; then
                    t=$(to_last_line vr viewb view get "$number" "$work/file" into="$work/got" path=$path code=@"$work/p")
                    must_match "$work/got/file" "get"
                    s=$(timed N viewb scp -q "${ssh_opts[@]}" -P 2222 "root@192.0.2.20:$work/file" "$work/got/file")
                    must_match "$work/got/file" "scp from hosta"
                else
                    t=$(to_last_line vr viewb view send "$number" "$work/file" to="$work/sent" path=$path code=@"$work/p")
                    must_match "$work/sent/file" "send"
                    s=$(timed N viewb scp -q "${ssh_opts[@]}" -P 2222 "$work/file" "root@192.0.2.20:$work/sent/file")
                    must_match "$work/sent/file" "scp to hosta"
                fi
                ours+="$t " scps+="$s "
            done
            printf '%-5s %-7s %-5s %-22s %-22s %s\n' "$loss%" $path $what "$ours" "$scps" "$(spread "$ours" "$scps")"
        done
    done
    stop_all
    bash "$netbed" down "$P" >/dev/null 2>&1
done
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
