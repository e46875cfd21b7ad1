#!/usr/bin/env bash
# The bed for session tests across a network: netbed's namespaces (prefix
# "tr" unless NETBED_PREFIX says otherwise) with the viewb-natb link moved
# onto two vde switches joined by a wirefilter, which delays every frame by
# DELAY_MS (default 25) in each direction.
#   session_bed.sh up [LOSS_PCT]   make it; UDP loss on natb's and the relay's uplinks
#   session_bed.sh down            remove it and every daemon it started
set -euo pipefail
export NETBED_PREFIX=${NETBED_PREFIX:-tr}
P=$NETBED_PREFIX
BED=${NETBED_SH:-$(cd "$(dirname "$0")/../../.." && pwd)/tests/netbed/netbed.sh}
D=/tmp/$P-session-bed
N() { local h=$1; shift; ip netns exec "$P-$h" "$@"; }

up() {
  bash "$BED" up "$P" >/dev/null
  mkdir -p "$D"
  vde_switch -d -s "$D/a" -p "$D/a.pid"
  vde_switch -d -s "$D/b" -p "$D/b.pid"
  sleep 0.2
  wirefilter --daemon --pidfile "$D/w.pid" -v "$D/a:$D/b" -d "${DELAY_MS:-25}"
  sleep 0.2
  N viewb vde_plug2tap -d -P "$D/tv.pid" -s "$D/a" tapv
  N natb vde_plug2tap -d -P "$D/tn.pid" -s "$D/b" tapn
  sleep 0.3
  N viewb ip addr flush dev eth0; N viewb ip link set eth0 down
  N viewb ip addr add 10.2.0.2/24 dev tapv; N viewb ip link set tapv up
  N viewb ip route add default via 10.2.0.1
  N natb ip addr flush dev lan; N natb ip link set lan down
  N natb ip addr add 10.2.0.1/24 dev tapn; N natb ip link set tapn up
  local loss=${1:-0}
  bash "$BED" loss natb "$loss"
  bash "$BED" loss relay "$loss"
}

down() {
  for f in tv tn w a b; do
    [[ -f $D/$f.pid ]] && kill "$(cat "$D/$f.pid")" 2>/dev/null || true
  done
  rm -rf "$D"
  bash "$BED" down "$P"
}

case ${1:-} in
  up) shift; down 2>/dev/null || true; up "$@" ;;
  down) down ;;
  *) sed -n '2,8p' "$0"; exit 64 ;;
esac
