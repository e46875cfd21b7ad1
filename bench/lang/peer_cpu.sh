#!/bin/sh
# Machine code against lua5.4 by CPU time (perf's task-clock: user and
# system time of the process, to the microsecond), the two taking turns
# within each round so that a busy moment lands on both alike. Prints the
# best CPU milliseconds of each side over the runs, the range of ours, the
# page faults of each and ours/lua (below 1: we are faster), with the
# machine's load.
# Usage: peer_cpu.sh [path/to/velth] [runs] [program ...]
#        (default: build/release/velth, 5 runs, every program)
set -e
here=$(cd "$(dirname "$0")" && pwd)
velth=${1:-$here/../../build/release/velth}
runs=${2:-5}
[ $# -gt 2 ] && shift 2 || set --
[ -x "$velth" ] || { echo "velth not found at $velth" >&2; exit 64; }
command -v lua5.4 >/dev/null || { echo "lua5.4 not installed" >&2; exit 1; }
command -v perf >/dev/null || { echo "perf not installed" >&2; exit 1; }
out=$(mktemp)
expect=$(mktemp)
stat=$(mktemp)
trap 'rm -f "$out" "$expect" "$stat"' EXIT
# "cpu_ms faults" of one run, or "wrong"; output checked against $expect.
cpu() {
    perf stat -x, -o "$stat" -e task-clock,page-faults "$@" > "$out" 2>/dev/null || { echo wrong; return; }
    cmp -s "$out" "$expect" || { echo wrong; return; }
    awk -F, '/task-clock/ { t = $1 } /page-faults/ { f = $1 } END { printf "%.1f %d", t, f }' "$stat"
}
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-14s %9s %17s %8s %9s %8s %8s\n' program ours ours-range faults lua5.4 faults ours/lua
if [ $# -eq 0 ]; then
    for vl in "$here"/programs/*.vl; do set -- "$@" "$(basename "$vl" .vl)"; done
fi
for name in "$@"; do
    vl="$here/programs/$name.vl"
    lua="$here/programs/$name.lua"
    lua5.4 "$lua" > "$expect"
    all= l= lf= vf=
    n=0
    while [ "$n" -lt "$runs" ]; do
        r=$(cpu "$velth" run "$vl")
        [ "$r" = wrong ] && { all=wrong; break; }
        all="$all ${r% *}"
        vf=${r#* }
        r=$(cpu lua5.4 "$lua")
        [ "$r" = wrong ] && { l=wrong; break; }
        l=$(awk -v a="$l" -v b="${r% *}" 'BEGIN { print (a == "" || b < a) ? b : a }')
        lf=${r#* }
        n=$((n + 1))
    done
    if [ "$all" = wrong ] || [ "$l" = wrong ]; then
        printf '%-14s %9s\n' "$name" wrong
        continue
    fi
    echo "$all" | awk -v name="$name" -v l="$l" -v vf="$vf" -v lf="$lf" '{
        lo = $1; hi = $1
        for (i = 2; i <= NF; i++) { if ($i < lo) lo = $i; if ($i > hi) hi = $i }
        printf "%-14s %9.1f %8.1f-%-8.1f %8d %9.1f %8d %8.2f\n", name, lo, lo, hi, vf, l, lf, lo / l }'
done
