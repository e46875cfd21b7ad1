#!/bin/sh
# The screen window and the files window across the network bed: a relay
# in relay, the in-memory host of screen_host_test.cpp in hosta, and in
# viewb `vistarune shot` of that host, then the window scripts playing
# their events (screen_window.vl, files_window.vl).
#   screen_bed.sh [VELTH [TESTS_VISTARUNE_WINDOWS]]
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
velth=${1:-$root/build/release/velth}
helper=${2:-$root/build/release/tests/tests_vistarune_windows}
case $velth in /*) ;; *) velth=$PWD/$velth ;; esac
case $helper in /*) ;; *) helper=$PWD/$helper ;; esac
prefix=${NETBED_PREFIX:-rs}
netbed=${NETBED:-}
for candidate in "$root/tests/netbed/netbed.sh"; do
    [ -z "$netbed" ] && [ -x "$candidate" ] && netbed=$candidate
done
[ -n "$netbed" ] || { echo "netbed.sh not found (set NETBED)" >&2; exit 2; }

work=$(mktemp -d /tmp/vr-windows-XXXXXX)
key=window-bed-relay-key-0123
password=window-bed-password-7
pids=
cleanup() {
    touch "$work/host/stop" "$work/done"
    for p in $pids; do wait "$p" 2>/dev/null; done
    NETBED_PREFIX=$prefix "$netbed" down "$prefix"
    [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"
}
NETBED_PREFIX=$prefix "$netbed" up "$prefix" >/dev/null || exit $?  # 77: no namespaces here, a skip
trap cleanup EXIT INT TERM
in_ns() { # HOST FOLDER HOME CMD...: CMD in HOST with its own settings folder and home
    h=$1 f=$2 home=$3
    shift 3
    NETBED_PREFIX=$prefix "$netbed" exec "$h" env VISTARUNE_DIR="$work/$f" HOME="$home" "$@"
}

# Each side's home has a parent of its own, so the places list no one else.
mkdir -p "$work/host" "$work/view" "$work/relaycfg" "$work/hh/me/box/inner" "$work/vh/me/mine" "$work/drop"
head -c 1536 /dev/zero >"$work/hh/me/box/kilo.bin"
echo "from the machine" >"$work/hh/me/box/theirs.txt"
echo "from here" >"$work/vh/me/mine/ours.txt"
echo "dropped on the screen window" >"$work/drop/dropped.txt"
VISTARUNE_DIR=$work/host "$velth" eval \
    "remote_set({\"relay\": \"192.0.2.10\", \"relay_key\": \"$key\", \"password\": \"$password\", \"name\": \"screen host\"})" >/dev/null
for f in view shot; do
    VISTARUNE_DIR=$work/$f "$velth" eval "remote_set({\"relay\": \"192.0.2.10\", \"relay_key\": \"$key\"})" >/dev/null
done

in_ns relay relaycfg "$work/relaycfg" "$velth" run "$here/screen_relay.vl" "$work" "$key" >"$work/relay.out" 2>&1 &
pids="$pids $!"
i=0
while [ ! -e "$work/relay.ready" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i + 1)); done
in_ns hosta host "$work/hh/me" env VELTH_SCREEN_HOST="$work/host 600" \
    "$helper" --gtest_filter=ScreenBedHelper.ServeHost >"$work/host.out" 2>&1 &
pids="$pids $!"
i=0
until grep -q registered "$work/host.out" 2>/dev/null || [ $i -ge 600 ]; do sleep 0.05; i=$((i + 1)); done
grep -q registered "$work/host.out" || { echo "FAIL: the host did not register"; cat "$work/host.out"; exit 1; }
number=$(VISTARUNE_DIR=$work/host "$velth" eval 'print(replace(remote_settings().number, " ", ""))')

fail=0
"$root/apps/vistarune/pack.sh" "$work/vistarune" "$velth" >/dev/null || exit 2
(cd "$work" && in_ns viewb shot "$work/shot" "$work/vistarune" shot "$number" code="$password" out="$work/shot.png") \
    >"$work/shot.out" 2>&1 || { echo "FAIL: vistarune shot"; cat "$work/shot.out"; fail=1; }

for script in screen_window files_window; do
    [ $fail = 0 ] || break
    echo "--- $script"
    in_ns viewb view "$work/vh/me" "$velth" run "$here/$script.vl" "$work" "$number" "$password" || fail=1
done
if [ $fail != 0 ]; then
    echo "--- host calls"
    tail -40 "$work/host/calls.log" 2>/dev/null
fi
[ $fail = 0 ] && echo "the screen and files windows across the bed: ok"
exit $fail
