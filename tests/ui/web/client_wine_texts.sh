#!/usr/bin/env bash
# The native build and the Windows build under Wine serve the same widget
# page and canvas page, byte for byte: the pane client, the boot script, the
# canvas page script and the stylesheet are embedded alike in both.
# Usage: client_wine_texts.sh [build/release] [build/windows]
set -euo pipefail
NATIVE=$(cd "${1:-build/release}" && pwd)
WINBUILD=$(cd "${2:-build/windows}" && pwd)
WINE=${WINE:-/usr/lib/wine/wine64}
for tool in python3 "$WINE" "$NATIVE/velth" "$WINBUILD/velth.exe"; do
    if ! command -v "$tool" >/dev/null; then echo "client texts under wine: skipped, $tool is missing"; exit 0; fi
done
. "$(dirname "$0")/../../support/wine_prefix.sh"
wine_prefix_up /tmp/webclient-wine
tmp=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$tmp"
}
trap cleanup EXIT
cd "$tmp"
cat > widgets.vl <<'VL'
let p = ui.pane({"title": "texts", "view": fn() { return ui.column([ui.text("same"), ui.button("Go", fn() { })]) }})
run_panes()
VL
cat > canvas.vl <<'VL'
let p = create_pane({title: "texts", width: 8, height: 4, on_draw: fn(c) { canvas_clear(c, "#0000ff") }})
run_panes()
VL
# Each server writes the line with its address; the page is fetched from it.
serve() {
    local out=$1
    shift
    "$@" > "$out" 2>&1 &
    pids+=($!)
}
fetch() {
    python3 - "$1" "$2" <<'PY'
import re, sys, time, urllib.request
log, out = sys.argv[1], sys.argv[2]
for _ in range(600):
    m = re.search(r"http://127\.0\.0\.1:(\d+)/", open(log, errors="replace").read())
    if m:
        break
    time.sleep(0.1)
else:
    sys.exit("no address in " + log)
page = urllib.request.urlopen("http://127.0.0.1:%s/" % m.group(1), timeout=60).read()
open(out, "wb").write(page)
PY
}
for prog in widgets canvas; do
    serve "native-$prog.log" "$NATIVE/velth" serve "$prog.vl" --local --port 0
    serve "wine-$prog.log" timeout 300 "$WINE" "$WINBUILD/velth.exe" serve "$prog.vl" --local --port 0
    fetch "native-$prog.log" "native-$prog.html"
    fetch "wine-$prog.log" "wine-$prog.html"
    grep -q "velthPane\|getElementById(\"cv\")" "native-$prog.html" || { echo "no script in the $prog page"; exit 1; }
    if ! cmp -s "native-$prog.html" "wine-$prog.html"; then
        echo "the $prog pages differ:"; cmp "native-$prog.html" "wine-$prog.html" || true
        exit 1
    fi
done
echo "client texts under wine: both builds serve the same pages"
