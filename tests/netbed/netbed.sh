#!/usr/bin/env bash
# A small internet on one machine, for tests that cross a network: network namespaces joined by a
# bridge, two home networks behind NAT, and knobs for loss and blocked paths. Every address lives
# only inside these namespaces; nothing here routes to the machine's real network.
#
#   netbed.sh up [PREFIX]          make the bed (PREFIX names the namespaces, default "vb")
#   netbed.sh down [PREFIX]        remove it
#   netbed.sh exec HOST CMD...     run CMD in HOST: relay, nata, natb, hosta, viewb (or pub)
#   netbed.sh loss HOST PCT        drop PCT% of UDP leaving HOST's uplink (0 clears it)
#   netbed.sh block-direct         drop UDP between the two NAT routers (forces the relay)
#   netbed.sh block-udp-relay      also drop UDP to the relay (forces TCP to the relay)
#   netbed.sh clear                remove loss and blocks, and close the routers again
#   netbed.sh open-routers         let unasked datagrams reach the routers themselves (see below)
#   netbed.sh closed-routers       drop them again, as `up` leaves the routers
#   netbed.sh symmetric ROUTER     ROUTER (nata or natb) maps each destination to its own random port
#   netbed.sh cone ROUTER          ROUTER keeps one port per inside socket again, as `up` leaves it
#   netbed.sh hop                  put a router between the two NAT routers (see below)
#   netbed.sh no-hop               the NAT routers side by side again, as `up` leaves them
#
# Addresses: "internet" 192.0.2.0/24 on bridge br0 in namespace pub; relay 192.0.2.10; nata WAN
# 192.0.2.20 with LAN 10.1.0.1/24 and hosta 10.1.0.2; natb WAN 192.0.2.30 with LAN 10.2.0.1/24 and
# viewb 10.2.0.2. Needs root, iproute2 and nftables. Delay: see vde_switch/wirefilter in
# the environment notes; this kernel has no netem.
#
# The routers behave as home routers do: their own input from the WAN side takes only replies to
# flows they already track, and drops anything else before connection tracking confirms it, so an
# unasked datagram to a router's public address leaves no state behind. That is what lets two
# hosts behind them open a UDP path by sending to each other first, in either order. With
# open-routers such a datagram reaches the router itself (which answers port-unreachable), its
# flow stays tracked, and the far host's own datagrams of that flow then leave its masquerade from
# another port: the bed's routers as they were before, kept to test that behaviour.
#
# `up` leaves the two NAT routers side by side on one segment, which no two homes on the internet
# are. With `hop` each of them drops, before tracking it, what arrives on its WAN side with its
# hop limit spent: what a router between them would have done to it.
set -euo pipefail
P=${NETBED_PREFIX:-vb}
cmd=${1:-}; shift || true
[[ $cmd == up || $cmd == down ]] && P=${1:-$P}
ns() { echo "$P-$1"; }
nsx() { local h=$1; shift; ip netns exec "$(ns "$h")" "$@"; }

up() {
  for h in pub relay nata natb hosta viewb; do ip netns add "$(ns $h)"; nsx $h ip link set lo up; done
  nsx pub ip link add br0 type bridge; nsx pub ip link set br0 up
  wan() { # host addr
    # Both ends are made inside their namespaces: nothing appears in the machine's own, even briefly.
    ip link add "$P-$1w" netns "$(ns $1)" type veth peer name "$P-$1b" netns "$(ns pub)"
    nsx $1 ip link set "$P-$1w" name wan; nsx $1 ip addr add "$2/24" dev wan; nsx $1 ip link set wan up
    nsx pub ip link set "$P-$1b" master br0; nsx pub ip link set "$P-$1b" up
  }
  wan relay 192.0.2.10; wan nata 192.0.2.20; wan natb 192.0.2.30
  lan() { # router host net
    ip link add "$P-$2l" netns "$(ns $2)" type veth peer name "$P-$1l$2" netns "$(ns $1)"
    nsx $2 ip link set "$P-$2l" name eth0; nsx $2 ip addr add "$3.2/24" dev eth0; nsx $2 ip link set eth0 up
    nsx $2 ip route add default via "$3.1"
    nsx $1 ip link set "$P-$1l$2" name lan; nsx $1 ip addr add "$3.1/24" dev lan; nsx $1 ip link set lan up
    nsx $1 sysctl -qw net.ipv4.ip_forward=1
    nsx $1 nft -f - <<NFT
table ip nat {
  chain post { type nat hook postrouting priority 100; oifname "wan" masquerade; }
}
table ip bed {
  chain passing { type filter hook forward priority 0; }
  chain leaving { type filter hook output priority 0; }
  chain arriving { type filter hook input priority 0; }
}
NFT
    closed "$1"
  }
  lan nata hosta 10.1.0; lan natb viewb 10.2.0
  for h in relay; do nsx $h nft add table ip bed; nsx $h nft add chain ip bed leaving '{ type filter hook output priority 0; }'; done
  echo "bed $P is up: relay 192.0.2.10, hosta 10.1.0.2 behind nata 192.0.2.20, viewb 10.2.0.2 behind natb 192.0.2.30"
}

closed() { # router
  nsx "$1" nft flush chain ip bed arriving
  nsx "$1" nft add rule ip bed arriving iifname wan ct state established,related accept
  nsx "$1" nft add rule ip bed arriving iifname wan drop
}

down() { for h in pub relay nata natb hosta viewb; do ip netns del "$(ns $h)" 2>/dev/null || true; done; }

case $cmd in
  up) bash "$(dirname "$0")/namespaces_possible.sh" || exit 77; down; up ;;
  down) down ;;
  exec) h=$1; shift; nsx "$h" "$@" ;;
  loss) h=$1; pct=$2; chain=passing; [[ $h == relay ]] && chain=leaving
        nsx "$h" nft flush chain ip bed $chain
        [[ $pct == 0 ]] || nsx "$h" nft add rule ip bed $chain oifname wan meta l4proto udp numgen random mod 100 \< "$pct" drop ;;
  block-direct) for r in nata natb; do nsx $r nft add rule ip bed passing oifname wan ip daddr '{ 192.0.2.20, 192.0.2.30 }' meta l4proto udp drop; done ;;
  block-udp-relay) for r in nata natb; do nsx $r nft add rule ip bed passing oifname wan ip daddr 192.0.2.10 meta l4proto udp drop; done ;;
  open-routers) for r in nata natb; do nsx $r nft flush chain ip bed arriving; done ;;
  closed-routers) for r in nata natb; do closed $r; done ;;
  symmetric) nsx "$1" nft flush chain ip nat post
             nsx "$1" nft add rule ip nat post oifname wan masquerade random,fully-random ;;
  cone) nsx "$1" nft flush chain ip nat post; nsx "$1" nft add rule ip nat post oifname wan masquerade ;;
  hop) for r in nata natb; do
         nsx $r nft add table ip between
         nsx $r nft add chain ip between spent '{ type filter hook prerouting priority -300; }'
         nsx $r nft add rule ip between spent iifname wan ip ttl 1 drop
       done ;;
  no-hop) for r in nata natb; do nsx $r nft delete table ip between 2>/dev/null || true; done ;;
  clear) for r in nata natb; do nsx $r nft flush chain ip bed passing; closed $r; done; nsx relay nft flush chain ip bed leaving ;;
  *) sed -n '2,35p' "$0"; exit 64 ;;
esac
