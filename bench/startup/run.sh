#!/usr/bin/env bash
# Start-up time: `velth version` and a packed hello program beside
# `lua5.4 -v` and `python3 -c pass`, as the mean of many runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
velth=${VELTH:-$root/build/release/velth}
[[ -x $velth ]] || velth=$root/build/bench/velth
runs=${RUNS:-200}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
printf 'print("hello")\n' > "$tmp/hello.vl"
"$velth" build "$tmp/hello.vl" -o "$tmp/hello" >/dev/null

mean_ms() {
    local start end
    start=$(date +%s%N)
    for ((i = 0; i < runs; i++)); do "$@" >/dev/null 2>&1; done
    end=$(date +%s%N)
    awk -v ns=$((end - start)) -v n="$runs" 'BEGIN {printf "%.3f", ns / n / 1e6}'
}

v=$(mean_ms "$velth" version)
p=$(mean_ms "$tmp/hello")
printf 'velth version      %8s ms\npacked hello       %8s ms\n' "$v" "$p"
for peer in "lua5.4 -v" "lua5.4 -e ''" "python3 -c pass"; do
    if command -v "${peer%% *}" >/dev/null; then
        t=$(eval "mean_ms $peer")
        printf '%-18s %8s ms   ratio velth version/peer %.2f, packed hello/peer %.2f\n' "$peer" "$t" \
            "$(awk -v a="$v" -v b="$t" 'BEGIN {print a/b}')" "$(awk -v a="$p" -v b="$t" 'BEGIN {print a/b}')"
    fi
done
