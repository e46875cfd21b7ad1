#!/usr/bin/env bash
# A small home network in namespaces for the sweep and driver tests:
#   homebed.sh up PREFIX DIR    make it and start the device fakes (their logs go to DIR)
#   homebed.sh down PREFIX DIR  stop the fakes and remove every namespace
# PREFIX-br holds bridge br0; PREFIX-me (the sweeping machine) has eth0
# 10.77.0.1/24 on the bridge, plus veth ends d21 (a /21), d31 (a /31) and
# off0 (down). Peers on the bridge: PREFIX-p9 10.77.0.9 (SSDP and Kasa),
# PREFIX-p10 10.77.0.10 (mDNS, a locally administered MAC) and PREFIX-p200
# 10.77.0.200 (the Govee light, with .201 beside it). Nothing leaves the namespaces.
set -euo pipefail
cmd=$1 P=$2 DIR=$3
HERE=$(cd "$(dirname "$0")" && pwd)
nsx() { local h=$1; shift; ip netns exec "$P-$h" "$@"; }

down() {
  if [[ -f $DIR/pids ]]; then
    while read -r pid; do kill "$pid" 2>/dev/null || true; done < "$DIR/pids"
    rm -f "$DIR/pids"
  fi
  # Whatever still runs inside the bed's own namespaces goes with them.
  for h in br me p9 p10 p200; do
    for pid in $(ip netns pids "$P-$h" 2>/dev/null); do kill "$pid" 2>/dev/null || true; done
    ip netns del "$P-$h" 2>/dev/null || true
  done
}

peer() { # name address mac
  ip netns add "$P-$1"; nsx "$1" ip link set lo up
  # Both ends are made inside their namespaces: an interface that showed up
  # in the machine's own namespace, even briefly, would race other tests
  # that list the machine's interfaces.
  ip link add "$P-$1x" netns "$P-$1" type veth peer name "$P-$1b" netns "$P-br"
  nsx "$1" ip link set "$P-$1x" name eth0
  [[ -n $3 ]] && nsx "$1" ip link set eth0 address "$3"
  nsx "$1" ip addr add "$2/24" dev eth0; nsx "$1" ip link set eth0 up
  nsx br ip link set "$P-$1b" master br0; nsx br ip link set "$P-$1b" up
}

fake() { # peer mode address
  # A plain command, not the nsx function: then $! is the process that
  # becomes the fake (ip netns exec execs it), not a subshell around it.
  ip netns exec "$P-$1" /usr/bin/python3 "$HERE/home_fakes.py" "$2" "$3" "$DIR" >>"$DIR/fakes.err" 2>&1 &
  echo $! >> "$DIR/pids"
}

up() {
  bash "$HERE/../../netbed/namespaces_possible.sh" || exit 77
  down
  mkdir -p "$DIR"
  ip netns add "$P-br"; nsx br ip link set lo up
  nsx br ip link add br0 type bridge; nsx br ip link set br0 up
  peer me 10.77.0.1 ""
  for d in d21:10.88.0.1/21 d31:10.99.0.0/31 off0:10.66.0.1/24; do
    nsx me ip link add "${d%%:*}" type veth peer name "${d%%:*}p"; nsx me ip addr add "${d#*:}" dev "${d%%:*}"
  done
  for d in d21 d31; do nsx me ip link set "${d}p" up; nsx me ip link set "$d" up; done
  peer p9 10.77.0.9 d8:a0:11:00:00:09
  peer p10 10.77.0.10 da:12:34:56:78:10
  peer p200 10.77.0.200 a4:c1:38:00:02:00
  # The light's second address, for replies from a stranger, sits on a
  # side link that answers no ARP, so the sweep does not count it as a host.
  nsx p200 ip link add s0 type veth peer name s0p; nsx p200 ip addr add 10.77.0.201/32 dev s0
  nsx p200 ip link set s0p up; nsx p200 ip link set s0 up
  nsx p200 sysctl -qw net.ipv4.conf.all.arp_ignore=1
  fake p9 ssdp 10.77.0.9; fake p9 kasa 10.77.0.9
  fake p10 mdns 10.77.0.10; fake p200 govee 10.77.0.200
  for m in ssdp kasa mdns govee; do
    for _ in $(seq 1200); do [[ -f $DIR/$m.ready ]] && break; sleep 0.05; done
    [[ -f $DIR/$m.ready ]] || { echo "fake $m did not start" >&2; cat "$DIR/fakes.err" >&2; exit 1; }
  done
}

"$cmd"
