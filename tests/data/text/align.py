# Edit distances over bytes: each input line holds two hex strings; prints
# one distance a line.
import sys
import Levenshtein

for line in sys.stdin:
    a, b = line.split()
    print(Levenshtein.distance(bytes.fromhex(a).decode("latin-1"), bytes.fromhex(b).decode("latin-1")))
