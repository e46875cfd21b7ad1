#!/usr/bin/env bash
# The Windows build's pane windows under Wine on a virtual X display:
#   - a run without windows prints what the Linux build prints;
#   - a pane's window shows exactly its canvas (xwd against the canvas PNG),
#     also after a small change;
#   - real input from xdotool reaches the pane as its events, in order;
#   - clipboard text both ways through xclip, full screen and back,
#     pointer limits, captured raw motion and held system keys;
#   - Alt+F4 closes the panes, the run ends true and a second run works.
# Usage: wine_panes.sh [build/windows]
set -euo pipefail
BUILD=${1:-build/windows}
WINE=${WINE:-/usr/lib/wine/wine64}
NATIVE=${NATIVE_VELTH:-build/release/velth}
HERE=$(cd "$(dirname "$0")" && pwd)
for tool in xvfb-run xwd xwininfo xdotool xclip xmodmap /usr/bin/convert /usr/bin/compare "$WINE"; do
    if ! command -v "$tool" >/dev/null; then echo "wine panes: skipped, $tool is missing"; exit 0; fi
done
export WINEPREFIX=${WINEPREFIX:-$PWD/build/wineprefix-panes}
if [[ "${2:-}" != --inner ]]; then
    # A server of this prefix started without a display makes window
    # creation fail: let it end first.
    /usr/lib/wine/wineserver -k 2>/dev/null || true
    /usr/lib/wine/wineserver -w 2>/dev/null || true
    exec xvfb-run -a -s '-screen 0 1920x1200x24' "$0" "$BUILD" --inner
fi

export WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
"$WINE" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
# Keys that type é and an emoji, set before Wine reads the keyboard.
xmodmap -e 'keycode 34 = eacute Eacute' -e 'keycode 35 = U1F600'
tmp=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    /usr/lib/wine/wineserver -k 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT
fail=0
ok() { echo "wine panes: $*"; }
bad() { echo "wine panes: FAILED: $*"; fail=1; }
wait_for() {
    for _ in $(seq 3000); do [[ -e $tmp/$1 ]] && return 0; sleep 0.1; done
    bad "the program never wrote $1"; return 1
}
# Waits until the program has seen a line matching the pattern: on a busy
# machine Wine hands X input on late, and a step that moved on after a fixed
# pause would miss it. A line that never comes is reported by the checks.
seen_line() {
    for _ in $(seq 1200); do grep -qE "$1" "$tmp/seen.txt" 2>/dev/null && return 0; sleep 0.1; done
    echo "wine panes: note: no line like '$1' after 120 s"
}
# Each key, given time between its press and release, waits until the pane
# has seen its release before the next one is pressed: a loaded Wine that
# gets both of a key's events at once can lose the text of a composed one.
keys() {
    local k n
    for k in "$@"; do
        n=$(grep -c '^key_up pane=1' "$tmp/seen.txt" 2>/dev/null || true)
        xdotool key --delay 200 "$k"
        for _ in $(seq 300); do
            (( $(grep -c '^key_up pane=1' "$tmp/seen.txt" 2>/dev/null || true) > ${n:-0} )) && break; sleep 0.1
        done
    done
}
# The client area against a canvas, looked at again while the window is
# still being painted.
same_as() {  # canvas, shot name
    local d
    for _ in $(seq 40); do
        shot "$2"
        d=$(/usr/bin/compare -metric AE "$tmp/$1" "$tmp/$2" null: 2>&1 || true)
        [[ "$d" == 0 ]] && break
        sleep 0.25
    done
    echo "$d"
}
geometry() { xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} /Width:/{w=$NF} /Height:/{h=$NF} END{print w "x" h "+" x "+" y}'; }

# ---- the same output without windows ----
if [[ -x $NATIVE ]]; then
    for t in tests/scripts/panes "$HERE/headless.vl"; do
        if [[ -d $t ]]; then cmd=(test "$t"); else cmd=(run "$t"); fi
        VELTH_VIDEO=dummy "$NATIVE" "${cmd[@]}" >"$tmp/native.txt" 2>&1 || true
        VELTH_VIDEO=dummy timeout 120 "$WINE" "$BUILD/velth.exe" "${cmd[@]}" 2>&1 | tr -d '\r' >"$tmp/wine.txt" || true
        if diff "$tmp/native.txt" "$tmp/wine.txt" >"$tmp/diff.txt"; then
            ok "VELTH_VIDEO=dummy velth ${cmd[*]} prints what the Linux build prints"
        else
            bad "VELTH_VIDEO=dummy velth ${cmd[*]} differs:"; cat "$tmp/diff.txt"
        fi
    done
