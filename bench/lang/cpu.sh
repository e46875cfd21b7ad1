#!/bin/sh
# Machine code against the interpreter on bench/lang's programs by CPU time
# (user + system, best of N runs taken in turn), which a busy machine
# disturbs far less than wall time: prints both times in milliseconds and
# jit/interp (below 1 means the machine code is faster).
# Usage: cpu.sh [path/to/velth] [runs]   (default: build/release/velth, 9)
set -e
here=$(cd "$(dirname "$0")" && pwd)
velth=${1:-$here/../../build/release/velth}
runs=${2:-9}
[ -x "$velth" ] || { echo "velth not found at $velth" >&2; exit 64; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time not installed" >&2; exit 1; }
cpu() {  # CPU milliseconds of one run; output checked against $expect
    /usr/bin/time -o "$times" -f '%U %S' "$@" > "$out" 2>/dev/null || { echo wrong; return; }
    cmp -s "$out" "$expect" || { echo wrong; return; }
    awk '{ printf "%d", ($1 + $2) * 1000 }' "$times"
}
min() { if [ "$1" = wrong ] || [ "$2" = wrong ]; then echo wrong; elif [ -z "$1" ] || [ "$2" -lt "$1" ]; then echo "$2"; else echo "$1"; fi; }
out=$(mktemp)
expect=$(mktemp)
times=$(mktemp)
trap 'rm -f "$out" "$expect" "$times"' EXIT
printf '%-14s %8s %8s %11s\n' program interp jit jit/interp
for vl in "$here"/programs/*.vl; do
    name=$(basename "$vl" .vl)
    "$velth" --no-jit run "$vl" > "$expect"
    i=
    j=
    n=0
    while [ "$n" -lt "$runs" ]; do
        i=$(min "$i" "$(cpu "$velth" --no-jit run "$vl")")
        j=$(min "$j" "$(cpu "$velth" run "$vl")")
        n=$((n + 1))
    done
    r=$(awk -v a="$j" -v b="$i" 'BEGIN { if (a ~ /^[0-9]+$/ && b ~ /^[0-9]+$/ && b > 0) printf "%.2f", a / b; else print "-" }')
    printf '%-14s %8s %8s %11s\n' "$name" "$i" "$j" "$r"
done
