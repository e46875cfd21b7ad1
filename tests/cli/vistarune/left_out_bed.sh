#!/bin/sh
# What a folder transfer leaves out, and a slow one that moves, as users
# meet them across the network bed: host and viewer run as an ordinary
# account (nobody), so a folder of root's own is closed to them. A folder
# with an unreadable subfolder and a link to a folder, sent and fetched: a
# line for each part left out, exit 1. A folder of 20,010 files: the line
# and exit 1. A folder get whose big file a small disk refuses: a line for
# every file. A 700 MB file over an uplink held to 100 kB/s, sent and
# fetched: still moving past the old bound, its .part growing, no "no
# answer". One table row each; the bed is removed at the end.
#   left_out_bed.sh [VELTH]
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
velth=${1:-$root/build/release/velth}
case $velth in /*) ;; *) velth=$PWD/$velth ;; esac
prefix=${NETBED_PREFIX:-lo}
[ "$(id -u)" = 0 ] || { echo "needs root: the bed's namespaces and an account to become" >&2; exit 77; }

work=$(mktemp -d /tmp/vr-leftout-XXXXXX)
chmod 755 "$work"
key=left-out-bed-relay-key-01
password=left-out-bed-password-3
vr_timeout=300
. "$here/bed_pairs.sh"
trap 'for f in "$work"/*.pid; do [ -s "$f" ] && kill "$(cat "$f")" 2>/dev/null; done
      [ -n "${tiny:-}" ] && umount "$tiny"; cleanup' EXIT
nobody=65534
as_user() { setpriv --reuid=$nobody --regid=$nobody --clear-groups "$@"; }
# uvr HOST FOLDER WORDS...: vistarune in HOST as nobody, with its own folder
uvr() {
    h=$1 f=$2
    shift 2
    (cd "$work" && bed exec "$h" setpriv --reuid=$nobody --regid=$nobody --clear-groups \
        env VISTARUNE_DIR="$work/$f" HOME="$work/$f" timeout "$vr_timeout" "$work/vistarune" "$@")
}
uvr_bg() { # NAME HOST FOLDER WORDS...: uvr in the background, its pid in NAME.pid
    n=$1 h=$2 f=$3
    shift 3
    # Made here, for the account to write its pid into.
    : >"$work/$n.pid"
    chown $nobody "$work/$n.pid"
    (cd "$work" && bed exec "$h" setpriv --reuid=$nobody --regid=$nobody --clear-groups \
        env VISTARUNE_DIR="$work/$f" HOME="$work/$f" sh -c 'echo $$ >"$0"; exec "$@"' "$work/$n.pid" \
        "$work/vistarune" "$@") &
    pids="$pids $!"
}

# The accounts' own folders; the trees to move are root's, readable by all
# but for closed/.
for f in host view view2; do mkdir -p "$work/$f" && chown $nobody:$nobody "$work/$f"; done
mkdir -p "$work/perm/open" "$work/perm/closed" "$work/another"
for f in a b c; do echo "open $f" >"$work/perm/open/$f.txt"; done
for f in x y z; do echo "closed $f" >"$work/perm/closed/$f.txt"; done
for f in 1 2 3; do echo "behind $f" >"$work/another/$f.txt"; done
ln -s "$work/another" "$work/perm/linked"
chmod 700 "$work/perm/closed"
mkdir -p "$work/many"
(cd "$work/many" && seq 1 20010 | sed 's/^/f/' | xargs touch)
mkdir -p "$work/g1"
for i in $(seq -w 1 49); do echo "small $i" >"$work/g1/s$i.txt"; done
truncate -s 2G "$work/g1/big.bin"
truncate -s 700M "$work/slow700.bin" "$work/slowg.bin"
# A 200 MB disk for the viewer, mounted before it starts so that its
# namespace has it.
tiny=$work/tiny
mkdir -p "$tiny"
mount -t tmpfs -o size=200m,mode=0777 tmpfs "$tiny" || { echo "cannot mount a tmpfs" >&2; tiny=; exit 2; }

printf '%s\n' "$key" >"$work/k"
chmod 644 "$work/k"
for f in host view view2; do
    uvr hosta $f set relay=192.0.2.10 key=@"$work/k" >/dev/null || { echo "FAIL: set for $f"; exit 1; }
done
uvr hosta host set password=$password >/dev/null
vr_bg relay relay relay relay key=@"$work/k" >"$work/relay.out" 2>&1
uvr_bg host hosta host host >"$work/host.out" 2>&1
i=0
until grep -q '  reachable$' "$work/host.out" 2>/dev/null || [ $i -ge 600 ]; do sleep 0.05; i=$((i + 1)); done
grep -q '  reachable$' "$work/host.out" || { echo "FAIL: the host did not register"; cat "$work/host.out"; exit 1; }
number=$(as_user env VISTARUNE_DIR="$work/host" HOME="$work/host" "$velth" eval \
    'print(replace(remote_settings().number, " ", ""))')

fail=0
# row WHAT WANTED-EXIT WANTED(lines sorted, joined by |) WORDS...: the
# viewer's lines and exit code.
row() {
    what=$1 want_rc=$2 want=$3
    shift 3
    t0=$(ms)
    uvr viewb view "$@" code=$password >"$work/row.out" 2>&1
    rc=$?
    took=$(($(ms) - t0))
    got=$(sort "$work/row.out" | paste -sd'|')
    verdict=ok
    [ "$got" = "$want" ] && [ $rc = "$want_rc" ] || { verdict=FAIL; fail=1; }
    printf '%-4s | %-40s | exit %s | %6d ms | %s\n' "$verdict" "$what" "$rc" "$took" "$got"
    [ $verdict = ok ] || printf '       wanted exit %s: %s\n' "$want_rc" "$want"
}
lines() { printf '%s\n' "$@" | sort | paste -sd'|'; }

row "send of a folder with closed/ and linked" 1 "$(lines \
    "Sent $work/host/inbox/perm/open/a.txt" "Sent $work/host/inbox/perm/open/b.txt" \
    "Sent $work/host/inbox/perm/open/c.txt" "Skipped: perm/closed/: cannot be read" \
    "Skipped: perm/linked/: a link to a folder, not followed")" \
    send "$number" "$work/perm" to="$work/host/inbox"
[ ! -e "$work/host/inbox/perm/linked" ] && [ ! -e "$work/host/inbox/perm/closed" ] ||
    { echo "FAIL | the send brought what it said it left out"; fail=1; }
row "get of a folder with closed/ and linked" 1 "$(lines \
    "Received $work/view/got/perm/open/a.txt" "Received $work/view/got/perm/open/b.txt" \
    "Received $work/view/got/perm/open/c.txt" "Skipped: perm/closed/: cannot be read" \
    "Skipped: perm/linked/: a link to a folder, not followed")" \
    get "$number" "$work/perm" into="$work/view/got"

# 20,010 files: the first 20000 go, and the line says the rest did not.
t0=$(ms)
uvr viewb view send "$number" "$work/many" to="$work/host/inbox" code=$password >"$work/many.out" 2>&1
rc=$?
took=$(($(ms) - t0))
sent=$(grep -c '^Sent ' "$work/many.out")
said=$(grep -c "^$work/many holds more than 20000 files: the first 20000 are sent\$" "$work/many.out")
verdict=ok
[ $rc = 1 ] && [ "$sent" = 20000 ] && [ "$said" = 1 ] && ! grep -q '^sent$' "$work/many.out" || { verdict=FAIL; fail=1; }
printf '%-4s | %-40s | exit %s | %6d ms | %s Sent, the line %s time(s)\n' "$verdict" "send of 20,010 files" "$rc" \
    "$took" "$sent" "$said"

# The 2 GB file is refused by the 200 MB disk; every other file still
# comes, and each has its line.
t0=$(ms)
uvr viewb view get "$number" "$work/g1" into="$tiny" code=$password >"$work/g1.out" 2>&1
rc=$?
took=$(($(ms) - t0))
received=$(grep -c '^Received ' "$work/g1.out")
refused=$(grep -c '^Failed: g1/big.bin: no room for big.bin$' "$work/g1.out")
verdict=ok
[ $rc = 1 ] && [ "$received" = 49 ] && [ "$refused" = 1 ] && [ "$(wc -l <"$work/g1.out")" = 50 ] ||
    { verdict=FAIL; fail=1; }
for i in $(seq -w 1 49); do cmp -s "$work/g1/s$i.txt" "$tiny/g1/s$i.txt" || { verdict=FAIL; fail=1; }; done
printf '%-4s | %-40s | exit %s | %6d ms | %s Received, %s Failed\n' "$verdict" "get of 49 files and 2 GB into 200 MB" \
    "$rc" "$took" "$received" "$refused"
[ $verdict = ok ] || sed 's/^/       /' "$work/g1.out"

# 100 kB/s, one way at a time: the send over the viewer's uplink, the get
# over the host's. A percent of 700 MB takes 70 s there; the transfer must
# still be moving 100 s on, with no "no answer", its .part growing.
mkdir -p "$work/view2/slow"
chown $nobody:$nobody "$work/view2/slow"
size_of() { stat -c %s "$1" 2>/dev/null || echo 0; }
for way in send get; do
    if [ $way = send ]; then
        router=natb part=$work/host/slow/slow700.bin.part
        set -- send "$number" "$work/slow700.bin" to="$work/host/slow"
    else
        router=nata part=$work/view2/slow/slowg.bin.part
        set -- get "$number" "$work/slowg.bin" into="$work/view2/slow"
    fi
    bed exec $router tc qdisc add dev wan root tbf rate 800kbit burst 16kb latency 400ms
    uvr_bg slow_$way viewb view2 "$@" code=$password >"$work/slow_$way.out" 2>&1
    sleep 40
    a=$(size_of "$part")
    sleep 60
    b=$(size_of "$part")
    verdict=ok
    kill -0 "$(cat "$work/slow_$way.pid")" 2>/dev/null || verdict=FAIL
    grep -q 'no answer' "$work/slow_$way.out" && verdict=FAIL
    [ "$b" -gt "$a" ] && [ "$b" -lt 100000000 ] || verdict=FAIL
    [ $verdict = ok ] || fail=1
    printf '%-4s | %-40s | .part %s bytes at 40 s, %s at 100 s | %s\n' "$verdict" "$way of 700 MB at 100 kB/s" "$a" "$b" \
        "$(paste -sd'|' "$work/slow_$way.out")"
    kill "$(cat "$work/slow_$way.pid")" 2>/dev/null
    bed exec $router tc qdisc del dev wan root
done

[ $fail = 0 ] && echo "folder parts left out and slow transfers across the bed: ok"
exit $fail