fi

# ---- windows ----
wdir=$("$WINE" winepath -w "$tmp" 2>/dev/null | tr -d '\r')
timeout 300 "$WINE" "$BUILD/velth.exe" run "$HERE/windowed.vl" "$wdir" >"$tmp/out" 2>&1 &
run_pid=$!
pids+=($run_pid)

if wait_for ready-1; then
    one=$(xdotool search --name '^velth-one$' | head -1 || true)
    [[ -n $one ]] || { bad "no X window for the pane"; exit 1; }
    g=$(geometry "$one"); w=${g%%x*}; rest=${g#*x}; h=${rest%%+*}
    # Wine draws the frame of a window without a window manager itself; the
    # client area is what lies inside it.
    bx=$(( (w - 640) / 2 )); top=$(( h - 480 - bx ))
    echo "wine panes: the window of a 640 x 480 pane is $g with a frame of $bx, caption $top"
    shot() { xwd -id "$one" -silent | /usr/bin/convert xwd:- -crop "640x480+$bx+$top" +repage "$tmp/$1"; }
    d=$(same_as canvas-1.png shot-1.png)
    [[ "$d" == 0 ]] && ok "the client area (640 x 480) equals the canvas" || bad "the client area differs from the canvas in $d pixels"
    touch "$tmp/go-1"
fi
if wait_for ready-2; then
    d=$(same_as canvas-2.png shot-2.png)
    [[ "$d" == 0 ]] && ok "after a small change the client area still equals the canvas" || bad "after a small change it differs in $d pixels"
    # Typing, clicks, a drag let go outside the window, the wheel.
    xdotool mousemove --window "$one" 400 300; xdotool click 1
    seen_line '^click pane=1 button=left'
    keys a eacute U1F600 Return ctrl+c Control_R Shift_R KP_Enter Tab
    xdotool keydown shift; xdotool click 1; xdotool keyup shift
    xdotool mousemove --window "$one" 410 310; xdotool mousedown 1
    xdotool mousemove --window "$one" 900 700; xdotool mouseup 1
    xdotool mousemove --window "$one" 400 300; xdotool click 4; xdotool click 5
    seen_line '^wheel pane=1 dx=0.0 dy=-1.0$'
    touch "$tmp/go-2"
fi
if wait_for ready-3; then
    back=$(timeout 5 xclip -o -selection clipboard 2>/dev/null || true)
    [[ "$back" == $'a\nb' ]] && ok "clipboard_set(\"a\\nb\") reads back through xclip as two lines" || bad "xclip read back $(printf '%q' "$back")"
    printf 'x1\ny2' | xclip -selection clipboard -quiet >/dev/null 2>&1 &
    pids+=($!)
    owned_by_xclip() { [[ "$(timeout 5 xclip -o -selection clipboard 2>/dev/null || true)" == $'x1\ny2' ]]; }
    for _ in $(seq 300); do owned_by_xclip && break; sleep 0.1; done
    touch "$tmp/go-3"
fi
if wait_for ready-4; then
    two=$(xdotool search --name '^velth-two$' | head -1 || true)
    # A key held in the first window while the focus moves to the second.
    xdotool mousemove --window "$one" 400 300; xdotool click 1; sleep 0.2
    xdotool keydown b
    seen_line '^key pane=1 key=b$'
    xdotool mousemove --window "$two" 750 60; xdotool click 1; sleep 0.2
    xdotool keyup b
    seen_line '^focus pane=2$'
    sleep 0.2
    g2=$(geometry "$two")
    touch "$tmp/go-4"
fi
if wait_for ready-5; then
    g=$(geometry "$two")
    [[ "$g" == 1920x1200+0+0 ]] && ok "full screen covers the screen" || bad "full screen gave $g"
    touch "$tmp/go-5"
fi
if wait_for ready-6; then
    g=$(geometry "$two")
    [[ "$g" == "$g2" ]] && ok "leaving full screen restores $g2" || bad "leaving full screen gave $g, not $g2"
    # The first window, uncovered again, is painted whole once more; the
    # second still lies over its top rows.
    h2=${g2#*x}; h2=${h2%%+*}; rows=$((480 - (h2 - top)))
    xwd -id "$one" -silent | /usr/bin/convert xwd:- -crop "640x$rows+$bx+$h2" +repage "$tmp/shot-3.png"
    /usr/bin/convert "$tmp/canvas-2.png" -crop "640x$rows+0+$((h2 - top))" +repage "$tmp/canvas-3.png"
    d=$(/usr/bin/compare -metric AE "$tmp/canvas-3.png" "$tmp/shot-3.png" null: 2>&1 || true)
    [[ "$d" == 0 ]] && ok "the first window, covered by the full-screen one and uncovered again, still shows its canvas" || bad "the uncovered window differs in $d pixels"
    touch "$tmp/go-6"
fi
if wait_for ready-7; then
    # Captured: the pointer's own moves, one mouse_move per pump.
    xdotool mousemove --window "$one" 400 300; xdotool click 1; sleep 0.3
    xdotool mousemove_relative 10 5
    seen_line '^mouse_move pane=1 .* dx=10 dy=5$'
    xdotool mousemove_relative -- -3 2
    seen_line '^mouse_move pane=1 .* dx=-3 dy=2$'
    touch "$tmp/go-7"
fi
if wait_for ready-8; then
    sleep 0.2
    xdotool key super
    seen_line '^key_up pane=1 key=left gui'
    xdotool key alt+Tab
    seen_line '^key pane=1 key=tab alt'
    touch "$tmp/go-8"
fi
if wait_for ready-9; then
    xdotool key alt+F4
    for _ in $(seq 300); do
        (( $(xdotool search --name '^velth-(one|two)$' 2>/dev/null | wc -l) < 2 )) && break; sleep 0.1
    done
    # Whichever window is left gets the focus and its own Alt+F4.
    left=$(xdotool search --name '^velth-(one|two)$' | head -1 || true)
    if [[ -n $left ]]; then
        xdotool mousemove --window "$left" 300 200 || true; xdotool click 1; sleep 0.2
        xdotool key alt+F4
    fi
fi
if wait_for ready-10; then
    four=$(xdotool search --name '^velth-four$' | head -1 || true)
    if [[ -n $four ]]; then
        xdotool mousemove --window "$four" 100 60; xdotool click 1; sleep 0.2; xdotool key x
    fi
fi
if ! wait "$run_pid"; then bad "the windowed run failed:"; tr -d '\r' <"$tmp/out"; fi
seen=$tmp/seen.txt
touch "$seen"

# ---- clipboard pictures, against X11 programs ----
# Wine follows and takes the X selection in a thread of its own, late on a
# busy machine: each step waits until the X side shows the state it leaves
# (up to a minute), not for a fixed moment.
x_targets() { timeout 5 xclip -o -selection clipboard -t TARGETS 2>/dev/null || true; }
x_clipboard_until() {  # what, condition
    local end=$((SECONDS + 60))
    while (( SECONDS < end )); do eval "$2" && return 0; sleep 0.1; done
    echo "wine panes: note: after a minute, still not so: $1"
    return 1
}
clip_test() {  # setting, test name
    VELTH_WINE_CLIP=$1 timeout 120 "$WINE" "$BUILD/tests/tests_ui_win32.exe" --gtest_filter="Win32Clipboard.$2" \
        --gtest_brief=1 >"$tmp/clip.log" 2>&1 && ! grep -qa 'SKIPPED \]' "$tmp/clip.log"
}
# windows_sees KIND SECONDS: whether Windows programs see the clipboard offer
# KIND ("picture" or "text") within SECONDS.
clip_has=
if command -v x86_64-w64-mingw32-gcc >/dev/null; then
    x86_64-w64-mingw32-gcc -O2 -o "$tmp/clip_has.exe" "$HERE/clip_has.c" && clip_has=$tmp/clip_has.exe
fi
windows_sees() {
    local end=$((SECONDS + $2))
    while (( SECONDS < end )); do
        timeout 60 "$WINE" "$clip_has" "$1" >/dev/null 2>&1 && return 0
        sleep 0.2
    done
    return 1
}
if [[ -e $BUILD/tests/tests_ui_win32.exe && -e $tmp/canvas-1.png ]]; then
    png_w=$("$WINE" winepath -w "$tmp/canvas-1.png" 2>/dev/null | tr -d '\r')
    /usr/bin/convert "$tmp/canvas-1.png" "BMP3:$tmp/canvas-1.bmp"
    for kind in bmp png; do
        # xclip takes the selection when it gets to it (a late one would also
        # take it from the steps after this one), and Wine asks it for its
        # formats when it gets to that. Wine gives up on an owner that is
        # slow to answer and asks again only when the owner changes, so on a
        # busy machine a new xclip takes the selection until Windows programs
        # see the picture (bmp: Wine makes no bitmap of an image/png).
        xp= end=$((SECONDS + 180))
        while :; do
            if [[ -n $xp ]]; then kill "$xp" 2>/dev/null || true; wait "$xp" 2>/dev/null || true; fi
            xclip -selection clipboard -t "image/$kind" -i "$tmp/canvas-1.$kind" -quiet >/dev/null 2>&1 &
            xp=$!
            pids+=($xp)
            x_clipboard_until "xclip's image/$kind reaches X11" 'grep -qx "image/'"$kind"'" <<<"$(x_targets)"' || true
            [[ $kind == bmp && -n $clip_has ]] || break
            windows_sees picture 15 && break
            (( SECONDS < end )) || break
            echo "wine panes: note: Windows programs did not see xclip's picture; xclip takes the selection again"
        done
        if clip_test "png:$png_w" APictureFromAnotherProgramIsHandedOutOnce; then
            ok "an image/$kind from xclip is handed out once, equal to the canvas"
        elif [[ $kind == png ]]; then
            # Wine keeps image/png as a "PNG" format of its own and makes no
            # device-independent bitmap of it.
            echo "wine panes: note: Wine makes no bitmap of an image/png from X11, so none is handed out"
        else
            bad "clipboard pictures from xclip:"; tr -d '\r' <"$tmp/clip.log" | tail -20
        fi
        kill "$xp" 2>/dev/null || true
        wait "$xp" 2>/dev/null || true
        x_clipboard_until "xclip's image/$kind is gone" '! grep -qx "image/'"$kind"'" <<<"$(x_targets)"' || true
    done
    if clip_test "png:$png_w" OurOwnPictureIsNotHandedBack; then
        ok "the display's own picture is not handed back; bytes that are no picture are refused"
    else
        bad "our own clipboard picture:"; tr -d '\r' <"$tmp/clip.log" | tail -20
    fi
    # What the X side gets of the picture the display put, once Wine has
    # handed it over.
    x_clipboard_until "the display's picture reaches X11" 'grep -q "^image/" <<<"$(x_targets)"' || true
    targets=$(x_targets | tr '\n' ' ')
    echo "wine panes: note: the display's picture reaches X11 as: $targets"
    if command -v x86_64-w64-mingw32-gcc >/dev/null; then
        x86_64-w64-mingw32-gcc -O2 -o "$tmp/clip_both.exe" "$HERE/clip_both.c"
        # Its text on the X side, and text for Windows programs, say Wine has
        # taken what it put. On a busy machine Wine's clipboard thread can
        # still be handing over the display's picture and lose the new
        # contents (seen at load 36), so they are put again until both show.
        end=$((SECONDS + 180))
        while :; do
            timeout 120 "$WINE" "$tmp/clip_both.exe" || bad "clip_both.exe could not put text and a picture on the clipboard (exit $?)"
            x_clipboard_until "clip_both's text reaches X11" \
                '[[ "$(timeout 5 xclip -o -selection clipboard 2>/dev/null | tr -d "\r")" == $'"'"'text\nbeside'"'"' ]]' &&
                { [[ -z $clip_has ]] || windows_sees text 15; } && break
            (( SECONDS < end )) || break
            echo "wine panes: note: clip_both's text and picture did not stay on the clipboard; put again"
        done
        if clip_test both APictureBesideTextIsNotHandedOut; then
            ok "a picture put together with text is not handed out"
        else
            bad "a picture beside text:"; tr -d '\r' <"$tmp/clip.log" | tail -20
        fi
    fi
    if clip_test text LineEndsBothWays; then ok "clipboard text keeps LF for scripts, CR LF in the clipboard"; else
        bad "clipboard line ends:"; tr -d '\r' <"$tmp/clip.log" | tail -20; fi
    back=$(timeout 5 xclip -o -selection clipboard 2>/dev/null | od -An -c | tr -s ' ' || true)
    echo "wine panes: note: that text reaches X11 as:$back"
fi

# The lines, in this order, somewhere in what the program saw.
in_order() {
    local what=$1; shift
    if python3 - "$seen" "$@" <<'PY'; then ok "$what"; else bad "$what"; fi
import re, sys
lines = [l.rstrip("\n") for l in open(sys.argv[1])]
want, i = sys.argv[2:], 0
# "re:" before a line makes it a pattern.
def matches(line, w):
    return re.fullmatch(w[3:], line) if w.startswith("re:") else line == w
for l in lines:
    if i < len(want) and matches(l, want[i]):
        i += 1
if i < len(want):
    print("  missing from here on:", want[i:])
    sys.exit(1)
PY
}
x=$((400 - bx)); y=$((300 - top))
in_order "typing a, é, an emoji and Return gives key a, text a, text C3 A9, one text of four bytes, key return" \
    "key pane=1 key=a" "text pane=1 text=61" "text pane=1 text=c3a9" "text pane=1 text=f09f9880" "key pane=1 key=return"
in_order "Ctrl+C gives its keys and no text; right-hand keys are told apart" \
    "key pane=1 key=left ctrl ctrl" "key pane=1 key=c ctrl" \
    "key pane=1 key=right ctrl ctrl" "key pane=1 key=right shift shift" "key pane=1 key=keypad enter" "key pane=1 key=tab"
if grep -q '^text pane=1 text=63$\|^text pane=1 text=0[0-9a-f]$' "$seen"; then bad "Ctrl+C or Tab typed text"; fi
in_order "a shift-click gives left shift before the click" \
    "key pane=1 key=left shift shift" "mouse_down pane=1 button=left x=$x y=$y" "click pane=1 button=left x=$x y=$y"
in_order "a drag let go outside gives mouse_down, mouse_up and click at the release point" \
    "mouse_down pane=1 button=left x=$((x + 10)) y=$((y + 10))" \
    "mouse_up pane=1 button=left x=$((900 - bx)) y=$((700 - top))" \
    "click pane=1 button=left x=$((900 - bx)) y=$((700 - top))"
in_order "wheel steps give dy 1.0 and -1.0" "wheel pane=1 dx=0.0 dy=1.0" "wheel pane=1 dx=0.0 dy=-1.0"
in_order "text from xclip comes back with LF line ends" "clipboard 78310a7932"
in_order "a key held while the focus moves gives its key_up before blur" \
    "key pane=1 key=b" "key_up pane=1 key=b" "blur pane=1" "focus pane=2"
in_order "pointer pictures: 256 taken, 257 refused, a far hot spot clamped" \
    "cursor 256 true" "cursor 257 pane_cursor(): a pointer is at most 256 by 256" "cursor hot true"
# (x, y is the last client position; Wine moves the pointer on, it is not held.)
in_order "captured relative moves arrive as one mouse_move each with dx, dy" "capture true" \
    "re:mouse_move pane=1 x=-?[0-9]+ y=-?[0-9]+ dx=10 dy=5" "re:mouse_move pane=1 x=-?[0-9]+ y=-?[0-9]+ dx=-3 dy=2"
in_order "held keys (the keyboard hook installed): the Windows key and Alt+Tab reach the pane in typed order" "hold true" \
    "key pane=1 key=left gui meta" "key_up pane=1 key=left gui" "key pane=1 key=left alt alt" "key pane=1 key=tab alt"
in_order "Alt+F4 closes, the run ends true, and a second run works" \
    "close" "close" "first run true" "second run true"
in_order "a scripted resize resizes the window, which reports the new size" \
    "three: resize width=300 height=200" "three: mouse_move pane=3 x=1 y=1" "second run true" "three is 300 x 200"
in_order "a key callback failing inside the window procedure ends the run with its error" \
    're:third run false run_panes\(\): .*the key callback broke.*'
# The second resize, to the size the window has, comes after the third tick.
after_ticks=$(awk '/^three: mouse_move/{n++} n>=3 && /^three: resize/{print}' "$seen")
[[ -z $after_ticks ]] && ok "a resize to the present size reports nothing" || bad "a resize to the present size reported: $after_ticks"
if [[ $fail != 0 || -n ${WINE_PANES_VERBOSE:-} ]]; then echo "wine panes: what the program saw:"; sed 's/^/    /' "$seen"; fi
exit $fail
