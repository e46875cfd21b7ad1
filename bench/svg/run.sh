#!/usr/bin/env bash
# render_svg beside resvg-js: the test fixtures and the packed application's
# logo at 64, 256 and 1024 pixels, each the best of a few runs in ms, with
# velth's time over resvg's and the geometric mean of the ratios.
# resvg-js is found through NODE_PATH (npm install @resvg/resvg-js).
# Usage: run.sh [path/to/bench_svg]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
bin=${1:-$root/build/bench/bench/bench_svg}
[[ -x $bin ]] || bin=$root/build/release/bench/bench_svg
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
files=("$root"/tests/data/svg/*.svg "$root/apps/vistarune/icon.svg")
"$bin" "${files[@]}" >"$work/velth"
node "$here/bench_svg.js" "${files[@]}" >"$work/resvg"
paste -d' ' "$work/velth" "$work/resvg" | awk '
    BEGIN { printf "%-16s %6s %10s %10s %12s\n", "file", "size", "velth ms", "resvg ms", "velth/resvg" }
    {
        r = $3 / $6; l += log(r); n++
        printf "%-16s %6d %10.3f %10.3f %12.2f\n", $1, $2, $3, $6, r
    }
    END { printf "%-16s %6s %10s %10s %12.2f\n", "geometric mean", "", "", "", exp(l / n) }'
