#!/usr/bin/env bash
# Usage: first_byte.sh [VELTH...]  (as root)
# How long a user of vistarune's command line waits before a transfer's
# first byte: a `vistarune get` of a one-byte file, from the command's
# start to its "Received " line, with the direct path open, no loss and no
# delay (the session bed of bench/vistarune_cli/run.sh, and as there the
# session picks its path itself). With more than one
# VELTH (an older build, say) each gets the same bed in turn, its host and
# viewer both of that build. TRIES (default 7) gets per build; prints the
# best, the median and the worst, and scp's own time for the same byte
# through a DNAT port on nata, beside them.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
builds=("$@")
[[ ${#builds[@]} == 0 ]] && builds=("${VELTH:-$root/build/release/velth}")
bed=$root/tests/vistarune/session/session_bed.sh
export NETBED_PREFIX=${NETBED_PREFIX:-vf}
P=$NETBED_PREFIX
netbed=$root/tests/netbed/netbed.sh
export NETBED_SH=$netbed
tries=${TRIES:-7}
[[ $(id -u) == 0 ]] || { echo "needs root for the namespaces" >&2; exit 1; }
N() { local h=$1; shift; ip netns exec "$P-$h" "$@"; }

work=$(mktemp -d /tmp/bench-vrfirst.XXXXXX)
. "$here/../common/bed_daemons.sh"
trap 'stop_all; bash "$bed" down >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
. "$here/../common/bed_sshd.sh"
bed_sshd "$work"
printf 'x' >"$work/file"
printf 'a-benchmark-relay-key-of-32-byte\n' >"$work/k"
printf 'bench-password-1\n' >"$work/p"
stats() { sort -g | awk '{ v[NR] = $1 } END { printf "%.3f %.3f %.3f", v[1], v[int((NR + 1) / 2)], v[NR] }'; }

printf '%-40s %6s %6s %6s   %6s %6s %6s\n' build best median worst scp_b scp_m scp_w
for velth in "${builds[@]}"; do
    velth=$(readlink -f "$velth")
    "$root/apps/vistarune/pack.sh" "$work/vistarune" "$velth" >/dev/null
    DELAY_MS=0 bash "$bed" up 0 >/dev/null
    N nata nft add chain ip nat pre '{ type nat hook prerouting priority -100; }'
    N nata nft add rule ip nat pre iifname wan tcp dport 2222 dnat to 10.1.0.2:22
    rm -rf "$work/host" "$work/view" "$work/got"
    mkdir -p "$work/got" "$work/sent"
    start_relay_and_host
    # The first session pays for what a host caches; the rest are timed.
    vr viewb view get "$number" "$work/file" into="$work/got" code=@"$work/p" >/dev/null
    ours=() scps=()
    for _ in $(seq "$tries"); do
        rm -f "$work/got/file"
        ours+=("$(to_last_line vr viewb view get "$number" "$work/file" into="$work/got" code=@"$work/p")")
        cmp -s "$work/file" "$work/got/file" || { echo "get differs" >&2; exit 1; }
        scps+=("$(timed N viewb scp -q "${ssh_opts[@]}" -P 2222 "root@192.0.2.20:$work/file" "$work/sent/file")")
    done
    printf '%-40s %6s %6s %6s   %6s %6s %6s\n' "$(basename "$velth")" \
        $(printf '%s\n' "${ours[@]}" | stats) $(printf '%s\n' "${scps[@]}" | stats)
    stop_all
    bash "$bed" down >/dev/null 2>&1
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
