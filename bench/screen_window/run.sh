#!/bin/sh
# The screen window's frame time and CPU per frame while a 1920x1080 screen
# changes every frame, beside python3-pil resizing the same frames to
# 1280x720 with BOX. The host (the in-memory desktop of the window tests)
# and the relay run in the network bed's namespaces, the window in viewb.
#   run.sh [ignored] ; VELTH, TESTS_VISTARUNE_WINDOWS and SECONDS may be set
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
velth=${VELTH:-$root/build/release/velth}
helper=${TESTS_VISTARUNE_WINDOWS:-$root/build/release/tests/tests_vistarune_windows}
seconds=${SECONDS_RUN:-10}
prefix=${NETBED_PREFIX:-rs}
netbed=${NETBED:-}
for candidate in "$root/tests/netbed/netbed.sh"; do
    [ -z "$netbed" ] && [ -x "$candidate" ] && netbed=$candidate
done
[ -n "$netbed" ] || { echo "skipped: netbed.sh not found (set NETBED)"; exit 0; }
[ "$(id -u)" = 0 ] || { echo "skipped: the network bed needs root"; exit 0; }
[ -x "$helper" ] || { echo "skipped: no $helper (cmake --build build/release --target tests_vistarune_windows)"; exit 0; }
/usr/bin/python3 -c 'import PIL, numpy' 2>/dev/null || { echo "skipped: python3-pil or python3-numpy is missing"; exit 0; }

work=$(mktemp -d /tmp/vr-screen-bench-XXXXXX)
key=window-bench-relay-key-01
password=window-bench-password-7
pids=
cleanup() {
    touch "$work/host/stop" "$work/done"
    for p in $pids; do wait "$p" 2>/dev/null; done
    NETBED_PREFIX=$prefix "$netbed" down "$prefix"
    rm -rf "$work"
}
NETBED_PREFIX=$prefix "$netbed" up "$prefix" >/dev/null || exit 2
trap cleanup EXIT INT TERM
in_ns() { # HOST FOLDER CMD...
    h=$1 f=$2
    shift 2
    NETBED_PREFIX=$prefix "$netbed" exec "$h" env VISTARUNE_DIR="$work/$f" HOME="$work/$f" "$@"
}
mkdir -p "$work/host" "$work/view" "$work/relaycfg"
VISTARUNE_DIR=$work/host "$velth" eval \
    "remote_set({\"relay\": \"192.0.2.10\", \"relay_key\": \"$key\", \"password\": \"$password\"})" >/dev/null
VISTARUNE_DIR=$work/view "$velth" eval "remote_set({\"relay\": \"192.0.2.10\", \"relay_key\": \"$key\"})" >/dev/null
in_ns relay relaycfg "$velth" run "$root/tests/vistarune/windows/screen_relay.vl" "$work" "$key" >"$work/relay.out" 2>&1 &
pids="$pids $!"
i=0
while [ ! -e "$work/relay.ready" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i + 1)); done
in_ns hosta host env VELTH_SCREEN_HOST="$work/host 600 moving" \
    "$helper" --gtest_filter=ScreenBedHelper.ServeHost >"$work/host.out" 2>&1 &
pids="$pids $!"
i=0
until grep -q registered "$work/host.out" 2>/dev/null || [ $i -ge 600 ]; do sleep 0.05; i=$((i + 1)); done
number=$(VISTARUNE_DIR=$work/host "$velth" eval 'print(replace(remote_settings().number, " ", ""))')

out=$(in_ns viewb view "$velth" run "$here/screen_window.vl" "$number" "$password" "$seconds") || { echo "$out"; exit 1; }
echo "$out" | grep -v '^RESULT'
pil=$(/usr/bin/python3 "$here/pil_box.py" 120)
echo "peer: python3-pil Image.resize((1280, 720), BOX) of the same 1920x1080 frames: $pil ms CPU per frame"
echo "$out" | awk -v pil="$pil" '/^RESULT/ {
    printf "ratios: p99 %.2f ms against a 16.7 ms frame (%.2fx); window CPU per frame %.2fx PIL'"'"'s resize; whole viewer %.2fx\n",
        $3, $3 / 16.667, $4 / pil, $5 / pil }'
