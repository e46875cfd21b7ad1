#!/bin/sh
# Runs each program of bench/lang/programs with velth (interpreted and with
# the JIT), lua5.4, luajit and python3, and prints the best of $RUNS (5) wall
# times and the ratios (ours / theirs; below 1 means faster), with the
# geometric mean of every ratio column.
# Usage: run.sh [path/to/velth]   (default: $VELTH, else build/bench/velth)
set -e
here=$(cd "$(dirname "$0")" && pwd)
velth=${1:-${VELTH:-$here/../../build/bench/velth}}
case $velth in */bench_lang) velth=$(dirname "$velth")/../velth ;; esac
[ -x "$velth" ] || { echo "velth not found at $velth" >&2; exit 64; }
command -v lua5.4 >/dev/null || { echo "lua5.4 not installed" >&2; exit 1; }
have_luajit=$(command -v luajit >/dev/null && echo 1 || echo 0)
# The interpreter itself, not a version manager's wrapper script around it.
python=$(python3 -c 'import sys; print(sys.executable)' 2>/dev/null || true)

runs=${RUNS:-5}
# One timed run in milliseconds, or "fail"/"wrong"; output checked against
# $expect unless the first argument is "no".
timed() {
    check=$1
    shift
    s=$(date +%s%N)
    out=$("$@" 2>&1) || { echo fail; return; }
    e=$(date +%s%N)
    [ "$check" = no ] || [ "$out" = "$expect" ] || { echo wrong; return; }
    echo $(( (e - s) / 1000000 ))
}
better() {  # the smaller of two timings; a failure sticks
    case "$1$2" in *fail*) echo fail ;; *wrong*) echo wrong ;; *)
        if [ -z "$1" ] || [ "$2" -lt "$1" ]; then echo "$2"; else echo "$1"; fi ;; esac
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a ~ /^[0-9]+$/ && b ~ /^[0-9]+$/ && b > 0) printf "%.2f", a / b; else print "-" }'; }

row='%-14s %8s %8s %8s %8s %8s   %10s %7s %10s %10s %9s %7s\n'
printf "$row" program interp jit lua5.4 luajit python3 interp/lua jit/lua jit/luajit jit/interp interp/py jit/py
ratios=$(mktemp)
trap 'rm -f "$ratios"' EXIT
for vl in "$here"/programs/*.vl; do
    name=$(basename "$vl" .vl)
    lua="${vl%.vl}.lua"
    py="${vl%.vl}.py"
    expect=$(lua5.4 "$lua")
    # The runners take turns within each round, so a busy moment on a
    # shared machine lands on all of them alike rather than on one column.
    i= j= l= lj=- p=-
    [ "$have_luajit" = 1 ] && lj=
    { [ -n "$python" ] && [ -f "$py" ]; } && p=
    k=0
    while [ "$k" -lt "$runs" ]; do
        i=$(better "$i" "$(timed yes "$velth" --no-jit run "$vl")")
        j=$(better "$j" "$(timed yes "$velth" run "$vl")")
        l=$(better "$l" "$(timed yes lua5.4 "$lua")")
        # luajit writes whole reals without ".0": its output is not compared.
        [ "$lj" = - ] || lj=$(better "$lj" "$(timed no luajit "$lua")")
        [ "$p" = - ] || p=$(better "$p" "$(timed yes "$python" "$py")")
        k=$((k + 1))
    done
    set -- "$(ratio "$i" "$l")" "$(ratio "$j" "$l")" "$(ratio "$j" "$lj")" "$(ratio "$j" "$i")" \
        "$(ratio "$i" "$p")" "$(ratio "$j" "$p")"
    printf "$row" "$name" "$i" "$j" "$l" "$lj" "$p" "$@"
    echo "$*" >> "$ratios"
done
# Geometric means of each ratio column over the programs that have it.
awk -v row="$row" '{ for (c = 1; c <= 6; c++) if ($c != "-" && $c > 0) { s[c] += log($c); n[c]++ } }
     END { for (c = 1; c <= 6; c++) g[c] = n[c] ? sprintf("%.2f", exp(s[c] / n[c])) : "-";
           printf row, "geo-mean", "", "", "", "", "", g[1], g[2], g[3], g[4], g[5], g[6] }' "$ratios"
