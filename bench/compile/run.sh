#!/bin/sh
# Compile speed against the Lua 5.4 compiler on the same program.
# Usage: run.sh path/to/bench_compile   (needs luac5.4: apt-get install -y lua5.4)
set -eu
bench="${1:?usage: run.sh path/to/bench_compile}"
lua_file="${TMPDIR:-/tmp}/velth-bench-compile-$$.lua"
trap 'rm -f "$lua_file"' EXIT

out=$("$bench" "$lua_file")
lines=$(echo "$out" | awk '/^lines /{print $2}')
ours=$(echo "$out" | awk '/^velth_lines_per_second /{print $2}')

if ! command -v luac5.4 >/dev/null 2>&1; then
    echo "compile: velth $ours lines/s; luac5.4 not installed"
    exit 0
fi
best=""
for i in 1 2 3 4 5; do
    t0=$(date +%s.%N)
    luac5.4 -p "$lua_file"
    t1=$(date +%s.%N)
    t=$(awk -v a="$t0" -v b="$t1" 'BEGIN{printf "%.6f", b - a}')
    if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t; fi
done
awk -v n="$lines" -v ours="$ours" -v t="$best" 'BEGIN {
    if (t <= 0) t = 0.000001
    peer = n / t
    printf "%-28s %14s %14s %8s\n", "row", "velth", "luac5.4 -p", "ratio"
    printf "%-28s %14.0f %14.0f %8.2f\n", "compile lines/s (" n " lines)", ours, peer, ours / peer
}'
