# Reference answers for the format tests, one line per input line.
#   F <tab> spec <tab> i|r|s <tab> value  ->  format(value, spec), or ERR
#     (i an int, r a real, s a text)
#   Q <tab> places <tab> real text     ->  Decimal(repr(x)) rounded half up
import sys
from decimal import Decimal, ROUND_HALF_UP, getcontext

getcontext().prec = 500
out = []
for line in sys.stdin.buffer.read().decode("utf-8").split("\n"):
    if not line:
        continue
    f = line.split("\t")
    if f[0] == "F":
        v = int(f[3]) if f[2] == "i" else float(f[3]) if f[2] == "r" else f[3]
        try:
            out.append(format(v, f[1]))
        except Exception:
            out.append("ERR")
    else:
        n = int(f[1])
        x = float(f[2])
        out.append(format(Decimal(repr(x)).quantize(Decimal(10) ** -n, rounding=ROUND_HALF_UP), "f"))
sys.stdout.buffer.write(("\n".join(out) + "\n").encode("utf-8"))
