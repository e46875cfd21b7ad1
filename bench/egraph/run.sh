#!/usr/bin/env bash
# egraph_simplify beside sympy's simplify() on the same generated arithmetic
# expressions, in the same run; each side times only its calls. The figure
# is the best of $RUNS turns each, in ms, and sympy's time over ours.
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

# The two sides take turns, so a change in the machine's load between one
# side's runs and the other's does not decide the ratio; each keeps its best.
ours=999999999
theirs=999999999
for ((i = 0; i < runs; i++)); do
    read -r t n shorter <<<"$("$velth" run "$here/simplify.vl" "$file")"
    ((t < ours)) && ours=$t
    read -r t _ <<<"$(/usr/bin/python3 "$here/simplify.py" "$file")"
    ((t < theirs)) && theirs=$t
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo unknown)"
echo "expressions: $n ($shorter came out shorter)"
printf '%-22s %8s\n' "egraph_simplify ms" "$ours" "sympy simplify() ms" "$theirs"
awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "sympy/velth: %.2f (goal: at least 10)\n", (a > 0 ? b / a : 0) }'
