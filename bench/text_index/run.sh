#!/usr/bin/env bash
# Word counts and index building over the copyright files of the installed
# packages, then 1,000 ranked queries, beside the same pipeline in python3.
# Each program times its own phases (input already read); the figure is
# the best of $RUNS runs, in ms.
# Usage: run.sh [path/to/bench binary] (unused: velth runs index.vl)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
velth=${VELTH:-$root/build/bench/velth}
[[ -x $velth ]] || velth=$root/build/release/velth
runs=${RUNS:-5}
list=$(mktemp)
trap 'rm -f "$list"' EXIT
find /usr/share/doc -name copyright -type f | sort >"$list"

# best prog...: the best build and rank times of $runs runs, and the summary.
best() {
    local b=999999999 r=999999999 out built ranked rest
    for ((i = 0; i < runs; i++)); do
        out=$("$@" "$list")
        read -r built ranked rest <<<"$out"
        ((built < b)) && b=$built
        ((ranked < r)) && r=$ranked
    done
    echo "$b $r $rest"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a > 0) printf "%.2f", b / a; else print "-" }'; }

read -r vb vr vrest <<<"$(best "$velth" run "$here/index.vl")"
read -r pb pr prest <<<"$(best python3 "$here/index.py")"
# Same texts, blobs and result counts, or the comparison means nothing.
if [[ $vrest != "$prest" ]]; then
    echo "summaries differ: velth '$vrest', python '$prest'" >&2
    exit 1
fi
echo "corpus: $vrest (texts, blobs, results)"
printf '%-8s %10s %12s %16s\n' phase "velth ms" "python3 ms" "python/velth"
printf '%-8s %10s %12s %16s\n' build "$vb" "$pb" "$(ratio "$vb" "$pb")"
printf '%-8s %10s %12s %16s\n' rank "$vr" "$pr" "$(ratio "$vr" "$pr")"
