#!/usr/bin/env bash
# egraph_simplify beside sympy's simplify() on the same generated arithmetic
# expressions, in the same run; each side times only its calls. The figure
# is the best of $RUNS runs, in ms, and sympy's time over ours.
# Usage: run.sh [path/to/velth]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
velth=${1:-${VELTH:-$root/build/release/velth}}
runs=${RUNS:-3}
count=${COUNT:-200}
if ! /usr/bin/python3 -c 'import sympy' 2>/dev/null; then
    echo "peer missing: sympy (python3-sympy)" >&2
    exit 1
fi
file=$(mktemp)
trap 'rm -f "$file"' EXIT
/usr/bin/python3 "$here/gen.py" "$count" >"$file"

best() { # prog...: the least first field of $runs runs, then the rest of the last
    local b=999999999 out t rest
    for ((i = 0; i < runs; i++)); do
        out=$("$@" "$file")
        read -r t rest <<<"$out"
        ((t < b)) && b=$t
    done
    echo "$b $rest"
}

read -r ours n shorter <<<"$(best "$velth" run "$here/simplify.vl")"
read -r theirs _ <<<"$(best /usr/bin/python3 "$here/simplify.py")"
echo "expressions: $n ($shorter came out shorter)"
printf '%-22s %8s\n' "egraph_simplify ms" "$ours" "sympy simplify() ms" "$theirs"
awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "sympy/velth: %.2f (goal: at least 10)\n", (a > 0 ? b / a : 0) }'
