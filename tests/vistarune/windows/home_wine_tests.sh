#!/bin/sh
# The Windows build's vistarune main window under Wine on a virtual X
# display, driven through the same automation folder as the Linux build:
# with no relay it shares nothing, so no network is touched; the flyout is
# open, the badge says Offline, the number is this computer's and an empty
# box asks for a number. The window on the X display is the pane's frame.
#   home_wine_tests.sh [build/windows] [VELTH]
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
build=$(cd "${1:-$root/build/windows}" && pwd)
velth=${2:-$root/build/release/velth}
case $velth in /*) ;; *) velth=$PWD/$velth ;; esac
WINE=${WINE:-/usr/lib/wine/wine64}
for tool in xvfb-run xwd /usr/bin/convert python3 "$WINE" "$build/velth.exe" "$velth"; do
    command -v "$tool" >/dev/null || { echo "home wine: skipped, $tool is missing"; exit 0; }
done
work=$(mktemp -d /tmp/vr-homewine-XXXXXX)
trap 'rm -rf "$work"' EXIT
export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-$work/wineprefix}
(cd "$root/apps/vistarune" && "$velth" build main.vl -o "$work/vistarune.exe" --runtime "$build/velth.exe" \
    --include icon.svg --window >/dev/null) || exit 2
number=$(VISTARUNE_DIR=$work/settings "$velth" eval 'print(remote_settings().number)')

cat >"$work/run.sh" <<EOF
cd "$work"
"$WINE" reg add 'HKCU\\Software\\Wine\\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
VISTARUNE_DIR="$work/settings" VELTH_FACE_DRIVE="$work/drive" timeout 120 "$WINE" "$work/vistarune.exe" \\
    >"$work/window.out" 2>&1 &
echo \$! >"$work/window.pid"
python3 "$here/home_drive.py" "$work/drive" offline "$number"
s=\$?
xwd -root -display "\$DISPLAY" | /usr/bin/convert xwd:- "$work/x.png"
kill \$(cat "$work/window.pid") 2>/dev/null
"${WINE%64}server" -k 2>/dev/null
exit \$s
EOF
fail=0
timeout 600 xvfb-run -a -s '-screen 0 1280x800x24' sh "$work/run.sh" || fail=1
# The X display shows the window's last frame (within its border).
/usr/bin/python3 - "$work/drive/frame.png" "$work/x.png" <<'PY' || fail=1
import sys
from PIL import Image
frame = Image.open(sys.argv[1]).convert('RGB')
screen = Image.open(sys.argv[2]).convert('RGB')
w, h = frame.size
# Where the window's inside starts: the offset where a sparse sample fits.
sample = [(x, y) for x in range(5, w, w // 23) for y in range(5, h, h // 17)]
def fits(dx, dy):
    return sum(1 for x, y in sample if screen.getpixel((x + dx, y + dy)) == frame.getpixel((x, y)))
dx, dy = max(((dx, dy) for dy in range(0, 40) for dx in range(0, 12)), key=lambda o: fits(*o))
crop = screen.crop((dx, dy, dx + w, dy + h))
best = sum(1 for a, b in zip(crop.getdata(), frame.getdata()) if a == b)
share = (best or 0) / (w * h)
print('ok the window shows the frame (%.3f of its pixels)' % share if share > 0.95 else 'FAIL: the window is not the frame (%.3f)' % share)
sys.exit(0 if share > 0.95 else 1)
PY
[ $fail = 0 ] && echo "home wine: the main window of the Windows build: ok"
exit $fail
