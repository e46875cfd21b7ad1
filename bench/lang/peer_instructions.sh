#!/bin/sh
# The interpreter (machine code off) against lua5.4 by instructions
# executed, counted by valgrind's callgrind: a busy machine leaves the
# counts untouched. Checks that both print the same, then prints both counts
# and interp/lua (below 1: the interpreter runs fewer instructions).
# Usage: peer_instructions.sh [path/to/velth] [program ...]
#        (default: build/release/velth, every program)
set -e
here=$(cd "$(dirname "$0")" && pwd)
velth=${1:-$here/../../build/release/velth}
[ $# -gt 0 ] && shift
[ -x "$velth" ] || { echo "velth not found at $velth" >&2; exit 64; }
command -v lua5.4 >/dev/null || { echo "lua5.4 not installed" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "valgrind not installed" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
count() {  # instructions of one run of "$@"; its output left in $tmp/stdout
    valgrind --tool=callgrind --callgrind-out-file="$tmp/out" "$@" 2>"$tmp/log" >"$tmp/stdout" || { echo fail; return; }
    awk '/Collected :/ { print $NF }' "$tmp/log"
}
if [ $# -eq 0 ]; then
    for vl in "$here"/programs/*.vl; do
        [ -f "${vl%.vl}.lua" ] && set -- "$@" "$(basename "$vl" .vl)"
    done
fi
printf '%-14s %15s %15s %9s\n' program interp lua5.4 interp/lua
for name in "$@"; do
    l=$(count lua5.4 "$here/programs/$name.lua")
    cp "$tmp/stdout" "$tmp/expect"
    i=$(VELTH_NOJIT=1 count "$velth" --no-jit run "$here/programs/$name.vl")
    cmp -s "$tmp/stdout" "$tmp/expect" || i=wrong
    r=$(awk -v a="$i" -v b="$l" 'BEGIN { if (a ~ /^[0-9]+$/ && b ~ /^[0-9]+$/ && b > 0) printf "%.2f", a / b; else print "-" }')
    printf '%-14s %15s %15s %9s\n' "$name" "$i" "$l" "$r"
done
