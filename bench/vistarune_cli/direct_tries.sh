#!/usr/bin/env bash
# Usage: direct_tries.sh [VELTH]  (as root)
# How often a viewer in viewb reaches the machine in hosta over the direct
# path alone, each behind its own NAT router: TRIES (default 20) screenshots
# with path=direct, counted when the shot's line names the direct path; then
# AUTO_TRIES (default 1) shots on an automatic path, counted when the line
# names a direct path; with BIG_GET=1 also a 64 MiB
# get over path=direct checked by its sha256.
# ROUTER=natpmp runs the bed's NAT-PMP stand-in on nata first (it forwards
# the ports the machine asks for), ROUTER=none (the default) leaves both
# routers plain masquerades. ROUTERS=open lets unasked datagrams reach the
# routers themselves (netbed.sh open-routers, the bed's old routers);
# ROUTERS=closed (the default) drops them as home routers do. DELAY_MS=N
# delays natb's WAN link, the one between the two routers, by N ms each way
# (vde_switch and wirefilter). Prints the
# machine's load beside the counts.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
velth=${1:-${VELTH:-$root/build/release/velth}}
velth=$(readlink -f "$velth")
export NETBED_PREFIX=${NETBED_PREFIX:-vt}
P=$NETBED_PREFIX
netbed=$root/tests/netbed/netbed.sh
tries=${TRIES:-20}
router=${ROUTER:-none}
routers=${ROUTERS:-closed}
auto_tries=${AUTO_TRIES:-1}
[[ $(id -u) == 0 ]] || { echo "needs root for the namespaces" >&2; exit 1; }
N() { local h=$1; shift; ip netns exec "$P-$h" "$@"; }

work=$(mktemp -d /tmp/direct-tries.XXXXXX)
. "$here/../common/bed_daemons.sh"
trap 'stop_all; bash "$netbed" down "$P" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
"$root/apps/vistarune/pack.sh" "$work/vistarune" "$velth" >/dev/null
bash "$netbed" up "$P" >/dev/null
[[ $routers == open ]] && bash "$netbed" open-routers
if [[ ${DELAY_MS:-0} != 0 ]]; then
    # natb's end of the bridge goes onto a bridge of its own with one tap; the
    # wirefilter joins that tap's hub to a second tap on the bed's bridge.
    N pub ip tuntap add dA mode tap
    N pub ip tuntap add dB mode tap
    N pub ip link add br1 type bridge
    N pub ip link set "$P-natbb" nomaster
    N pub ip link set "$P-natbb" master br1
    N pub ip link set dA master br1
    N pub ip link set dB master br0
    for l in br1 dA dB; do N pub ip link set $l up; done
    N pub vde_switch --daemon --hub --tap dA --sock "$work/sw" -p "$work/sw.pid" </dev/null >"$work/sw.log" 2>&1
    for _ in $(seq 50); do [[ -S $work/sw/ctl ]] && break; sleep 0.1; done
    N pub wirefilter --daemon --pidfile "$work/wf.pid" -v "$work/sw:tap://dB" -d "$DELAY_MS" </dev/null >"$work/wf.log" 2>&1
fi
printf 'a-relay-key-for-the-direct-tries\n' >"$work/k"
printf 'tries-password-1\n' >"$work/p"
if [[ $router == natpmp ]]; then
    bg router nata /usr/bin/python3 "$root/tests/vistarune/relay/fake_router.py" dnat 10.1.0.1 192.0.2.20
    for _ in $(seq 100); do grep -q ready "$work/router.log" && break; sleep 0.05; done
fi
bg relay relay "$work/vistarune" relay key=@"$work/k"
vr hosta host set relay=192.0.2.10 key=@"$work/k" password=@"$work/p" >/dev/null
vr viewb view set relay=192.0.2.10 key=@"$work/k" >/dev/null
number=$(VISTARUNE_DIR=$work/host "$velth" eval 'print(replace(remote_settings().number, " ", ""))')
bg host hosta env VISTARUNE_DIR="$work/host" HOME="$work/host" "$work/vistarune" host
for _ in $(seq 300); do grep -q '  reachable$' "$work/host.log" && break; sleep 0.1; done

load() { cut -d' ' -f1-3 /proc/loadavg; }
echo "router: $router, routers $routers, delay ${DELAY_MS:-0} ms; load at the start: $(load)"
shown=0
for i in $(seq "$tries"); do
    t0=$(date +%s%N)
    line=$(vr viewb view shot "$number" out="$work/shot.png" path=direct code=@"$work/p" 2>&1 || true)
    t1=$(date +%s%N)
    case $line in *", direct "*) shown=$((shown + 1)); ok=shown ;; *) ok=failed ;; esac
    printf 'try %2d: %-6s %5.1f s  %s\n' "$i" "$ok" "$(awk -v d=$((t1 - t0)) 'BEGIN { print d / 1e9 }')" "$line"
done
echo "path=direct: shown in $shown of $tries tries (load at the end: $(load))"
direct=0
for i in $(seq "$auto_tries"); do
    line=$(vr viewb view shot "$number" out="$work/shot.png" code=@"$work/p" 2>&1 || true)
    case $line in *", direct "*) direct=$((direct + 1)) ;; esac
    echo "automatic path, try $i: $line"
done
echo "automatic path: direct in $direct of $auto_tries tries"
if [[ ${BIG_GET:-0} == 1 ]]; then
    mkdir -p "$work/got"
    head -c $((64 * 1048576)) /dev/urandom >"$work/big.bin"
    vr viewb view get "$number" "$work/big.bin" into="$work/got" path=direct code=@"$work/p" >/dev/null 2>&1 || true
    want=$(sha256sum <"$work/big.bin" | cut -d' ' -f1)
    got=$(sha256sum <"$work/got/big.bin" 2>/dev/null | cut -d' ' -f1 || true)
    [[ $want == "$got" ]] && echo "64 MiB get over path=direct: sha256 kept" || echo "64 MiB get over path=direct: sha256 differs"
fi
