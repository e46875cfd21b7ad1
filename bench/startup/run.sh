#!/usr/bin/env bash
# Start-up time: `velth version`, `velth run hello.vl`, a packed hello
# program and the packed `vistarune version` beside `lua5.4 -e ''`,
# `lua5.4 -v` and `python3 -c pass`, each peer row with every velth row's
# ratio to it. Every round runs each
# command once in turn, so the load of a busy machine falls on all of them
# alike; the times are means over the rounds. The commands are started by
# posix_spawn from python3 where it is installed (a shell's fork would add
# about as much again to every command), else by this shell.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
velth=${VELTH:-$root/build/release/velth}
[[ -x $velth ]] || velth=$root/build/bench/velth
runs=${RUNS:-200}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
printf 'print("hello")\n' > "$tmp/hello.vl"
"$velth" build "$tmp/hello.vl" -o "$tmp/hello" >/dev/null
"$root/apps/vistarune/pack.sh" "$tmp/vistarune" "$velth" >/dev/null
# vistarune reads its settings at start: a home of its own, made by a first
# run, so the rounds neither touch nor depend on the user's.
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config XDG_DATA_HOME=$tmp/home/.local/share \
    XDG_CACHE_HOME=$tmp/home/.cache XDG_STATE_HOME=$tmp/home/.local/state
mkdir -p "$HOME"
"$tmp/vistarune" version >/dev/null

# One command per line, its words separated by tabs.
names=("velth version" "velth run hello" "packed hello" "vistarune version")
printf '%s\t%s\n%s\t%s\t%s\n%s\n%s\t%s\n' "$velth" version "$velth" run "$tmp/hello.vl" "$tmp/hello" \
    "$tmp/vistarune" version > "$tmp/commands"
python=$(python3 -c 'import sys; print(sys.executable)' 2>/dev/null || true)
for peer in "lua5.4 -e ''" "lua5.4 -v" "python3 -c pass"; do
    exe=$(command -v "${peer%% *}") || continue
    if [[ ${peer%% *} == python3 ]]; then
        [[ -n $python ]] || continue
        exe=$python  # the interpreter, not a version manager's wrapper script
    fi
    names+=("$peer")
    case $peer in
        "lua5.4 -e ''") printf '%s\t-e\t\n' "$exe" ;;
        "lua5.4 -v") printf '%s\t-v\n' "$exe" ;;
        *) printf '%s\t-c\tpass\n' "$exe" ;;
    esac >> "$tmp/commands"
done

# Mean milliseconds of each command, one line each.
if [[ -n $python ]]; then
    "$python" - "$runs" "$tmp/commands" > "$tmp/means" <<'EOF'
import os, sys, time
runs, path = int(sys.argv[1]), sys.argv[2]
commands = [line.rstrip("\n").split("\t") for line in open(path)]
total = [0.0] * len(commands)
null = os.open(os.devnull, os.O_WRONLY)
quiet = [(os.POSIX_SPAWN_DUP2, null, 1), (os.POSIX_SPAWN_DUP2, null, 2)]
for _ in range(runs):
    for k, argv in enumerate(commands):
        start = time.perf_counter()
        os.waitpid(os.posix_spawn(argv[0], argv, os.environ, file_actions=quiet), 0)
        total[k] += time.perf_counter() - start
for t in total:
    print("%.3f" % (t / runs * 1000))
EOF
else
    mapfile -t lines < "$tmp/commands"
    declare -a total
    for ((k = 0; k < ${#lines[@]}; k++)); do total[k]=0; done
    for ((i = 0; i < runs; i++)); do
        for ((k = 0; k < ${#lines[@]}; k++)); do
            IFS=$'\t' read -r -a argv <<< "${lines[k]}"
            [[ ${lines[k]} != *$'\t' ]] || argv+=("")  # a last word that is empty
            s=${EPOCHREALTIME/[.,]/}
            "${argv[@]}" >/dev/null 2>&1 || true
            e=${EPOCHREALTIME/[.,]/}
            total[k]=$((total[k] + 10#$e - 10#$s))
        done
    done
    for t in "${total[@]}"; do awk -v us="$t" -v n="$runs" 'BEGIN {printf "%.3f\n", us / n / 1000}'; done > "$tmp/means"
fi
mapfile -t means < "$tmp/means"
ours=4  # the velth rows lead; each peer row shows each of them against it
for ((k = 0; k < ours; k++)); do printf '%-18s %8s ms\n' "${names[k]}" "${means[k]}"; done
printf '%-18s %8.2f\n' "vistarune version / packed hello" "$(awk -v a="${means[3]}" -v b="${means[2]}" 'BEGIN {print a/b}')"
for ((k = ours; k < ${#names[@]}; k++)); do
    t=${means[k]}
    line=$(printf '%-18s %8s ms   ratio' "${names[k]}" "$t")
    for ((j = 0; j < ours; j++)); do
        line+=$(printf ' %s/peer %.2f' "${names[j]}" "$(awk -v a="${means[j]}" -v b="$t" 'BEGIN {print a/b}')")
        ((j + 1 < ours)) && line+=","
    done
    echo "$line"
done
