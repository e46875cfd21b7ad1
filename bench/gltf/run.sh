#!/usr/bin/env bash
# gltf_read and gltf_accessor of every accessor beside the node glTF
# toolkit's NodeIO.readBinary and getArray of each, over the same 60 MB
# .glb (written by the toolkit); each figure is the best of $RUNS runs
# after a warm-up, with velth's time as a share of node's. The accessor and
# value counts must agree or the run fails. Needs tools/install-node-peers.
# Usage: run.sh [path/to/bench_gltf]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
bin=${1:-$root/build/bench/bench/bench_gltf}
[[ -x $bin ]] || bin=$root/build/release/bench/bench_gltf
modules=$root/build/node-peers/node_modules
[[ -d $modules/@gltf-transform/core ]] || "$root/tools/install-node-peers" >/dev/null
export RUNS=${RUNS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
node "$here/make_glb.cjs" "$modules" "$work/bench.glb"
bytes=$(wc -c <"$work/bench.glb")
read -r vms vacc vvals < <("$bin" "$work/bench.glb")
read -r nms nacc nvals < <(node "$here/bench_node.cjs" "$modules" "$work/bench.glb")
awk -v b="$bytes" -v vms="$vms" -v nms="$nms" -v va="$vacc" -v na="$nacc" -v vv="$vvals" -v nv="$nvals" 'BEGIN {
    printf "%-16s %10s %10s %12s %9s\n", "", "ms", "accessors", "values", "MB/s"
    printf "%-16s %10.1f %10d %12d %9.0f\n", "velth", vms, va, vv, b / 1e6 / (vms / 1e3)
    printf "%-16s %10.1f %10d %12d %9.0f\n", "gltf-transform", nms, na, nv, b / 1e6 / (nms / 1e3)
    printf "velth takes %.2fx of node'"'"'s time (%d bytes)\n", vms / nms, b
    if (va != na || vv != nv) { print "accessor or value counts differ" > "/dev/stderr"; exit 1 }
}'
