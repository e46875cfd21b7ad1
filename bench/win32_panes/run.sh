#!/usr/bin/env bash
# The Windows build's pane windows under Wine on a 1920x1200 virtual X
# display: frame pacing, and the present time beside a bare program.
# Usage: run.sh; the Windows build is looked for in build/windows.
set -euo pipefail
WINE=${WINE:-/usr/lib/wine/wine64}
EXE=${WIN_BENCH:-build/windows/bench/bench_win32_panes.exe}
HERE=$(cd "$(dirname "$0")" && pwd)
export WINEPREFIX=${WINEPREFIX:-$PWD/build/wineprefix-panes}
if [[ "${1:-}" != --inner ]]; then
    for tool in xvfb-run x86_64-w64-mingw32-gcc "$WINE"; do
        if ! command -v "$tool" >/dev/null; then echo "skipped: $tool is missing"; exit 0; fi
    done
    if [[ ! -x $EXE ]]; then
        echo "skipped: no $EXE (cmake -B build/windows -DVELTH_BENCH=ON && cmake --build build/windows --target bench_win32_panes)"
        exit 0
    fi
    /usr/lib/wine/wineserver -k 2>/dev/null || true
    /usr/lib/wine/wineserver -w 2>/dev/null || true
    exec xvfb-run -a -s '-screen 0 1920x1200x24' "$0" --inner
fi
export WINEDEBUG=-all
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true; rm -f "$bare"' EXIT
bare=$(mktemp --suffix=.exe)
x86_64-w64-mingw32-gcc -O2 -o "$bare" "$HERE/bare_present.c" -lgdi32 -luser32
"$WINE" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
peer=$("$WINE" "$bare" | tr -d '\r')
echo "peer: a bare mingw program's SetDIBitsToDevice, $peer ms per frame"
"$WINE" "$EXE" --peer "$peer" 2>&1 | tr -d '\r'
