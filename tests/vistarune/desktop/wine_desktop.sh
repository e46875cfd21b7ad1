#!/usr/bin/env bash
# Runs the machine's-desktop tests of the Windows build under Wine on a
# virtual X display and checks them against the X side: the capture against
# xwd's picture of the root window, pixel for pixel, and clipboard text both
# ways through xclip. Usage: wine_desktop.sh [build/windows]
set -euo pipefail
BUILD=${1:-build/windows}
WINE=${WINE:-/usr/lib/wine/wine64}
for tool in xvfb-run xwd xclip /usr/bin/convert /usr/bin/compare "$WINE"; do
    if ! command -v "$tool" >/dev/null; then echo "wine desktop: skipped, $tool is missing"; exit 0; fi
done
if [[ "${2:-}" != --inner ]]; then
    # A server of this prefix that was started without a display (an earlier
    # run of the test set) makes window creation fail: let it end first.
    WINEPREFIX=${WINEPREFIX:-$PWD/build/wineprefix} /usr/lib/wine/wineserver -k 2>/dev/null || true
    WINEPREFIX=${WINEPREFIX:-$PWD/build/wineprefix} /usr/lib/wine/wineserver -w 2>/dev/null || true
    exec xvfb-run -a -s '-screen 0 1280x800x24' "$0" "$BUILD" --inner
fi

export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-$PWD/build/wineprefix}
mkdir -p "$WINEPREFIX"
"$WINE" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
tmp=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    /usr/lib/wine/wineserver -k 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT
fail=0

# Text another program copied on the X side; Windows programs see CR LF.
printf 'from x11\nline two \xc3\xa9' | xclip -selection clipboard -quiet >/dev/null 2>&1 &
pids+=($!)
sleep 0.3

export VISTARUNE_X_CLIPBOARD=1  # the test knows the text
export VISTARUNE_SHOT_DIR
VISTARUNE_SHOT_DIR=$("$WINE" winepath -w "$tmp" 2>/dev/null | tr -d '\r')
timeout 300 "$WINE" "$BUILD/tests/tests_vistarune_desktop.exe" --gtest_filter='NativeDesktop.*:NativeErrorText.*' >"$tmp/log" 2>&1 &
test_pid=$!
pids+=($test_pid)

for _ in $(seq 600); do [[ -e $tmp/ready ]] && break; sleep 0.1; done
if [[ -e $tmp/ready ]]; then
    xwd -root -display "$DISPLAY" | /usr/bin/convert xwd:- "$tmp/x.ppm"
    # Our capture covers the first monitor, which is the whole X screen here.
    diff=$(/usr/bin/compare -metric AE "$tmp/capture.ppm" "$tmp/x.ppm" null: 2>&1 || true)
    if [[ "$diff" == 0 ]]; then echo "wine desktop: capture equals xwd -root"; else echo "wine desktop: capture differs from xwd -root in $diff pixels"; fail=1; fi
    touch "$tmp/taken"
else
    echo "wine desktop: the capture test never got a picture"; fail=1
fi

if wait "$test_pid"; then
    echo "wine desktop: $(grep -a -o '[0-9]* tests\? from [0-9]* test suites\? ran' "$tmp/log" | tail -1), passed"
else
    echo "wine desktop: tests FAILED"; tr -d '\r' <"$tmp/log" | grep -av '^\[ RUN\|^\[       OK\|^ALSA' | tail -40; fail=1
fi
grep -a 'SKIPPED \]' "$tmp/log" | tr -d '\r' | sed 's/^/wine desktop: /' || true

# The test left its own text on the clipboard for the X side.
back=$(timeout 5 xclip -o -selection clipboard 2>/dev/null || true)
if [[ "$back" == $'back to x11\n\xc3\xa9' ]]; then
    echo "wine desktop: our clipboard text reads back through xclip with LF"
else
    echo "wine desktop: xclip read back $(printf '%q' "$back")"; fail=1
fi
exit $fail
