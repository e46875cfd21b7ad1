#!/usr/bin/env bash
# Usage: run.sh path/to/bench_first_picture  (as root)
# The time to a session's first picture beside an SSH login over the same
# path, and key-to-picture latency beside ping's round trip. The session bed
# (prefix fp unless NETBED_PREFIX says otherwise) delays viewb's link by
# 25 ms each way; the machine runs in hosta beside an SSH server, the relay
# in its own host. The viewer in viewb connects RUNS (default 5) times and,
# on the last, presses KEYS (default 100) keys; the machine's screen turns
# at each. Prints the first picture's and the login's best and median, the
# keys' p50 and p95 and ping's round trip, with the ratios.
set -euo pipefail
bin=$(readlink -f "${1:?usage: run.sh path/to/bench_first_picture}")
here=$(cd "$(dirname "$0")" && pwd)
bed=$here/../../tests/vistarune/session/session_bed.sh
export NETBED_PREFIX=${NETBED_PREFIX:-fp}
P=$NETBED_PREFIX
runs=${RUNS:-5}
keys=${KEYS:-100}
key="a benchmark relay key of 32 byte"
for tool in ssh ssh-keygen /usr/sbin/sshd ping vde_switch wirefilter; do
    command -v "$tool" >/dev/null || { echo "$tool not found" >&2; exit 1; }
done
[[ $(id -u) == 0 ]] || { echo "needs root for the namespaces" >&2; exit 1; }
N() { local h=$1; shift; ip netns exec "$P-$h" "$@"; }

work=$(mktemp -d /tmp/bench-first-picture.XXXXXX)
pids=()
stop_all() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
    pids=()
}
trap 'stop_all; bash "$bed" down >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
mkdir -p "$work/machine"
. "$here/../common/bed_sshd.sh"
bed_sshd "$work"
secret=$(od -An -N32 -tx1 /dev/urandom | tr -d ' \n')
id=$("$bin" id "$secret")
at=(192.0.2.10 7431 "$key")
ms() { local t0 t1; t0=$(date +%s%N); "$@" >/dev/null; t1=$(date +%s%N); echo $(((t1 - t0) / 100000)) | sed 's/.$/.&/'; }

bash "$bed" up 0 >/dev/null
# The login reaches hosta through a port that nata forwards, as the direct
# session path does.
N nata nft add chain ip nat pre '{ type nat hook prerouting priority -100; }'
N nata nft add rule ip nat pre iifname wan tcp dport 2222 dnat to 10.1.0.2:22
N relay "$bin" relay 7431 "$key" 3600 </dev/null >"$work/relay.log" 2>&1 &
pids+=($!)
N hosta /usr/sbin/sshd -D -e -f "$work/sshd_config" </dev/null >"$work/sshd.log" 2>&1 &
pids+=($!)
sleep 0.5
N hosta "$bin" machine "$secret" "$work/machine" 192.0.2.10 7431 "$key" 3600 </dev/null >"$work/machine.log" \
    2>"$work/machine.err" &
pids+=($!)
for _ in $(seq 150); do grep -q registered "$work/machine.log" && break; sleep 0.1; done
grep -q registered "$work/machine.log" || { cat "$work/machine.log" "$work/machine.err" >&2; exit 1; }

first=() login=()
for ((r = 1; r <= runs; r++)); do
    k=0; [[ $r == "$runs" ]] && k=$keys
    N viewb "$bin" view "$id" "$work/viewer" "${at[@]}" "$k" >"$work/view.out" 2>>"$work/viewer.err"
    first+=("$(awk '/^first/ { print $2 }' "$work/view.out")")
    login+=("$(ms N viewb ssh "${ssh_opts[@]}" -p 2222 root@192.0.2.20 true)")
done
rtt=$(N viewb ping -c 20 -i 0.2 -q 192.0.2.10 | awk -F/ '/^rtt|^round-trip/ { print $5 }')
stat() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { printf "%.1f %.1f", v[1], v[int((NR + 1) / 2)] }'; }
read -r fb fm <<<"$(stat "${first[@]}")"
read -r lb lm <<<"$(stat "${login[@]}")"
read -r p50 p95 <<<"$(awk '/^key/ { print $2 }' "$work/view.out" | sort -n |
    awk '{ v[NR] = $1 } END { printf "%.1f %.1f", v[int(NR * 0.5 + 0.5)], v[int(NR * 0.95 + 0.5)] }')"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
printf '%-34s %8s %8s\n' "" best median
printf '%-34s %8s %8s\n' "first picture ms" "$fb" "$fm" "ssh login ms" "$lb" "$lm" \
    "first picture / login" "$(ratio "$fb" "$lb")" "$(ratio "$fm" "$lm")"
printf '%-34s %8s %8s\n' "" p50 p95
printf '%-34s %8s %8s\n' "key to picture ms ($keys keys)" "$p50" "$p95" "ping round trip ms" "$rtt" "" \
    "key / round trip" "$(ratio "$p50" "$rtt")" "$(ratio "$p95" "$rtt")"
sed 's/^/  /' "$work/viewer.err" >&2
