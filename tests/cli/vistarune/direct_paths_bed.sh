#!/bin/sh
# How often, and how fast, the direct path forms across the network bed:
# fresh host/viewer pairs (a new host identity and a new viewer folder each
# time) take a screenshot held to path=direct and one on the automatic path,
# on routers that drop unasked datagrams and on routers that take them (side
# by side, and with a router between them); then with one symmetric router
# the automatic path must fall back to the relay. Each run is bounded by a
# timeout; the bed is removed at the end.
#   direct_paths_bed.sh [VELTH]     PAIRS (20) pairs per router kind,
#                                   KINDS ("closed open open-hop") router kinds,
#                                   RUNS (10) runs with a symmetric router (0: none)
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
velth=${1:-$root/build/release/velth}
case $velth in /*) ;; *) velth=$PWD/$velth ;; esac
prefix=${NETBED_PREFIX:-rp}
pairs=${PAIRS:-20}
runs=${RUNS:-10}

work=$(mktemp -d /tmp/vr-direct-XXXXXX)
key=direct-paths-bed-relay-key
password=direct-paths-password-1
vr_timeout=40
. "$here/bed_pairs.sh"
printf '%s\n' "$key" >"$work/k"
vr_bg relay relay relay relay key=@"$work/k" >"$work/relay.out" 2>&1

fail=0
serial=0
# one KIND PATH-WORD: a fresh pair; prints "ms path" of its screenshot.
one() {
    serial=$((serial + 1))
    hf=host$serial vf=view$serial
    vr hosta $hf set relay=192.0.2.10 key=@"$work/k" password=$password >/dev/null
    vr viewb $vf set relay=192.0.2.10 key=@"$work/k" >/dev/null
    vr_bg h hosta $hf host >"$work/$hf.out" 2>&1
    i=0
    until grep -q '  reachable$' "$work/$hf.out" 2>/dev/null || [ $i -ge 400 ]; do sleep 0.05; i=$((i + 1)); done
    number=$(VISTARUNE_DIR=$work/$hf "$velth" eval 'print(replace(remote_settings().number, " ", ""))')
    t0=$(ms)
    out=$(vr viewb $vf shot "$number" out="$work/s.png" code=$password $2 2>&1)
    took=$(($(ms) - t0))
    kill "$(cat "$work/h.pid")" 2>/dev/null
    sleep 0.2
    case $out in
        *", direct "*) echo "$took direct" ;;
        *", relay (UDP), "*) echo "$took relay-udp" ;;
        *", relay (TCP), "*) echo "$took relay-tcp" ;;
        *) echo "$took none:$(echo "$out" | tail -1)" ;;
    esac
}
# series WHAT COUNT WANT-PATH AT-LEAST MOST-MS PATH-WORD
series() {
    what=$1 count=$2 want=$3 least=$4 most=$5 word=$6
    got=0 times=
    n=0
    while [ $n -lt "$count" ]; do
        r=$(one "$what" "$word")
        t=${r%% *} p=${r#* }
        [ "$p" = "$want" ] && [ "$t" -le "$most" ] && got=$((got + 1))
        times="$times $t:$p"
        n=$((n + 1))
    done
    verdict=ok
    [ $got -ge "$least" ] || { verdict=FAIL; fail=1; }
    printf '%-4s | %-52s | %s of %s %s within %s ms |%s\n' "$verdict" "$what" $got "$count" "$want" "$most" \
        "$times"
}
least=$((pairs - pairs / 20))
# Side by side, a datagram that opens one router's mapping reaches the other
# router with whatever hop limit it has left, so open routers there keep the
# first one to arrive tracked: that row shows what only a router between the
# two homes, as the internet always has, lets the hop limit prevent.
for kind in ${KINDS:-closed open open-hop}; do
    case $kind in
        *-hop) bed hop; label="${kind%-hop} routers, a router between" ;;
        *) bed no-hop; label="$kind routers side by side" ;;
    esac
    bed "${kind%-hop}-routers"
    series "$label, path=direct" "$pairs" direct "$least" 5000 path=direct
    series "$label, automatic path" "$pairs" direct "$least" 5000 ""
done
if [ "$runs" -gt 0 ]; then
    bed no-hop
    bed closed-routers
    bed symmetric nata
    series "symmetric host router, automatic path" "$runs" relay-udp "$runs" 2000 ""
    bed cone nata
fi
[ $fail = 0 ] && echo "direct paths across the bed: ok"
exit $fail
