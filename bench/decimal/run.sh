#!/bin/sh
# Compares decimal arithmetic and text conversion with python3's decimal
# module on the same operands. Usage: run.sh path/to/bench_decimal
set -e
BENCH=${1:?usage: run.sh path/to/bench_decimal}
PY=/usr/bin/python3
PEER=$("$PY" - <<'PYEOF'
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
)
echo "peer: python3 decimal"
"$BENCH" --peer $PEER
