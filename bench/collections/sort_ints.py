# Sorts 1,000,000 pseudo-random ints. "gen" only makes the list.
import sys
mode = sys.argv[1] if len(sys.argv) > 1 else "full"
n = 1000000
xs = []
x = 12345
for i in range(n):
    x = (x * 1103515245 + 12345) % 2147483648
    xs.append(x)
if mode == "full":
    s = sorted(xs)
    print(s[0], s[n - 1], len(s))
else:
    print(xs[0])
