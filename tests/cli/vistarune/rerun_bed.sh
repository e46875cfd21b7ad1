#!/bin/sh
# A send and a get that ride out a 5 s outage of the viewer's router and
# finish, then are run again as a user who doubted them would: the second
# run's file lands beside the first under a numbered name, and the command
# names it as it was saved. One table row per run; the bed is removed at
# the end.
#   rerun_bed.sh [VELTH]
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
velth=${1:-$root/build/release/velth}
case $velth in /*) ;; *) velth=$PWD/$velth ;; esac
prefix=${NETBED_PREFIX:-rr}

work=$(mktemp -d /tmp/vr-rerun-XXXXXX)
key=rerun-bed-relay-key-0123
password=rerun-bed-password-7
vr_timeout=120
. "$here/bed_pairs.sh"

mkdir -p "$work/host" "$work/view" "$work/inbox" "$work/got"
head -c 16000000 /dev/urandom >"$work/big.bin"
printf '%s\n' "$key" >"$work/k"
vr hosta host set relay=192.0.2.10 key=@"$work/k" password=$password >/dev/null
vr viewb view set relay=192.0.2.10 key=@"$work/k" >/dev/null
vr_bg relay relay relay relay key=@"$work/k" >"$work/relay.out" 2>&1
vr_bg host hosta host host >"$work/host.out" 2>&1
i=0
until grep -q '  reachable$' "$work/host.out" 2>/dev/null || [ $i -ge 400 ]; do sleep 0.05; i=$((i + 1)); done
number=$(VISTARUNE_DIR=$work/host "$velth" eval 'print(replace(remote_settings().number, " ", ""))')

# Slow enough that the file is still moving when the viewer's router goes
# dark for 5 s, and back.
bed exec natb tc qdisc add dev wan root tbf rate 16mbit burst 32kb latency 400ms
outage() {
    sleep 2
    bed exec natb nft add rule ip bed passing drop
    sleep 5
    bed exec natb nft flush chain ip bed passing
}
fail=0
# row WHAT WANTED-LINE FOLDER LISTING OUTAGE WORDS...: the words' output
# must end with the wanted line, and the folder then hold what is listed.
row() {
    what=$1 want=$2 folder=$3 listing=$4 cut=$5
    shift 5
    cutter=
    [ "$cut" = yes ] && { outage & cutter=$!; }
    t0=$(ms)
    out=$(vr viewb view "$@" code="$password" 2>&1)
    took=$(($(ms) - t0))
    [ -n "$cutter" ] && wait "$cutter"
    line=$(printf '%s\n' "$out" | grep -E '^(Sent|Received) ' | tail -1)
    have=$(ls -A "$folder" | paste -sd'|')
    verdict=ok
    [ "$line" = "$want" ] && [ "$have" = "$listing" ] || { verdict=FAIL; fail=1; }
    printf '%-4s | %-36s | %6d ms | %s | %s\n' "$verdict" "$what" "$took" "$(printf '%s' "$out" | paste -sd'|')" "$have"
}
row "send through a 5 s outage" "Sent $work/inbox/big.bin" "$work/inbox" "big.bin" yes \
    send "$number" "$work/big.bin" to="$work/inbox"
row "the same send again" "Sent $work/inbox/big (2).bin" "$work/inbox" "big (2).bin|big.bin" no \
    send "$number" "$work/big.bin" to="$work/inbox"
row "get through a 5 s outage" "Received $work/got/big.bin" "$work/got" "big.bin" yes \
    get "$number" "$work/big.bin" into="$work/got"
row "the same get again" "Received $work/got/big (2).bin" "$work/got" "big (2).bin|big.bin" no \
    get "$number" "$work/big.bin" into="$work/got"
for f in inbox/big.bin "inbox/big (2).bin" got/big.bin "got/big (2).bin"; do
    cmp -s "$work/big.bin" "$work/$f" || { echo "FAIL | $f differs from the file sent"; fail=1; }
done
grep -E 'Received|Sent' "$work/host.out" | sed 's/^/host | /'
[ $fail = 0 ] && echo "reruns of finished transfers across the bed: ok"
exit $fail
