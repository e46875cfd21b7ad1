#!/usr/bin/env bash
# The Windows build's screen window under Wine, showing a Windows host under
# Wine across the network bed: a relay in relay (the Linux build), the packed
# Windows copy's `host` in hosta on one virtual X display, and its `connect`
# in viewb on another. What the window shows is checked against xwd's
# picture of the host's display, and the window is driven with xdotool: the
# pointer reaches the host's display, and a click and keys typed into the
# window reach a notepad there, read back from the host's clipboard.
#   wine_screen.sh [build/windows] [VELTH]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
build=$(cd "${1:-$root/build/windows}" && pwd)
velth=${2:-$root/build/release/velth}
case $velth in /*) ;; *) velth=$PWD/$velth ;; esac
WINE=${WINE:-/usr/lib/wine/wine64}
WINESERVER=${WINE%64}server
prefix=${NETBED_PREFIX:-rw}
netbed=${NETBED:-}
for candidate in "$root/tests/netbed/netbed.sh"; do
    [[ -z $netbed && -x $candidate ]] && netbed=$candidate
done
for tool in Xvfb xwd xdotool xclip /usr/bin/convert /usr/bin/display python3 "$WINE" "$build/velth.exe" "$velth"; do
    if ! command -v "$tool" >/dev/null; then echo "wine screen: skipped, $tool is missing"; exit 0; fi
done
[[ -n $netbed ]] || { echo "wine screen: skipped, netbed.sh not found"; exit 0; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vr-winescreen-XXXXXX")
export WINEDEBUG=-all
pids=()
on() { # HOST CMD...
    NETBED_PREFIX=$prefix "$netbed" exec "$@"
}
on_bg() { # NAME HOST CMD...: in the background, the program's pid in NAME.pid
    local n=$1
    shift
    on "$1" sh -c 'echo $$ >"$0"; shift; exec "$@"' "$work/$n.pid" "$@" &
    pids+=($!)
}
# Each side has a Wine of its own: Wine's server makes the sockets, so the
# host's server must live in hosta and the viewer's in viewb.
side() { # HOST CMD...: CMD with that side's prefix and display
    local h=$1
    shift
    if [[ $h == hosta ]]; then
        on hosta env WINEPREFIX="$work/wine-host" DISPLAY=":$(cat "$work/display.host")" "$@"
    else
        on viewb env WINEPREFIX="$work/wine-view" DISPLAY=":$(cat "$work/display.view")" "$@"
    fi
}
cleanup() {
    for f in "$work"/*.pid; do [[ -s $f ]] && kill "$(cat "$f")" 2>/dev/null; done
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
    side hosta "$WINESERVER" -k 2>/dev/null
    side viewb "$WINESERVER" -k 2>/dev/null
    NETBED_PREFIX=$prefix "$netbed" down "$prefix"
    [[ -n ${KEEP_WORK:-} ]] || rm -rf "$work"
}
fail=0
ok() { echo "wine screen: $1"; }
bad() { echo "FAIL: wine screen: $1"; fail=1; }

(cd "$root/apps/vistarune" && "$velth" build main.vl -o "$work/vistarune.exe" --runtime "$build/velth.exe" \
    --include icon.svg --window >/dev/null) || exit 2
# The host's screen is as big as the window's picture area under its bar, so
# fitted is one to one; its root holds a picture with no repeating pattern.
/usr/bin/python3 - "$work/root.png" <<'PY' || exit 2
import random, sys
from PIL import Image, ImageDraw
random.seed(57)
im = Image.new('RGB', (1280, 760))
d = ImageDraw.Draw(im)
for y in range(760):
    d.line([(0, y), (1279, y)], fill=(y * 255 // 759, 90, 255 - y * 255 // 759))
for _ in range(400):
    x, y = random.randrange(1280), random.randrange(760)
    d.rectangle([x, y, x + random.randrange(4, 60), y + random.randrange(4, 40)],
                fill=tuple(random.randrange(256) for _ in range(3)))
im.save(sys.argv[1])
PY
printf 'wine-screen-relay-key-5757\n' >"$work/k"
printf 'wine-screen-password-57\n' >"$work/p"
VISTARUNE_DIR=$work/host "$velth" eval \
    "remote_set({\"relay\": \"192.0.2.10\", \"relay_key\": \"wine-screen-relay-key-5757\", \"password\": \"wine-screen-password-57\", \"name\": \"wine host\"})" >/dev/null || exit 2
VISTARUNE_DIR=$work/view "$velth" eval \
    'remote_set({"relay": "192.0.2.10", "relay_key": "wine-screen-relay-key-5757"})' >/dev/null || exit 2
number=$(VISTARUNE_DIR=$work/host "$velth" eval 'print(replace(remote_settings().number, " ", ""))')

NETBED_PREFIX=$prefix "$netbed" up "$prefix" >/dev/null || exit $?  # 77: no namespaces here, a skip
trap cleanup EXIT
trap 'exit 1' INT TERM
cd "$work" || exit 2

on_bg xvfb-host hosta Xvfb -displayfd 3 -screen 0 1280x760x24 -nolisten tcp 3>"$work/display.host" 2>/dev/null
on_bg xvfb-view viewb Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display.view" 2>/dev/null
for _ in $(seq 200); do [[ -s $work/display.host && -s $work/display.view ]] && break; sleep 0.1; done
[[ -s $work/display.host && -s $work/display.view ]] || { bad "no X displays"; exit 1; }
for h in hosta viewb; do
    side $h "$WINE" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
done

on_bg relay relay env VISTARUNE_DIR="$work/relay" "$velth" run "$root/apps/vistarune/main.vl" relay key=@"$work/k" \
    >"$work/relay.out" 2>&1
on_bg host hosta env WINEPREFIX="$work/wine-host" DISPLAY=":$(cat "$work/display.host")" VISTARUNE_DIR="$work/host" \
    "$WINE" "$work/vistarune.exe" host >"$work/host.out" 2>&1
for _ in $(seq 1200); do tr -d '\r' <"$work/host.out" | grep -q '  reachable$' && break; sleep 0.1; done
tr -d '\r' <"$work/host.out" | grep -q '  reachable$' || { bad "the Windows host never became reachable"; cat "$work/host.out"; exit 1; }
# Wine's desktop clears the root when it starts, so the picture goes on
# after the host is up (display exits 1 having set it).
side hosta /usr/bin/display -window root "$work/root.png" 2>/dev/null
on_bg view viewb env WINEPREFIX="$work/wine-view" DISPLAY=":$(cat "$work/display.view")" VISTARUNE_DIR="$work/view" \
    "$WINE" "$work/vistarune.exe" connect "$number" code=@"$work/p" >"$work/view.out" 2>&1

# The window is titled by the number until the machine is known.
win=
for _ in $(seq 600); do
    win=$(side viewb xdotool search --name "^$number\$" 2>/dev/null | head -1)
    [[ -n $win ]] && break
    sleep 0.1
done
[[ -n $win ]] || { bad "no screen window titled $number"; tr -d '\r' <"$work/view.out" | tail -20; exit 1; }
ok "the screen window is up"

# Where the host's picture sits on the viewer's display, and whether it is
# the host's display pixel for pixel.
where() { # HOSTPNG VIEWPNG [X Y]: prints "x y" of the exact match, or nothing
    /usr/bin/python3 - "$@" <<'PY'
import sys
from PIL import Image, ImageChops
host = Image.open(sys.argv[1]).convert('RGB')
view = Image.open(sys.argv[2]).convert('RGB')
w, h = host.size
if len(host.getcolors(1 << 24)) < 100:
    sys.exit('the host display is nearly one colour')
def same(x, y):
    return (0 <= x and 0 <= y and x + w <= view.size[0] and y + h <= view.size[1]
            and ImageChops.difference(host, view.crop((x, y, x + w, y + h))).getbbox() is None)
if len(sys.argv) > 3:
    x, y = int(sys.argv[3]), int(sys.argv[4])
    if same(x, y):
        print(x, y)
    sys.exit(0)
# The host's most varied short run of pixels, looked for on the viewer's display.
px, py = max(((x, y) for y in range(0, h, 19) for x in range(0, w - 64, 32)),
             key=lambda p: len(set(host.crop((p[0], p[1], p[0] + 64, p[1] + 1)).getdata())))
probe = host.crop((px, py, px + 64, py + 1)).tobytes()
rows = view.tobytes()
stride = view.size[0] * 3
at, tries = rows.find(probe), 0
while at >= 0 and tries < 200:
    if at % 3 == 0:
        tries += 1
        if same((at % stride) // 3 - px, at // stride - py):
            print((at % stride) // 3 - px, at // stride - py)
            break
    at = rows.find(probe, at + 1)
PY
}
shots() {
    side hosta xwd -root | /usr/bin/convert xwd:- "$work/x-host.png"
    side viewb xwd -root | /usr/bin/convert xwd:- "$work/x-view.png"
}
matched() { # TRIES [X Y]: the window's picture equal to the host's display, as "x y"
    local at= n=$1
    shift
    for _ in $(seq "$n"); do
        shots
        at=$(where "$work/x-host.png" "$work/x-view.png" "$@")
        [[ -n $at ]] && break
        sleep 0.5
    done
    echo "$at"
}
origin=$(matched 120)
[[ -n $origin ]] && ok "the window shows the host's display, equal to its xwd -root (at $origin)" ||
    bad "the window never showed the host's display"
read -r ox oy <<<"${origin:-0 0}"

# The pointer over the picture moves the host's pointer to the same place,
# each move in turn.
for at in "333 222" "700 500" "701 499" "40 30"; do
    read -r px py <<<"$at"
    side viewb xdotool mousemove $((ox + px)) $((oy + py))
    got=
    for _ in $(seq 50); do
        got=$(side hosta xdotool getmouselocation 2>/dev/null | sed -n 's/^x:\([0-9]*\) y:\([0-9]*\) .*/\1 \2/p')
        [[ $got == "$at" ]] && break
        sleep 0.2
    done
    [[ $got == "$at" ]] && ok "the pointer moved with xdotool to $at reaches the host's display" ||
        bad "the host's pointer is at '$got', wanted $at"
