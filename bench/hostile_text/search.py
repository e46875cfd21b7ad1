# The same searches as search.vl with python's bytes, for the paired figures.
import sys
op, n, m, reps = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
pat = b"a" * (m - 1) + b"b"
text = pat + b"a" * (n - m) if op == "last_index_of" else b"a" * (n - m) + pat
r = len(text) + len(pat)
for _ in range(reps):
    if op == "find": r = text.find(pat)
    if op == "index_of": r = text.find(pat, 1)
    if op == "last_index_of": r = text.rfind(pat)
    if op == "contains": r = "true" if pat in text else "false"
    if op == "count": r = text.count(pat)
    if op == "split": r = len(text.split(pat))
    if op == "replace": r = len(text.replace(pat, b"x"))
print(r)
