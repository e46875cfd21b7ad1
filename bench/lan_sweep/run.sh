#!/usr/bin/env bash
# Usage: run.sh  (as root; VELTH names the tool, NETBED_PREFIX the bed)
# lan_sweep beside `arp-scan --localnet` on one /22: a bridge in its own
# namespace, the sweeping machine at 10.80.0.1/22 and 20 peers spread over
# the four /24s of the range, each in a namespace of its own. Each side runs
# RUNS (default 3) times, taking turns; prints the wall time of every run
# (process start to exit, the sweep's own 500 ms window included) and the
# hosts each found, and whether the sweep found every host arp-scan found.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
velth=${VELTH:-$root/build/release/velth}
P=${NETBED_PREFIX:-lw}
runs=${RUNS:-3}
command -v arp-scan >/dev/null || { echo "arp-scan not found" >&2; exit 1; }
[[ $(id -u) == 0 ]] || { echo "needs root for the namespaces" >&2; exit 1; }
bash "$root/tests/netbed/namespaces_possible.sh" || { echo "no network namespaces here" >&2; exit 1; }
nsx() { local h=$1; shift; ip netns exec "$P-$h" "$@"; }
peers=()
for i in $(seq 0 19); do peers+=("10.80.$((i % 4)).$((10 + 11 * (i / 4) + i % 3))"); done
beds_down() {
    for h in br me $(seq 0 19 | sed 's/^/p/'); do ip netns del "$P-$h" 2>/dev/null || true; done
}
beds_down
work=$(mktemp -d)
trap 'beds_down; rm -rf "$work"' EXIT
ip netns add "$P-br"; nsx br ip link set lo up
nsx br ip link add br0 type bridge; nsx br ip link set br0 up
attach() { # name address/prefix
    ip netns add "$P-$1"; nsx "$1" ip link set lo up
    ip link add "$P-$1x" netns "$P-$1" type veth peer name "$P-$1b" netns "$P-br"
    nsx "$1" ip link set "$P-$1x" name eth0
    nsx "$1" ip addr add "$2" dev eth0; nsx "$1" ip link set eth0 up
    nsx br ip link set "$P-$1b" master br0; nsx br ip link set "$P-$1b" up
}
attach me 10.80.0.1/22
for i in $(seq 0 19); do attach "p$i" "${peers[i]}/22"; done

cat > "$work/sweep.vl" <<'VL'
let r = lan_sweep("eth0", 500)
for h in r.hosts {
  print(h.address)
}
VL
# Milliseconds a command takes; its output (one address a line) to $2.
timed() { # out command...
    local out=$1 t0 t1; shift
    t0=$(date +%s%N); "$@" >"$out"; t1=$(date +%s%N)
    echo $(((t1 - t0) / 1000000))
}
sweep_ms=() scan_ms=()
for ((r = 0; r < runs; r++)); do
    # A cold neighbour table for each side, as on a first sweep.
    nsx me ip neigh flush dev eth0
    sweep_ms+=("$(timed "$work/sweep.txt" nsx me "$velth" run "$work/sweep.vl")")
    nsx me ip neigh flush dev eth0
    scan_ms+=("$(timed "$work/scan.raw" nsx me arp-scan --localnet -I eth0 -q -x)")
    awk '{ print $1 }' "$work/scan.raw" > "$work/scan.txt"
done
sort -u "$work/sweep.txt" > "$work/a"; sort -u "$work/scan.txt" > "$work/b"
missing=$(comm -13 "$work/a" "$work/b" | wc -l)
printf '%-22s %s\n' "lan_sweep ms" "${sweep_ms[*]}" "arp-scan ms" "${scan_ms[*]}"
printf '%-22s %s\n' "hosts (sweep, scan)" "$(wc -l < "$work/a") $(wc -l < "$work/b") of ${#peers[@]}"
best() { printf '%s\n' "$@" | sort -n | head -1; }
bs=$(best "${sweep_ms[@]}") ba=$(best "${scan_ms[@]}")
printf '%-22s %s\n' "best (sweep / scan)" "$bs / $ba ms = $(awk -v a="$bs" -v b="$ba" 'BEGIN { printf "%.2f", a / b }')"
if [[ $missing == 0 ]]; then echo "the sweep found every host arp-scan found"; else
    echo "the sweep missed $missing host(s) arp-scan found:"; comm -13 "$work/a" "$work/b"; fi
