#!/usr/bin/env bash
# Clipboard pictures between two Windows copies under Wine across the
# network bed: the packed Windows copy's `host` in hosta on one virtual X
# display, a Windows viewer (clipboard_viewer.vl) in viewb on another, the
# relay (the Linux build) in relay. A picture copied on the host's display
# (xclip, as image/bmp: what Wine turns into a Windows picture) reaches the
# viewer's display, and one copied there reaches the host's, pixel for
# pixel, each read back with xclip.
#   wine_clipboard.sh [build/windows] [VELTH]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
build=$(cd "${1:-$root/build/windows}" && pwd)
velth=${2:-$root/build/release/velth}
case $velth in /*) ;; *) velth=$PWD/$velth ;; esac
WINE=${WINE:-/usr/lib/wine/wine64}
WINESERVER=${WINE%64}server
prefix=${NETBED_PREFIX:-wc}
netbed=$root/tests/netbed/netbed.sh
for tool in Xvfb xclip /usr/bin/python3 "$WINE" "$build/velth.exe" "$velth"; do
    command -v "$tool" >/dev/null || { echo "FAIL: wine clipboard: $tool is missing"; exit 2; }
done
/usr/bin/python3 -c 'import PIL' 2>/dev/null || { echo "FAIL: wine clipboard: python3-pil is missing"; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vr-wineclip-XXXXXX")
export WINEDEBUG=-all
pids=()
on() { NETBED_PREFIX=$prefix "$netbed" exec "$@"; }
on_bg() { # NAME HOST CMD...: in the background, the program's pid in NAME.pid
    local n=$1
    shift
    on "$1" sh -c 'echo $$ >"$0"; shift; exec "$@"' "$work/$n.pid" "$@" &
    pids+=($!)
}
# Wine's server makes the sockets, so each side has a Wine of its own in its
# own namespace, on its own display.
side() { # HOST CMD...
    local h=$1
    shift
    on "$h" env WINEPREFIX="$work/wine-$h" DISPLAY=":$(cat "$work/display.$h")" "$@"
}
cleanup() {
    for f in "$work"/*.pid; do [[ -s $f ]] && kill "$(cat "$f")" 2>/dev/null; done
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
    for h in hosta viewb; do [[ -s $work/display.$h ]] && side $h "$WINESERVER" -k 2>/dev/null; done
    NETBED_PREFIX=$prefix "$netbed" down "$prefix"
    [[ -n ${KEEP_WORK:-} ]] || rm -rf "$work"
}
fail=0
ok() { echo "wine clipboard: $1"; }
bad() { echo "FAIL: wine clipboard: $1"; fail=1; }

(cd "$root/apps/vistarune" && "$velth" build main.vl -o "$work/vistarune.exe" --runtime "$build/velth.exe" \
    --include icon.svg --window >/dev/null) || exit 2
# Two pictures with no repeating pattern, one for each way.
/usr/bin/python3 - "$work" <<'PY' || exit 2
import random, sys
from PIL import Image
random.seed(113)
for name, (w, h) in (("to-viewer", (97, 61)), ("to-host", (64, 150))):
    im = Image.new('RGB', (w, h))
    im.putdata([tuple(random.randrange(256) for _ in range(3)) for _ in range(w * h)])
    im.save(f"{sys.argv[1]}/{name}.bmp")
PY
printf 'wine-clipboard-relay-key-113\n' >"$work/k"
printf 'wine-clipboard-password-113\n' >"$work/p"
VISTARUNE_DIR=$work/host "$velth" eval \
    'remote_set({"relay": "192.0.2.10", "relay_key": "wine-clipboard-relay-key-113", "password": "wine-clipboard-password-113", "name": "wine host"})' >/dev/null || exit 2
VISTARUNE_DIR=$work/view "$velth" eval \
    'remote_set({"relay": "192.0.2.10", "relay_key": "wine-clipboard-relay-key-113"})' >/dev/null || exit 2
number=$(VISTARUNE_DIR=$work/host "$velth" eval 'print(replace(remote_settings().number, " ", ""))')

NETBED_PREFIX=$prefix "$netbed" up "$prefix" >/dev/null || exit $?  # 77: no namespaces here, a skip
trap cleanup EXIT
trap 'exit 1' INT TERM
cd "$work" || exit 2

for h in hosta viewb; do
    on_bg xvfb-$h $h Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$work/display.$h" 2>/dev/null
done
for _ in $(seq 200); do [[ -s $work/display.hosta && -s $work/display.viewb ]] && break; sleep 0.1; done
[[ -s $work/display.hosta && -s $work/display.viewb ]] || { bad "no X displays"; exit 1; }
# Both prefixes are made at once; the first start of each is the slow part.
booting=()
for h in hosta viewb; do
    side $h "$WINE" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 &
    booting+=($!)
done
wait "${booting[@]}"

on_bg relay relay env VISTARUNE_DIR="$work/relay" "$velth" run "$root/apps/vistarune/main.vl" relay key=@"$work/k" \
    >"$work/relay.out" 2>&1
on_bg host hosta env WINEPREFIX="$work/wine-hosta" DISPLAY=":$(cat "$work/display.hosta")" VISTARUNE_DIR="$work/host" \
    "$WINE" "$work/vistarune.exe" host >"$work/host.out" 2>&1
for _ in $(seq 600); do tr -d '\r' <"$work/host.out" | grep -q '  reachable$' && break; sleep 0.1; done
tr -d '\r' <"$work/host.out" | grep -q '  reachable$' || { bad "the Windows host never became reachable"; cat "$work/host.out"; exit 1; }
viewer_script=$(side viewb "$WINE" winepath -w "$here/clipboard_viewer.vl" 2>/dev/null | tr -d '\r')
on_bg view viewb env WINEPREFIX="$work/wine-viewb" DISPLAY=":$(cat "$work/display.viewb")" VISTARUNE_DIR="$work/view" \
    "$WINE" "$build/velth.exe" run "$viewer_script" "$work" "$number" "wine-clipboard-password-113" >"$work/view.out" 2>&1
for _ in $(seq 600); do tr -d '\r' <"$work/view.out" | grep -q '^phase ' && break; sleep 0.1; done
tr -d '\r' <"$work/view.out" | grep -q '^phase shown' && ok "the Windows viewer is connected" ||
    { bad "the viewer did not connect"; tr -d '\r' <"$work/view.out"; exit 1; }

# The pixels of what a display's clipboard holds, against a picture file.
same() { # BMP-READ-BACK WANTED
    /usr/bin/python3 - "$1" "$2" <<'PY'
import sys
from PIL import Image, ImageChops
try:
    got = Image.open(sys.argv[1]).convert('RGB')
except Exception:
    sys.exit(1)
want = Image.open(sys.argv[2]).convert('RGB')
sys.exit(0 if got.size == want.size and ImageChops.difference(got, want).getbbox() is None else 1)
PY
}
copy_on() { # HOST BMP: that display's clipboard holds the picture, xclip its owner
    side "$1" xclip -selection clipboard -t image/bmp -i "$2" 2>/dev/null &
    pids+=($!)
}
arrives() { # HOST BMP WHAT
    for _ in $(seq 100); do
        side "$1" timeout 5 xclip -o -selection clipboard -t image/bmp >"$work/back.bmp" 2>/dev/null &&
            same "$work/back.bmp" "$2" && { ok "$3"; return; }
        sleep 0.2
    done
    bad "$3: the clipboard never held it"
}
copy_on hosta "$work/to-viewer.bmp"
arrives viewb "$work/to-viewer.bmp" "a picture copied on the host's display reaches the viewer's, pixel for pixel"
copy_on viewb "$work/to-host.bmp"
arrives hosta "$work/to-host.bmp" "a picture copied on the viewer's display reaches the host's, pixel for pixel"

touch "$work/done"
[[ $fail = 0 ]] || { echo "--- host"; tr -d '\r' <"$work/host.out" | tail -15; echo "--- viewer"; tr -d '\r' <"$work/view.out" | tail -15; }
[[ $fail = 0 ]] && echo "wine clipboard: pictures both ways between Windows copies: ok"
exit $fail
