#!/usr/bin/env bash
# token_count beside js-tiktoken's encode(t).length (o200k_base, in node)
# over the same 3 MB of mixed text in the same run, both warmed up; each
# figure is the best of $RUNS runs, with MB/s and velth's speed-up. The
# counts must agree or the run fails. Needs tools/install-node-peers.
# Usage: run.sh [path/to/bench_tokens]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
bin=${1:-$root/build/bench/bench/bench_tokens}
[[ -x $bin ]] || bin=$root/build/release/bench/bench_tokens
modules=$root/build/node-peers/node_modules
[[ -d $modules/js-tiktoken ]] || "$root/tools/install-node-peers" >/dev/null
export RUNS=${RUNS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$here/gen_mixed.py" "$work/text.txt"
bytes=$(wc -c <"$work/text.txt")
read -r vms vcount < <("$bin" "$work/text.txt")
read -r jms jcount < <(node "$here/bench_tiktoken.cjs" "$modules" "$work/text.txt")
awk -v b="$bytes" -v vms="$vms" -v jms="$jms" -v vc="$vcount" -v jc="$jcount" 'BEGIN {
    printf "%-12s %10s %10s %9s\n", "", "ms", "tokens", "MB/s"
    printf "%-12s %10.1f %10d %9.2f\n", "velth", vms, vc, b / 1e6 / (vms / 1e3)
    printf "%-12s %10.1f %10d %9.2f\n", "js-tiktoken", jms, jc, b / 1e6 / (jms / 1e3)
    printf "velth is %.1f times js-tiktoken (%d bytes)\n", jms / vms, b
    if (vc != jc) { print "token counts differ" > "/dev/stderr"; exit 1 }
}'
