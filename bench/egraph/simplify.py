# sympy's simplify() over every expression in the file named first; prints
# the milliseconds the calls took (parsing done beforehand).
import sys
import time

from sympy import simplify, symbols, sympify

x, y, z = symbols("x y z")
exprs = [sympify(l) for l in open(sys.argv[1]).read().split("\n") if l]
start = time.perf_counter()
for e in exprs:
    simplify(e)
print("%d %d" % (round((time.perf_counter() - start) * 1000), len(exprs)))
