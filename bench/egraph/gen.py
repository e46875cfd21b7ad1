# Writes N arithmetic expressions in x, y and z, one a line, from a fixed
# seed: both sides of the benchmark read the same file.
import random
import sys

LEAVES = ["x", "y", "z", "0", "1", "2", "3"]


def expression(rng, depth):
    if depth <= 0 or rng.random() < 0.3:
        return rng.choice(LEAVES)
    a = expression(rng, depth - 1)
    k = rng.randrange(6)
    if k == 0:
        return "-(%s)" % a
    return "(%s) %s (%s)" % (a, "-**++"[k - 1], expression(rng, depth - 1))


def main():
    n = int(sys.argv[1])
    rng = random.Random(112)
    for _ in range(n):
        print(expression(rng, 4))


main()
