#!/bin/sh
# From a click to the frame that shows the program's answer: `velth open`'s
# window (driven through its automation folder, so each click also waits for
# the window's next frame to read the folder) beside headless chromium
# clicking the same served program's page. Prints medians and the ratio
# chromium / velth open (goal >= 1: no slower than chromium).
# Usage: run.sh [path/to/velth] [clicks]
set -e
VELTH=${1:-build/release/velth}
CLICKS=${2:-40}
command -v python3 >/dev/null || { echo "skipped: python3 is not installed"; exit 0; }
command -v chromium-headless-shell >/dev/null || command -v chromium >/dev/null ||
    { echo "skipped: chromium is not installed"; exit 0; }
HERE=$(cd "$(dirname "$0")" && pwd)
DIR=$(mktemp -d)
cleanup() {
    [ -f "$DIR/open.pid" ] && kill "$(cat "$DIR/open.pid")" 2>/dev/null
    [ -f "$DIR/serve.pid" ] && kill "$(cat "$DIR/serve.pid")" 2>/dev/null
    rm -rf "$DIR"
}
trap cleanup EXIT INT TERM

cat > "$DIR/app.vl" <<'VL'
let state = {n: 0}
let p = ui.pane({title: "clicks", width: 320, height: 200, view: fn() {
  return ui.column([ui.text("clicked " + str(state.n)), ui.button("More", fn(f) { state.n = state.n + 1 })])
}})
run_panes()
VL
"$VELTH" serve "$DIR/app.vl" --port 0 > "$DIR/serve.out" 2>&1 &
echo $! > "$DIR/serve.pid"
for _ in $(seq 50); do grep -q "is at" "$DIR/serve.out" && break; sleep 0.1; done
PORT=$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\).*/\1/p' "$DIR/serve.out")
[ -n "$PORT" ] || { cat "$DIR/serve.out"; exit 1; }

mkdir -m 700 "$DIR/drive"
VELTH_VIDEO=dummy VELTH_FACE_DRIVE="$DIR/drive" "$VELTH" open "http://127.0.0.1:$PORT/" > "$DIR/open.out" 2>&1 &
echo $! > "$DIR/open.pid"
python3 "$HERE/click.py" "$PORT" "$DIR/drive" "$CLICKS"
