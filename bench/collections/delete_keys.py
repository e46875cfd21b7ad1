# Deletes 1,000,000 keys one by one from a dict of 1,000,000, in a mixed
# order. "gen" only fills the dict.
import sys
mode = sys.argv[1] if len(sys.argv) > 1 else "full"
n = 1000000
m = {}
for i in range(n):
    m["k" + str(i)] = i
if mode == "full":
    # Every key once: a step coprime with n walks them all.
    k = 0
    for i in range(n):
        k = (k + 7919) % n
        del m["k" + str(k)]
    print(len(m))
else:
    print(n - len(m))
