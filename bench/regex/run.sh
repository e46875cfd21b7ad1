#!/usr/bin/env bash
# regex_find_all beside python3's re.finditer and node's matchAll: a dozen
# patterns over the same 10 MB log-like text in the same run; each figure is
# the best of $RUNS runs in ms, with velth's ratio to each peer and the
# geometric mean of the ratios. Match counts must agree or the run fails.
# Usage: run.sh [path/to/bench_regex]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
bin=${1:-$root/build/bench/bench/bench_regex}
[[ -x $bin ]] || bin=$root/build/release/bench/bench_regex
export RUNS=${RUNS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$here/gen_log.py" "$work/log.txt"
"$bin" "$work/log.txt" "$here/patterns.txt" >"$work/velth"
python3 "$here/bench_re.py" "$work/log.txt" "$here/patterns.txt" >"$work/python"
node "$here/bench_re.js" "$work/log.txt" "$here/patterns.txt" >"$work/node"
paste -d' ' "$work/velth" "$work/python" "$work/node" | awk '
    BEGIN { printf "%-16s %9s %9s %9s %8s %12s %10s\n", "pattern", "velth ms", "py ms", "node ms", "matches", "velth/python", "velth/node" }
    {
        if ($3 != $6 || $3 != $9) { printf "%s: match counts differ: velth %s, python %s, node %s\n", $1, $3, $6, $9 > "/dev/stderr"; bad = 1 }
        rp = $2 / $5; rn = $2 / $8; lp += log(rp); ln += log(rn); n++
        printf "%-16s %9.1f %9.1f %9.1f %8d %12.2f %10.2f\n", $1, $2, $5, $8, $3, rp, rn
    }
    END {
        printf "%-16s %9s %9s %9s %8s %12.2f %10.2f\n", "geometric mean", "", "", "", "", exp(lp / n), exp(ln / n)
        exit bad
    }'
