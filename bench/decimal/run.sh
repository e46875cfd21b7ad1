#!/bin/sh
# Compares decimal arithmetic and text conversion with python3's decimal
# module on the same operands. The two sides take turns, $ROUNDS times
# each, and each row keeps its best time on either side, so a change in the
# machine's load between one side's run and the other's does not decide the
# ratio. Usage: run.sh path/to/bench_decimal
set -e
BENCH=${1:?usage: run.sh path/to/bench_decimal}
ROUNDS=${ROUNDS:-3}
PY=/usr/bin/python3
peer() {
"$PY" - <<'PYEOF'
import decimal, timeit
from decimal import Decimal
# Enough digits that every product here is exact, as ours are.
decimal.getcontext().prec = 40
add = [("12345.67", "0.05"), ("123456789012345678.123456789", "987654321.987654321012"),
       ("-0.000123", "42"), ("99999999999999999999.99", "0.01")]
mul = [("12345.67", "1.0825"), ("12345678901234567.89", "98765432109876.54321"),
       ("-3.5", "2"), ("0.000001", "0.000001")]
div = [("1", "3"), ("12345.67", "4"), ("100", "7"), ("1.21", "1.1")]
texts = ["12345.67", "-0.000123456789", "123456789012345678901234567890.12", "42"]

def per_op(stmt, env, n=200000):
    best = min(timeit.repeat(stmt, globals=env, number=n, repeat=5))
    return best / n * 1e9

def binop(pairs, op):
    total = 0.0
    for a, b in pairs:
        total += per_op("a %s b" % op, {"a": Decimal(a), "b": Decimal(b)})
    return total / len(pairs)

rows = [binop(add, "+"), binop(mul, "*"), binop(div, "/"),
        sum(per_op("D(t)", {"D": Decimal, "t": t}) for t in texts) / len(texts),
        sum(per_op("str(d)", {"d": Decimal(t)}) for t in texts) / len(texts)]
print(" ".join("%.1f" % r for r in rows))
PYEOF
}
# The least of each of the five columns over the lines read.
least() {
    awk '{ for (i = 1; i <= 5; i++) if (NR == 1 || $i < m[i]) m[i] = $i }
         END { printf "%.1f %.1f %.1f %.1f %.1f\n", m[1], m[2], m[3], m[4], m[5] }'
}
OURS=""
PEER=""
i=0
while [ "$i" -lt "$ROUNDS" ]; do
    OURS="$OURS$("$BENCH" --raw)
"
    PEER="$PEER$(peer)
"
    i=$((i + 1))
done
echo "peer: python3 decimal (best of $ROUNDS turns each)"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo unknown)"
printf '%s' "$OURS" | least | {
    read -r a m d p t
    printf '%s' "$PEER" | least | {
        read -r pa pm pd pp pt
        printf '%-16s %12s %12s %18s\n' operation "ours ns/op" "peer ns/op" "ratio (peer/ours)"
        for row in "add $a $pa" "multiply $m $pm" "divide $d $pd" "text_to_decimal $p $pp" "decimal_to_text $t $pt"; do
            set -- $row
            awk -v n="$1" -v o="$2" -v q="$3" 'BEGIN { gsub("_", " ", n); printf "%-16s %12.1f %12.1f %18.2f\n", n, o, q, q / o }'
        done
    }
}
