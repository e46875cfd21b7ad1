#!/bin/sh
# Instructions executed by machine code against the interpreter on
# bench/lang's programs: `perf stat -r 5 -e instructions:u` where the
# processor's counters are readable, else valgrind's count (callgrind,
# which follows generated code). Instruction counts are untouched by a busy
# machine. Prints both counts and jit/interp (below 1: machine code runs
# fewer instructions).
# Usage: instructions.sh [path/to/velth]   (default: build/release/velth)
set -e
here=$(cd "$(dirname "$0")" && pwd)
velth=${1:-$here/../../build/release/velth}
[ -x "$velth" ] || { echo "velth not found at $velth" >&2; exit 64; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
if perf stat -e instructions:u true 2>&1 | grep -q 'not supported\|not counted\|<not' || ! command -v perf >/dev/null; then
    command -v valgrind >/dev/null || { echo "neither perf counters nor valgrind available" >&2; exit 1; }
    how=callgrind
else
    how=perf
fi
count() {  # instructions of one run of "$@"
    if [ "$how" = perf ]; then
        perf stat -r 5 -x, -e instructions:u "$@" 2>&1 >/dev/null | awk -F, '/instructions/ { print $1 }'
    else
        valgrind --tool=callgrind --smc-check=all --callgrind-out-file="$tmp/out" "$@" 2>&1 >/dev/null |
            awk '/Collected :/ { print $NF }'
    fi
}
echo "counted by $how"
printf '%-14s %15s %15s %11s\n' program interp jit jit/interp
for vl in "$here"/programs/*.vl; do
    name=$(basename "$vl" .vl)
    i=$(count "$velth" --no-jit run "$vl")
    j=$(count "$velth" run "$vl")
    r=$(awk -v a="$j" -v b="$i" 'BEGIN { if (a > 0 && b > 0) printf "%.2f", a / b; else print "-" }')
    printf '%-14s %15s %15s %11s\n' "$name" "$i" "$j" "$r"
done
