#!/bin/sh
# vistarune through an https relay across the network bed: the relay in
# relay behind stunnel4, which holds a certificate from a test CA; the host
# in hosta and the viewer in viewb trust that CA through the bundle in their
# TLS home folders. With no UDP to an https relay and both ends behind NAT,
# everything rides the relay's TCP pipe: find, shot, ls, send and get.
# A front end whose certificate names another machine is refused with the
# TLS client's own words, and so is a viewer that does not trust the CA.
#   https_relay.sh [VELTH]
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
velth=${1:-$root/build/release/velth}
case $velth in /*) ;; *) velth=$PWD/$velth ;; esac
prefix=${NETBED_PREFIX:-hr}
netbed=$root/tests/netbed/netbed.sh
for tool in stunnel4 openssl "$velth"; do
    command -v "$tool" >/dev/null || { echo "FAIL: https relay: $tool is missing" >&2; exit 2; }
done

work=$(mktemp -d /tmp/vr-https-XXXXXX)
pids=
cleanup() {
    for f in "$work"/*.pid; do [ -s "$f" ] && kill "$(cat "$f")" 2>/dev/null; done
    for p in $pids; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
    NETBED_PREFIX=$prefix "$netbed" down "$prefix"
    rm -rf "$work"
}
fail=0
expect() { # WHAT WANTED GOT
    if [ "$2" = "$3" ]; then echo "https relay: $1"; else echo "FAIL: $1: wanted '$2', got '$3'"; fail=1; fi
}

# A test CA, the front end's certificate for the relay's address, and one
# from the same CA for another name.
cd "$work" || exit 2
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.crt \
    -subj /CN=https-relay-test-root -days 2 -addext basicConstraints=critical,CA:TRUE >/dev/null 2>&1 || exit 2
leaf() { # NAME SUBJECT-ALT-NAMES
    printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\n' "$2" >"$1.cnf"
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=$1" \
        >/dev/null 2>&1 &&
        openssl x509 -req -in "$1.csr" -CA ca.crt -CAkey ca.key -CAcreateserial -out "$1.crt" -days 2 \
            -extfile "$1.cnf" >/dev/null 2>&1
}
leaf front IP:192.0.2.10 || exit 2
leaf elsewhere DNS:relay.elsewhere.test,IP:192.0.2.99 || exit 2
# The bundle a side trusts is <TLS home>/ssl/ca-certificates.crt; one put
# there by hand (no marker beside it) is used as it is.
for side in host view; do
    mkdir -p "$work/$side/data/velth/ssl"
    cp ca.crt "$work/$side/data/velth/ssl/ca-certificates.crt"
done
mkdir -p "$work/stranger/data/velth/ssl"
cp elsewhere.crt "$work/stranger/data/velth/ssl/ca-certificates.crt"
cat >stunnel.conf <<CONF
foreground = yes
pid =
debug = 3
[relay]
accept = 192.0.2.10:443
connect = 127.0.0.1:7431
cert = $work/front.crt
key = $work/front.key
[elsewhere]
accept = 192.0.2.10:8443
connect = 127.0.0.1:7431
cert = $work/elsewhere.crt
key = $work/elsewhere.key
CONF

"$root/apps/vistarune/pack.sh" "$work/vistarune" "$velth" >/dev/null || exit 2
NETBED_PREFIX=$prefix "$netbed" up "$prefix" >/dev/null || exit $?  # 77: no namespaces here, a skip
trap cleanup EXIT
trap 'exit 1' INT TERM
on() { # HOST FOLDER CMD...: CMD in HOST with that side's settings and TLS home
    h=$1 f=$2
    shift 2
    NETBED_PREFIX=$prefix "$netbed" exec "$h" env VISTARUNE_DIR="$work/$f" HOME="$work/$f" \
        XDG_DATA_HOME="$work/$f/data" "$@"
}
bg_pid() { # NAME HOST FOLDER CMD...: on in the background, the program's pid in NAME.pid
    n=$1 h=$2 f=$3
    shift 3
    on "$h" "$f" sh -c 'echo $$ >"$0"; exec "$@"' "$work/$n.pid" "$@" &
    pids="$pids $!"
}
vr() { on "$@"; }
vr_host() { vr hosta host "$work/vistarune" "$@"; }
vr_view() { vr viewb view "$work/vistarune" "$@"; }

printf 'https-relay-key-of-this-bed\n' >k
printf 'https-bed-password-42\n' >p
mkdir -p tree/a/b got inbox
for i in 1 2 3 4 5; do echo "file $i" >"tree/a/f$i.txt"; done
head -c 300000 /dev/urandom >tree/a/b/blob.bin

bg_pid relay relay relay "$work/vistarune" relay key=@"$work/k" >"$work/relay.out" 2>&1
bg_pid stunnel relay relay stunnel4 "$work/stunnel.conf" >"$work/stunnel.out" 2>&1
i=0
until NETBED_PREFIX=$prefix "$netbed" exec relay ss -Hltn 'sport = :443' | grep -q 192.0.2.10 &&
    NETBED_PREFIX=$prefix "$netbed" exec relay ss -Hltn 'sport = :7431' | grep -q . || [ $i -ge 200 ]; do
    sleep 0.05
    i=$((i + 1))
done
vr_host set relay=https://192.0.2.10 key=@"$work/k" password=@"$work/p" >/dev/null || fail=1
vr_view set relay=https://192.0.2.10 key=@"$work/k" >/dev/null || fail=1
bg_pid host hosta host "$work/vistarune" host >"$work/host.out" 2>&1
number=$(VISTARUNE_DIR=$work/host "$velth" eval 'print(replace(remote_settings().number, " ", ""))')
i=0
until grep -q '  reachable$' "$work/host.out" || [ $i -ge 400 ]; do sleep 0.05; i=$((i + 1)); done
expect "the host is a member through the https relay" "reachable" "$(grep -o 'reachable$' "$work/host.out" | head -1)"

out=$(vr viewb view "$velth" eval "print(remote_find([\"$number\", \"1000000001\"]))" 2>&1)
expect "remote_find through the https relay" "[true, false]" "$out"

line=$(vr_view shot "$number" out="$work/s.png" code=@"$work/p")
case $line in
    *", 1280x800, relay (TCP), "*" -> $work/s.png") echo "https relay: shot: $line" ;;
    *) echo "FAIL: shot through the https relay: $line"; fail=1 ;;
esac
[ -s "$work/s.png" ] || { echo "FAIL: shot wrote no picture"; fail=1; }

vr_view ls "$number" "$work/tree/a" code=@"$work/p" >"$work/ls.txt"
want=$(printf 'folder  %s\n' "$work/tree/a/b"; for i in 1 2 3 4 5; do printf 'file    7  %s\n' "$work/tree/a/f$i.txt"; done)
expect "ls through the https relay" "$want" "$(cat "$work/ls.txt")"

out=$(vr_view send "$number" "$work/tree" to="$work/inbox" code=@"$work/p" | tail -1)
expect "send through the https relay says sent" "sent" "$out"
diff -r "$work/tree" "$work/inbox/tree" >/dev/null || { echo "FAIL: the sent tree differs"; fail=1; }
out=$(vr_view get "$number" "$work/tree/a/b/blob.bin" into="$work/got" code=@"$work/p" | tail -1)
expect "get through the https relay says done" "done" "$out"
cmp -s "$work/tree/a/b/blob.bin" "$work/got/blob.bin" || { echo "FAIL: the fetched file differs"; fail=1; }

# The same CA, a certificate for another name: the TLS client's refusal.
vr viewb view "$work/vistarune" set relay=https://192.0.2.10:8443 >/dev/null || fail=1
out=$(vr_view ls "$number" code=@"$work/p" 2>&1); rc=$?
case "$out / $rc" in
    *"the certificate is for relay.elsewhere.test, 192.0.2.99, not 192.0.2.10"*" / 1")
        echo "https relay: a certificate for another name is refused: $out" ;;
    *) echo "FAIL: a certificate for another name: $out / $rc"; fail=1 ;;
esac
# A viewer whose bundle lacks the test CA does not get through either.
vr viewb stranger "$work/vistarune" set relay=https://192.0.2.10 key=@"$work/k" >/dev/null || fail=1
out=$(vr viewb stranger "$work/vistarune" ls "$number" code=@"$work/p" 2>&1); rc=$?
case "$out / $rc" in
    *"which is not in this machine's trust store"*" / 1") echo "https relay: an untrusted front end is refused: $out" ;;
    *) echo "FAIL: a front end from an unknown CA: $out / $rc"; fail=1 ;;
esac

[ $fail = 0 ] || { echo "--- host"; tail -20 "$work/host.out"; echo "--- relay"; tail -20 "$work/relay.out"; }
[ $fail = 0 ] && echo "vistarune through an https relay: ok"
exit $fail
