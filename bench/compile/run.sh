#!/bin/sh
# Compile speed and peak memory against the Lua 5.4 compiler on the same
# generated program: 10,000 functions (110,000 lines) for speed, and
# 4,546 functions (50,006 lines) for speed and peak memory (the largest
# resident set of one process that compiles the file once and exits).
# The lines/s rows time our compile inside the benchmark and the peer's
# whole process; the process row times both as whole processes.
# Usage: run.sh path/to/bench_compile   (needs luac5.4: apt-get install -y lua5.4;
# memory needs GNU time at /usr/bin/time)
set -eu
bench="${1:?usage: run.sh path/to/bench_compile}"
dir=$(mktemp -d "${TMPDIR:-/tmp}/velth-bench-compile.XXXXXX")
trap 'rm -rf "$dir"' EXIT

# Best of five wall-clock runs of a command, in seconds.
best_seconds() {
    best=""
    for i in 1 2 3 4 5; do
        t0=$(date +%s.%N)
        "$@" >/dev/null
        t1=$(date +%s.%N)
        t=$(awk -v a="$t0" -v b="$t1" 'BEGIN{printf "%.6f", b - a}')
        if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t; fi
    done
    echo "$best"
}

# Smallest peak resident set (KiB) of three runs of a command.
peak_kib() {
    best=""
    for i in 1 2 3; do
        m=$(/usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1)
        if [ -z "$best" ] || [ "$m" -lt "$best" ]; then best=$m; fi
    done
    echo "$best"
}

have_luac=1
command -v luac5.4 >/dev/null 2>&1 || have_luac=0

printf "%-30s %14s %14s %8s\n" "row" "velth" "luac5.4 -p" "ratio"
for functions in 10000 4546; do
    out=$("$bench" "$functions" "$dir/f$functions.lua")
    lines=$(echo "$out" | awk '/^lines /{print $2}')
    ours=$(echo "$out" | awk '/^velth_lines_per_second /{print $2}')
    if [ "$have_luac" = 0 ]; then
        printf "%-30s %14s %14s %8s\n" "compile lines/s ($lines lines)" "$ours" "-" "-"
        continue
    fi
    t=$(best_seconds luac5.4 -p "$dir/f$functions.lua")
    awk -v n="$lines" -v ours="$ours" -v t="$t" 'BEGIN {
        if (t <= 0) t = 0.000001
        peer = n / t
        printf "%-30s %14.0f %14.0f %8.2f\n", "compile lines/s (" n " lines)", ours, peer, ours / peer
    }'
done

if [ "$have_luac" = 1 ]; then
    # Whole processes timed alike: start, read the file, compile, exit.
    "$bench" --write 4546 "$dir/m.vl" "$dir/m.lua"
    lines=$(wc -l <"$dir/m.vl" | tr -d ' ')
    ours=$(best_seconds "$bench" --once "$dir/m.vl")
    peer=$(best_seconds luac5.4 -p "$dir/m.lua")
    awk -v n="$lines" -v ours="$ours" -v peer="$peer" 'BEGIN {
        if (ours <= 0) ours = 0.000001
        printf "%-30s %14.0f %14.0f %8.2f\n", "process lines/s (" n " lines)", n / ours, n / peer, peer / ours
    }'
fi
if [ "$have_luac" = 1 ] && [ -x /usr/bin/time ]; then
    ours=$(peak_kib "$bench" --once "$dir/m.vl")
    peer=$(peak_kib luac5.4 -p "$dir/m.lua")
    awk -v n="$lines" -v ours="$ours" -v peer="$peer" 'BEGIN {
        printf "%-30s %14.1f %14.1f %8.2f\n", "peak MB (" n " lines)", ours / 1024, peer / 1024, ours / peer
    }'
else
    echo "peak memory: needs luac5.4 and /usr/bin/time"
fi
