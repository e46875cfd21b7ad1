#!/bin/sh
# vistarune's main window across the network bed, tried as a new user would:
# a relay in relay, `vistarune host` in hosta, and in viewb the packed
# program with no word, headless, driven by home_drive.py through its
# automation folder. The host's number asks for the password, a wrong one
# asks again, the right one opens the screen window and the card with its
# picture; then unattended access is turned on (this account's host and the
# menu entry) and taken away again by uninstall.
#   home_bed_tests.sh [VELTH]
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
velth=${1:-$root/build/release/velth}
case $velth in /*) ;; *) velth=$PWD/$velth ;; esac
prefix=${NETBED_PREFIX:-rh}
netbed=${NETBED:-}
for candidate in "$root/tests/netbed/netbed.sh"; do
    [ -z "$netbed" ] && [ -x "$candidate" ] && netbed=$candidate
done
[ -n "$netbed" ] || { echo "netbed.sh not found (set NETBED)" >&2; exit 2; }

work=$(mktemp -d /tmp/vr-homebed-XXXXXX)
pids=
cleanup() {
    # Whatever unattended access started in viewb goes with its uninstall.
    vr viewb view uninstall >/dev/null 2>&1
    for f in "$work"/*.pid; do [ -s "$f" ] && kill "$(cat "$f")" 2>/dev/null; done
    for p in $pids; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
    NETBED_PREFIX=$prefix "$netbed" down "$prefix"
    rm -rf "$work"
}
"$root/apps/vistarune/pack.sh" "$work/vistarune" "$velth" >/dev/null || exit 2
NETBED_PREFIX=$prefix "$netbed" up "$prefix" >/dev/null || exit $?  # 77: no namespaces here, a skip
trap cleanup EXIT
trap 'exit 1' INT TERM
vr() { # HOST FOLDER WORDS...: vistarune in HOST with its own settings and home
    h=$1 f=$2
    shift 2
    (cd "$work" && NETBED_PREFIX=$prefix "$netbed" exec "$h" env VISTARUNE_DIR="$work/$f" HOME="$work/$f/home" \
        XDG_CONFIG_HOME="$work/$f/config" VELTH_VIDEO=dummy VELTH_FACE_DRIVE="$work/drive" "$work/vistarune" "$@")
}
vr_bg() { # NAME HOST FOLDER WORDS...: vr in the background, its pid in NAME.pid
    n=$1 h=$2 f=$3
    shift 3
    (cd "$work" && NETBED_PREFIX=$prefix "$netbed" exec "$h" env VISTARUNE_DIR="$work/$f" HOME="$work/$f/home" \
        XDG_CONFIG_HOME="$work/$f/config" VELTH_VIDEO=dummy VELTH_FACE_DRIVE="$work/drive" \
        sh -c 'echo $$ >"$0"; exec "$@"' "$work/$n.pid" "$work/vistarune" "$@") &
    pids="$pids $!"
}
fail=0
expect() { # WHAT WANTED GOT
    if [ "$2" = "$3" ]; then echo "ok $1"; else echo "FAIL: $1: wanted '$2', got '$3'"; fail=1; fi
}

printf 'the-relay-key-of-this-bed\n' >"$work/k"
password=bedpass42x
printf '%s\n' "$password" >"$work/p"
vr_bg relay relay relay relay key=@"$work/k" >"$work/relay.out" 2>&1
vr hosta host set relay=192.0.2.10 key=@"$work/k" password=@"$work/p" name=HostA >/dev/null || fail=1
vr_bg host hosta host host >"$work/host.out" 2>&1
vr viewb view set relay=192.0.2.10 key=@"$work/k" >/dev/null || fail=1
number=$(VISTARUNE_DIR=$work/host "$velth" eval 'print(remote_settings().number)')
id=$(VISTARUNE_DIR=$work/host "$velth" eval 'print(remote_settings().id)')
i=0
until grep -q '  reachable$' "$work/host.out" || [ $i -ge 600 ]; do sleep 0.05; i=$((i + 1)); done

vr_bg window viewb view >"$work/window.out" 2>&1
python3 "$here/home_drive.py" "$work/drive" connect "$number" "$password" HostA || fail=1
i=0
until grep -q " connected (" "$work/host.out" || [ $i -ge 100 ]; do sleep 0.1; i=$((i + 1)); done
grep -q " connected (" "$work/host.out" && echo "ok the host admitted the screen window" ||
    { echo "FAIL: the host never admitted a viewer"; cat "$work/host.out"; fail=1; }
expect "the remembered machine" "HostA" \
    "$(VISTARUNE_DIR=$work/view "$velth" eval 'print(remote_settings().machines[0].name)')"

# The card's picture: 480 wide, within a minute, like the host's own shot.
shot=$work/view/screens/$id.png
i=0
until [ -s "$shot" ] || [ $i -ge 600 ]; do sleep 0.1; i=$((i + 1)); done
vr viewb view2 set relay=192.0.2.10 key=@"$work/k" >/dev/null
vr viewb view2 shot "$number" out="$work/full.png" code=@"$work/p" >/dev/null || fail=1
expect "the card's picture" "480 ok" "$(/usr/bin/python3 - "$shot" "$work/full.png" <<'PY'
import sys
from PIL import Image, ImageChops, ImageStat
card = Image.open(sys.argv[1]).convert('RGB')
full = Image.open(sys.argv[2]).convert('RGB')
want = full.resize(card.size, Image.BOX)
dark = all(max(full.getpixel((int((i + .5) * full.width / 12), int((j + .5) * full.height / 8)))) <= 12
           for i in range(12) for j in range(8))
diff = max(ImageStat.Stat(ImageChops.difference(card, want)).mean)
print('the card against the shot resized: mean difference %.2f%s' % (diff, ', dark' if dark else ''), file=sys.stderr)
# A dark screen shows the Screen off picture instead.
print(card.width, 'ok' if (dark and card.getpixel((2, 2)) == (13, 19, 26)) or diff < 12 else 'differs by %.1f' % diff)
PY
)"

# Unattended access here: the fields refuse two passwords, then turn it on.
python3 - "$work/drive" "$here" <<'PY' || fail=1
import sys
sys.path.insert(0, sys.argv[2])
import home_drive as d
w = d.Window(sys.argv[1])
# The settings button: the ghost button at the top right of the window.
top = [b for b in w.layout() if b['widget'] == 'button' and b['box'] and b['y'] < 60]
w.click(max(top, key=lambda b: b['x']))
d.scenario_unattended(w)
PY
entry=$work/view/home/.local/share/applications/vistarune.desktop
expect "the autostart entry" "yes" "$([ -f "$work/view/config/autostart/vistarune-host.desktop" ] && echo yes)"
expect "the menu entry" "Exec=\"$work/vistarune\"" "$(grep '^Exec=' "$entry" 2>/dev/null)"
expect "the menu icon" "Icon=vistarune" "$(grep '^Icon=' "$entry" 2>/dev/null)"
cmp -s "$root/apps/vistarune/icon.svg" "$work/view/home/.local/share/icons/hicolor/scalable/apps/vistarune.svg" &&
    echo "ok the packed icon is the menu's" || { echo "FAIL: the menu icon"; fail=1; }
kill "$(cat "$work/window.pid")" 2>/dev/null
vr viewb view uninstall >/dev/null || fail=1
expect "uninstall takes the menu entry away" "gone" "$([ -e "$entry" ] || echo gone)"

# The terminal's install: this account's host, which reaches the relay, and
# the menu entry; uninstall stops it and takes the entry away.
out=$(vr viewb view install)
echo "$out"
expect "install's last line" "Vistarune is in the menu ($entry)" "$(echo "$out" | tail -1)"
view_id=$(VISTARUNE_DIR=$work/view "$velth" eval 'print(remote_settings().id)')
found=false
i=0
while [ $found != "[true]" ] && [ $i -lt 60 ]; do
    sleep 0.5
    found=$(NETBED_PREFIX=$prefix "$netbed" exec viewb env VISTARUNE_DIR="$work/view2" "$velth" eval \
        "print(remote_find([\"$view_id\"]))")
    i=$((i + 1))
done
expect "the installed host reaches the relay" "[true]" "$found"
expect "installed" "true" "$(VISTARUNE_DIR=$work/view XDG_CONFIG_HOME=$work/view/config "$velth" eval 'print(remote_host_installed())')"
vr viewb view uninstall || fail=1
expect "uninstalled" "false gone" "$(VISTARUNE_DIR=$work/view XDG_CONFIG_HOME=$work/view/config "$velth" eval \
    'print(remote_host_installed())') $([ -e "$entry" ] || echo gone)"

[ $fail = 0 ] && echo "home window bed: all passed"
exit $fail
