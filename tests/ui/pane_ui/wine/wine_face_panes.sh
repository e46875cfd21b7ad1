#!/usr/bin/env bash
# The Windows build's ui.pane under Wine on a virtual X display, beside the
# Linux build: the pane scripts print the same lines without windows, and a
# pane driven through VELTH_FACE_DRIVE in a real window writes the same
# layout.json texts and a frame of the pane's size, and a table with a
# column no row has runs on in a real window as it does headless.
# Usage: wine_face_panes.sh [build/windows] [build/release]
set -euo pipefail
BUILD=${1:-build/windows}
NATIVE=${2:-build/release}/velth
WINE=${WINE:-/usr/lib/wine/wine64}
HERE=$(cd "$(dirname "$0")" && pwd)
for tool in xvfb-run pngcheck python3 "$WINE"; do
    if ! command -v "$tool" >/dev/null; then echo "wine face panes: skipped, $tool is missing"; exit 0; fi
done
export WINEPREFIX=${WINEPREFIX:-/tmp/panedrv-wine}
if [[ "${3:-}" != --inner ]]; then
    /usr/lib/wine/wineserver -k 2>/dev/null || true
    /usr/lib/wine/wineserver -w 2>/dev/null || true
    exec xvfb-run -a -s '-screen 0 1280x800x24' "$0" "$BUILD" "$(dirname "$NATIVE")" --inner
fi
export WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
"$WINE" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
tmp=$(mktemp -d)
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$tmp"' EXIT
fail=0
ok() { echo "wine face panes: $*"; }
bad() { echo "wine face panes: FAILED: $*"; fail=1; }

for t in tests/scripts/panes/ui_pane_driver_test.vl tests/scripts/panes/ui_pane_natives_test.vl; do
    (cd tests && VELTH_VIDEO=dummy "../$NATIVE" test "${t#tests/}") >"$tmp/native.txt" 2>&1 || true
    (cd tests && VELTH_VIDEO=dummy timeout 120 "$WINE" "../$BUILD/velth.exe" test "${t#tests/}") 2>&1 | tr -d '\r' >"$tmp/wine.txt" || true
    if diff "$tmp/native.txt" "$tmp/wine.txt" >"$tmp/diff.txt"; then
        ok "$t prints what the Linux build prints"
    else
        bad "$t differs:"; cat "$tmp/diff.txt"
    fi
done

# Driven: headless on Linux, a real window under Wine.
mkdir -p "$tmp/native" "$tmp/wine"
chmod 700 "$tmp/native" "$tmp/wine"
VELTH_VIDEO=dummy VELTH_FACE_DRIVE="$tmp/native/d" "$NATIVE" run "$HERE/drive.vl" >"$tmp/native.out" 2>&1 || true
VELTH_FACE_DRIVE="Z:${tmp//\//\\}\\wine\\d" timeout 120 "$WINE" "$BUILD/velth.exe" run "$HERE/drive.vl" 2>&1 | tr -d '\r' >"$tmp/wine.out" || true
if diff "$tmp/native.out" "$tmp/wine.out" >"$tmp/diff.txt"; then
    ok "the driven pane prints the same layout"
else
    bad "the driven pane's lines differ:"; cat "$tmp/diff.txt"
fi
# A table column that no row has, in a real window: the run goes on and the
# column shows empty, as headless on Linux.
VELTH_VIDEO=dummy "$NATIVE" run "$HERE/table.vl" >"$tmp/native-table.out" 2>&1 || true
timeout 120 "$WINE" "$BUILD/velth.exe" run "$HERE/table.vl" 2>&1 | tr -d '\r' >"$tmp/wine-table.out" || true
if grep -q '^run: true nil$' "$tmp/wine-table.out" && diff "$tmp/native-table.out" "$tmp/wine-table.out" >"$tmp/diff.txt"; then
    ok "a table column no row has shows empty and the run goes on"
else
    bad "the table with a column no row has:"; cat "$tmp/wine-table.out" "$tmp/diff.txt"
fi
texts() { python3 -c 'import json,sys; print("\n".join(o["widget"] + " " + o["text"] for o in json.load(open(sys.argv[1]))))' "$1"; }
if [[ -f $tmp/wine/d/layout.json ]] && texts "$tmp/wine/d/layout.json" >"$tmp/wl" && texts "$tmp/native/d/layout.json" >"$tmp/nl" &&
    diff "$tmp/nl" "$tmp/wl"; then
    ok "layout.json holds the same texts"
else
    bad "layout.json is missing or differs"
fi
if pngcheck "$tmp/wine/d/frame.png" 2>/dev/null | grep -q '(360x240,'; then
    ok "frame.png is a 360 x 240 picture"
else
    bad "frame.png is missing or of another size"
fi
exit $fail
