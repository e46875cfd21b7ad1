#!/bin/sh
# Our draw_data_grid and draw_nav_tree per call beside python3-cairo
# painting the same rectangles, lines, circles and texts on an image
# surface of the same size (best of 40 each).
# Usage: run.sh path/to/bench_painters
set -e
BENCH=${1:?usage: run.sh path/to/bench_painters}
if ! /usr/bin/python3 -c 'import cairo' 2>/dev/null; then
    echo "peer missing: python3-cairo; our figures only"
    exec "$BENCH"
fi
PEER=$(/usr/bin/python3 "$(dirname "$0")/cairo_peer.py")
echo "peer: python3-cairo (same shapes and texts on an image surface)"
"$BENCH" --peer $PEER
