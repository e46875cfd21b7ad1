#!/bin/sh
# Runs bench_lang (path in $1) and the same programs under lua5.4, and
# prints each row with both times and the ratio (ours / lua).
set -e
bench="$1"
[ -x "$bench" ] || { echo "usage: $0 path/to/bench_lang" >&2; exit 64; }
command -v lua5.4 >/dev/null || { echo "lua5.4 not installed" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cat > "$tmp/1.lua" <<'LUA'
local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end
fib(27)
LUA
cat > "$tmp/2.lua" <<'LUA'
s = 0 i = 0 while i < 10000000 do s = s + i i = i + 1 end
LUA
cat > "$tmp/3.lua" <<'LUA'
local x = 0.0 for i = 0, 999999 do x = x + 1.5 end
LUA
cat > "$tmp/4.lua" <<'LUA'
local m = {} for i = 0, 99999 do m[tostring(i)] = i end
LUA
cat > "$tmp/5.lua" <<'LUA'
local l = {} for i = 0, 999 do l = {} for j = 0, 999 do l = l end end
LUA
ms() { start=$(date +%s%N); lua5.4 "$1"; end=$(date +%s%N); echo $(( (end - start) / 1000000 )); }
row=0
"$bench" | while IFS= read -r line; do
    row=$((row + 1))
    ours=$(echo "$line" | awk '{ for (i = 1; i <= NF; i++) if ($(i+1) == "ms") print $i }')
    peer=$(ms "$tmp/$row.lua")
    name=$(echo "$line" | sed 's/ *[0-9.]* ms.*//')
    ratio=$(awk -v a="$ours" -v b="$peer" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')
    printf '%-20s ours %8s ms   lua5.4 %6s ms   ratio %s\n' "$name" "$ours" "$peer" "$ratio"
done
