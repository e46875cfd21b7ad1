#!/bin/sh
# Peak memory (maximum resident set, from /usr/bin/time) of a 1M-int list
# and a 1M int-key map built one element at a time, beside python3 and
# lua5.4, with the ratio to python3's (below 1 means smaller).
# Usage: memory.sh [path/to/velth]   (default: build/release/velth)
set -e
here=$(cd "$(dirname "$0")" && pwd)
velth=${1:-$here/../../build/release/velth}
[ -x "$velth" ] || { echo "velth not found at $velth" >&2; exit 64; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time not installed" >&2; exit 1; }
command -v python3 >/dev/null || { echo "python3 not installed" >&2; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cat > "$dir/list.vl" <<'PROG'
let l = []
for i in 0..1000000 { push(l, i) }
print(len(l))
PROG
cat > "$dir/map.vl" <<'PROG'
let m = {}
for i in 0..1000000 { m[i] = i }
print(len(m))
PROG
cat > "$dir/list.py" <<'PROG'
l = []
for i in range(1000000):
    l.append(i)
print(len(l))
PROG
cat > "$dir/map.py" <<'PROG'
m = {}
for i in range(1000000):
    m[i] = i
print(len(m))
PROG
cat > "$dir/list.lua" <<'PROG'
local l = {}
for i = 0, 999999 do l[#l + 1] = i end
print(#l)
PROG
cat > "$dir/map.lua" <<'PROG'
local m, n = {}, 0
for i = 0, 999999 do m[i] = i n = n + 1 end
print(n)
PROG
peak() {  # kilobytes; the output must be 1000000
    out=$(/usr/bin/time -o "$dir/rss" -f '%M' "$@" 2>/dev/null) || { echo fail; return; }
    [ "$out" = 1000000 ] || { echo wrong; return; }
    cat "$dir/rss"
}
printf '%-10s %10s %10s %10s %9s\n' program velth python3 lua5.4 velth/py
for p in list map; do
    v=$(peak "$velth" run "$dir/$p.vl")
    py=$(peak python3 "$dir/$p.py")
    l=-
    command -v lua5.4 >/dev/null && l=$(peak lua5.4 "$dir/$p.lua")
    r=$(awk -v a="$v" -v b="$py" 'BEGIN { if (a ~ /^[0-9]+$/ && b ~ /^[0-9]+$/ && b > 0) printf "%.2f", a / b; else print "-" }')
    printf '%-10s %8s KB %7s KB %7s KB %9s\n' "1M-int $p" "$v" "$py" "$l" "$r"
done
