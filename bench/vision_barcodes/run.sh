#!/bin/sh
# image_barcodes' reader beside zbar's ImageScanner (python3-zbar) on the
# barcode corpus: mean per-picture time, each picture the best of $RUNS runs.
# The ratio is ours over zbar's: below 1.0 is faster for us.
# Usage: run.sh [path/to/bench_vision_barcodes]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
bin=${1:-$root/build/release/bench/bench_vision_barcodes}
runs=${RUNS:-5}
/usr/bin/python3 -c 'import zbar' 2>/dev/null || { echo "peer missing: zbar (python3-zbar)" >&2; exit 1; }
grey=$(mktemp)
trap 'rm -f "$grey"' EXIT
set -- $("$bin" "$root/tests/learn/vision/barcode_corpus" "$grey" "$runs")
pics=$1 ours_found=$2 ours_ms=$3 threads=$4
set -- $(/usr/bin/python3 "$here/zbar_scan.py" "$grey" "$runs")
zbar_found=$2 zbar_ms=$3
echo "pictures: $pics (threads: $threads)"
echo "ours: $ours_ms ms/picture, $ours_found with a symbol"
echo "zbar: $zbar_ms ms/picture, $zbar_found with a symbol"
echo "ratio ours/zbar: $(awk "BEGIN { printf \"%.2f\", $ours_ms / $zbar_ms }")"
