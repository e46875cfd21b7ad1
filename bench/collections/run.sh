#!/usr/bin/env bash
# Collections and strings beside lua5.4 and python3: sort of 1M ints and of
# 1M strings, string building and splitting, map-heavy word counting and
# deleting 1M keys one by one from a map of 1M. Each
# program runs twice, once in full and once with "gen" (making its input
# only); the figure is the difference, the best of $RUNS runs, in ms.
# Usage: run.sh [path/to/bench_collections] (unused: velth runs the .vl files)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
velth=${VELTH:-$root/build/bench/velth}
[[ -x $velth ]] || velth=$root/build/release/velth
runs=${RUNS:-5}

# best_ms cmd...: the shortest wall time of $runs runs, in ms.
best_ms() {
    local best=999999999 start end t
    for ((i = 0; i < runs; i++)); do
        start=$(date +%s%N)
        "$@" >/dev/null
        end=$(date +%s%N)
        t=$(((end - start) / 1000000))
        ((t < best)) && best=$t
    done
    echo "$best"
}

# op_ms cmd...: full run minus the run that only makes the input.
op_ms() {
    local full gen
    full=$(best_ms "$@" full)
    gen=$(best_ms "$@" gen)
    echo $((full > gen ? full - gen : 0))
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

printf '%-14s %10s %10s %10s %12s %12s\n' bench "velth ms" "lua5.4 ms" "python3 ms" "velth/lua" "velth/python"
for b in sort_ints sort_strings strings words delete_keys; do
    # Same output from all three, or the comparison means nothing.
    v_out=$("$velth" run "$here/$b.vl" full | tr '\t' ' ')
    l_out=$(lua5.4 "$here/$b.lua" full | tr '\t' ' ')
    p_out=$(python3 "$here/$b.py" full)
    if [[ $v_out != "$l_out" || $v_out != "$p_out" ]]; then
        echo "$b: outputs differ: velth '$v_out', lua '$l_out', python '$p_out'" >&2
        exit 1
    fi
    v=$(op_ms "$velth" run "$here/$b.vl")
    l=$(op_ms lua5.4 "$here/$b.lua")
    p=$(op_ms python3 "$here/$b.py")
    printf '%-14s %10s %10s %10s %12s %12s\n' "$b" "$v" "$l" "$p" "$(ratio "$v" "$l")" "$(ratio "$v" "$p")"
done
