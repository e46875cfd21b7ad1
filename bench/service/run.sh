#!/usr/bin/env bash
# Time from `sc start` to the stub host running under Wine: our service
# (the Windows test program's service step, which runs the real service
# code) beside a minimal C service that starts the same stub. Usage:
# run.sh [ignored]; the Windows build is looked for in build/windows.
set -euo pipefail
WINE=${WINE:-/usr/lib/wine/wine64}
WINESERVER=${WINESERVER:-/usr/lib/wine/wineserver}
CC=${CC_MINGW:-x86_64-w64-mingw32-gcc}
EXE=$(realpath -m "${WIN_TESTS:-build/windows/tests/tests_vistarune_service.exe}")
for tool in "$WINE" "$CC"; do
    if ! command -v "$tool" >/dev/null; then echo "skipped: $tool is missing"; exit 0; fi
done
[[ -e $EXE ]] || { echo "skipped: no $EXE (cmake --preset windows && cmake --build build/windows)"; exit 0; }
here=$(dirname "$(realpath "$0")")
tmp=$(mktemp -d)
export WINEDEBUG=-all WINEPREFIX=$tmp/prefix
trap '"$WINESERVER" -k 2>/dev/null || true; rm -rf "$tmp"' EXIT
"$WINE" wineboot -i >/dev/null 2>&1
"$WINESERVER" -p 2>/dev/null || true
sleep 5
stub=$WINEPREFIX/drive_c/stub
mkdir -p "$stub"
"$CC" -O2 -municode -o "$stub/host.exe" "$here/../../tests/vistarune/service/stubs/host.c"
"$CC" -O2 -municode -o "$stub/mini.exe" "$here/mini_service.c"
winexe=$("$WINE" winepath -w "$EXE" 2>/dev/null | tr -d '\r')
"$WINE" sc create Vistarune binpath= "$winexe service --gtest_also_run_disabled_tests --gtest_filter=WineService.DISABLED_Serve" >/dev/null
"$WINE" sc create Mini binpath= 'C:\stub\mini.exe' >/dev/null

# Milliseconds from sc start to the host's first line, averaged over rounds.
measure() {
    local name=$1 n=8 total=0
    for _ in $(seq $n); do
        : >"$stub/host.log"
        local t0; t0=$(date +%s%N)
        "$WINE" sc start "$name" >/dev/null 2>&1
        for _ in $(seq 2000); do [[ -s $stub/host.log ]] && break; sleep 0.005; done
        total=$(( total + ($(date +%s%N) - t0) / 1000 ))
        "$WINE" sc stop "$name" >/dev/null 2>&1
        for _ in $(seq 200); do "$WINE" sc query "$name" 2>/dev/null | grep -q STOPPED && break; sleep 0.05; done
    done
    echo $(( total / n / 1000 ))
}
peer=$(measure Mini)
ours=$(measure Vistarune)
echo "peer: a minimal C service starting the same stub host"
echo "sc start to host running: ours $ours ms, peer $peer ms, ratio $(awk -v a="$ours" -v b="$peer" 'BEGIN { printf "%.2f", a / b }')"
