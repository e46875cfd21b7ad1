#!/bin/sh
# Our table and icon HTML beside a python3 function writing the same table.
# Usage: bench/widget_html/run.sh [build/bench/bench/bench_widget_html]
set -e
BIN=${1:-build/bench/bench/bench_widget_html}
exec "$BIN" "$(dirname "$0")/peer.py"
