#!/usr/bin/env bash
# Capture rate of the Windows build's desktop under Wine on a 1280x800
# virtual X display, beside xwd -root dumps of the same display.
# Usage: run.sh [path/to/bench_desktop]; the Windows build is looked for in
# build/windows.
set -euo pipefail
WINE=${WINE:-/usr/lib/wine/wine64}
EXE=${WIN_BENCH:-build/windows/bench/bench_desktop.exe}
if [[ "${2:-}" != --inner ]]; then
    for tool in xvfb-run xwd "$WINE"; do
        if ! command -v "$tool" >/dev/null; then echo "skipped: $tool is missing"; exit 0; fi
    done
    if [[ ! -x $EXE ]]; then
        echo "skipped: no $EXE (cmake -B build/windows -DVELTH_BENCH=ON && cmake --build build/windows --target bench_desktop)"
        [[ -n "${1:-}" && -x "${1:-}" ]] && "$1"
        exit 0
    fi
    exec xvfb-run -a -s '-screen 0 1280x800x24' "$0" "${1:-}" --inner
fi
export WINEDEBUG=-all WINEPREFIX=${WINEPREFIX:-$PWD/build/wineprefix}
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
"$WINE" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
n=40
t0=$(date +%s.%N)
for _ in $(seq $n); do xwd -root -display "$DISPLAY" >/dev/null; done
t1=$(date +%s.%N)
peer=$(awk -v n=$n -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", n / (b - a) }')
echo "peer: xwd -root"
"$WINE" "$EXE" --peer "$peer" 2>&1 | tr -d '\r' | grep -v '^ALSA'
