#!/bin/sh
# Runs each program of bench/lang/programs with velth (interpreted and with
# the JIT), lua5.4 and luajit, and prints the best of three wall times and
# the ratios (ours / theirs; below 1 means faster).
# Usage: run.sh [path/to/velth]   (default: $VELTH, else build/bench/velth)
set -e
here=$(cd "$(dirname "$0")" && pwd)
velth=${1:-${VELTH:-$here/../../build/bench/velth}}
case $velth in */bench_lang) velth=$(dirname "$velth")/../velth ;; esac
[ -x "$velth" ] || { echo "velth not found at $velth" >&2; exit 64; }
command -v lua5.4 >/dev/null || { echo "lua5.4 not installed" >&2; exit 1; }
have_luajit=$(command -v luajit >/dev/null && echo 1 || echo 0)

best() {  # best of three runs, in milliseconds; output checked against $expect
    b=
    check=$1
    shift
    for _ in 1 2 3; do
        s=$(date +%s%N)
        out=$("$@" 2>&1) || { echo "fail"; return; }
        e=$(date +%s%N)
        [ "$check" = no ] || [ "$out" = "$expect" ] || { echo "wrong"; return; }
        t=$(( (e - s) / 1000000 ))
        if [ -z "$b" ] || [ "$t" -lt "$b" ]; then b=$t; fi
    done
    echo "$b"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a ~ /^[0-9]+$/ && b ~ /^[0-9]+$/ && b > 0) printf "%.2f", a / b; else print "-" }'; }

printf '%-14s %8s %8s %8s %8s   %9s %9s %10s %11s\n' program interp jit lua5.4 luajit interp/lua jit/lua jit/luajit jit/interp
ratios=$(mktemp)
trap 'rm -f "$ratios"' EXIT
for vl in "$here"/programs/*.vl; do
    name=$(basename "$vl" .vl)
    lua="${vl%.vl}.lua"
    expect=$(lua5.4 "$lua")
    i=$(best yes "$velth" --no-jit run "$vl")
    j=$(best yes "$velth" run "$vl")
    l=$(best yes lua5.4 "$lua")
    # luajit writes whole reals without ".0": its output is not compared.
    if [ "$have_luajit" = 1 ]; then lj=$(best no luajit "$lua"); else lj=-; fi
    printf '%-14s %8s %8s %8s %8s   %9s %9s %10s %11s\n' "$name" "$i" "$j" "$l" "$lj" \
        "$(ratio "$i" "$l")" "$(ratio "$j" "$l")" "$(ratio "$j" "$lj")" "$(ratio "$j" "$i")"
    echo "$(ratio "$i" "$l") $(ratio "$j" "$l") $(ratio "$j" "$lj") $(ratio "$j" "$i")" >> "$ratios"
done
# Geometric means of each ratio column over the programs that have it.
awk '{ for (c = 1; c <= 4; c++) if ($c != "-" && $c > 0) { s[c] += log($c); n[c]++ } }
     END { printf "%-14s %8s %8s %8s %8s  ", "geo-mean", "", "", "", "";
           for (c = 1; c <= 4; c++) printf " %*s", (c == 1 || c == 2 ? 9 : (c == 3 ? 10 : 11)), n[c] ? sprintf("%.2f", exp(s[c] / n[c])) : "-";
           printf "\n" }' "$ratios"
