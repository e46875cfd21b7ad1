#!/usr/bin/env bash
# render_svg beside resvg-js: the test fixtures and the packed application's
# logo at 64, 256 and 1024 pixels. Each side gives the best per render over
# five batches, wall and CPU (user+sys) time in ms, both sides in this one
# run, file by file; the ratios are velth's over resvg's, with their geometric means.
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
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
# File by file, each side in turn: a shared machine's speed drifts over
# seconds, and both sides of a row should see the same one.
for f in "${files[@]}"; do
    "$bin" "$f" >>"$work/velth"
    node "$here/bench_svg.js" "$f" >>"$work/resvg"
done
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"
echo "peer: resvg-js $(node -p "require('@resvg/resvg-js/package.json').version" 2>/dev/null || echo '?'), fonts loaded once per tree, render() timed"
paste -d' ' "$work/velth" "$work/resvg" | awk '
    BEGIN { printf "%-22s %5s %9s %9s %9s %9s %7s %7s\n", "file", "size", "velth ms", "resvg ms", "velth cpu", "resvg cpu", "wall x", "cpu x" }
    {
        w = $3 / $7; c = $4 / $8; lw += log(w); lc += log(c); n++
        printf "%-22s %5d %9.3f %9.3f %9.3f %9.3f %7.2f %7.2f\n", $1, $2, $3, $7, $4, $8, w, c
    }
    END { printf "%-22s %5s %9s %9s %9s %9s %7.2f %7.2f\n", "geometric mean", "", "", "", "", "", exp(lw / n), exp(lc / n) }'