done

# A notepad on the host: a click into it and keys typed in the window.
on_bg notepad hosta env WINEPREFIX="$work/wine-host" DISPLAY=":$(cat "$work/display.host")" "$WINE" notepad 2>/dev/null
pad=
for _ in $(seq 200); do
    pad=$(side hosta xdotool search --name 'Notepad' 2>/dev/null | head -1)
    [[ -n $pad ]] && break
    sleep 0.1
done
if [[ -n $pad ]]; then
    eval "$(side hosta xdotool getwindowgeometry --shell "$pad")"
    sleep 2
    side viewb xdotool mousemove $((ox + X + WIDTH / 2)) $((oy + Y + HEIGHT / 2)) click 1
    sleep 1
    side viewb xdotool type --delay 80 'Typed across'
    side viewb xdotool key --delay 80 ctrl+a ctrl+c
    clip=
    for _ in $(seq 50); do
        clip=$(side hosta timeout 5 xclip -o -selection clipboard 2>/dev/null)
        [[ $clip == "Typed across" ]] && break
        sleep 0.2
    done
    [[ $clip == "Typed across" ]] && ok "a click and keys from xdotool reach the host's notepad (Ctrl+A, Ctrl+C read back)" ||
        bad "the host's clipboard holds '$clip', wanted 'Typed across'"
    # The picture follows: the notepad and its text, caught between blinks
    # of its caret.
    again=$(matched 60 $origin)
    [[ $again == "$origin" ]] && ok "the window follows the host's display to the notepad's text" ||
        bad "the window's picture no longer equals the host's display ('$again')"
else
    bad "no notepad on the host's display"
fi
[[ $fail = 0 ]] || { echo "--- host"; tr -d '\r' <"$work/host.out" | tail -15; echo "--- viewer"; tr -d '\r' <"$work/view.out" | tail -15; }
[[ $fail = 0 ]] && echo "wine screen: the Windows screen window of a Windows host: ok"
exit $fail
