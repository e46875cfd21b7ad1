#!/bin/sh
# Our ui.pane frame (1,000 rows rebuilt on each of 300 headless frames)
# beside headless chromium replacing the same rows as HTML each frame and
# forcing layout and paint, driven through the DevTools protocol.
# Usage: bench/ui_frame/run.sh [build/bench/bench/bench_ui_frame]
set -e
BIN=${1:-build/bench/bench/bench_ui_frame}
CHROMIUM=${CHROMIUM:-$(command -v chromium-headless-shell || command -v chromium || true)}
if [ -z "$CHROMIUM" ]; then
    echo "ui_frame: no chromium; our side only"
    exec "$BIN"
fi
PEER=$(python3 "$(dirname "$0")/chromium_frames.py" "$CHROMIUM")
"$BIN" --peer $PEER
