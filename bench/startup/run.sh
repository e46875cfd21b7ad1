#!/usr/bin/env bash
# Start-up time: `velth version` and a packed hello program beside
# `lua5.4 -e ''`, `lua5.4 -v` and `python3 -c pass`. Every round runs each
# command once in turn, so the load of a busy machine falls on all of them
# alike; the times are means over the rounds.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
velth=${VELTH:-$root/build/release/velth}
[[ -x $velth ]] || velth=$root/build/bench/velth
runs=${RUNS:-200}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
printf 'print("hello")\n' > "$tmp/hello.vl"
"$velth" build "$tmp/hello.vl" -o "$tmp/hello" >/dev/null

names=("velth version" "packed hello")
commands=("$velth version" "$tmp/hello")
for peer in "lua5.4 -e ''" "lua5.4 -v" "python3 -c pass"; do
    command -v "${peer%% *}" >/dev/null || continue
    exe=$(command -v "${peer%% *}")
    # The interpreter itself, not a version manager's wrapper script around it.
    [[ ${peer%% *} != python3 ]] || exe=$(python3 -c 'import sys; print(sys.executable)')
    names+=("$peer")
    commands+=("$exe ${peer#* }")
done

declare -a total
for ((k = 0; k < ${#commands[@]}; k++)); do total[k]=0; done
now_us() { local t=${EPOCHREALTIME/[.,]/}; echo $((10#$t)); }
for ((i = 0; i < runs; i++)); do
    for ((k = 0; k < ${#commands[@]}; k++)); do
        s=$(now_us)
        eval "${commands[k]}" >/dev/null 2>&1
        e=$(now_us)
        total[k]=$((total[k] + e - s))
    done
done
ms() { awk -v us="${total[$1]}" -v n="$runs" 'BEGIN {printf "%.3f", us / n / 1000}'; }
v=$(ms 0)
p=$(ms 1)
printf '%-18s %8s ms\n%-18s %8s ms\n' "velth version" "$v" "packed hello" "$p"
for ((k = 2; k < ${#commands[@]}; k++)); do
    t=$(ms "$k")
    printf '%-18s %8s ms   ratio velth version/peer %.2f, packed hello/peer %.2f\n' "${names[k]}" "$t" \
        "$(awk -v a="$v" -v b="$t" 'BEGIN {print a/b}')" "$(awk -v a="$p" -v b="$t" 'BEGIN {print a/b}')"
done
