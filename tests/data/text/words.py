# Reference reading of words and integers over bytes: for each file named
# on standard input, one line "<path>\t<counts as JSON>\t<ints as JSON>".
import json, re, sys

WORD = re.compile(rb"(?:[A-Za-z0-9]|\xc4\xb0)+")
RUN = re.compile(rb"[0-9]+")

def words(data):
    for m in WORD.finditer(data):
        yield m.group(0).replace(b"\xc4\xb0", b"i").lower().decode()

def ints(data):
    out = []
    for m in RUN.finditer(data):
        s = m.start()
        neg = s > 0 and data[s - 1:s] == b"-" and (s == 1 or not data[s - 2:s - 1].isalnum())
        v = int(m.group(0))
        out.append(-v if neg else v)
    return out

def word_counts(data):
    counts = {}
    for w in words(data):
        counts[w] = counts.get(w, 0) + 1
    return counts

if __name__ == "__main__":
    for line in sys.stdin:
        path = line.rstrip("\n")
        data = open(path, "rb").read()
        print(path + "\t" + json.dumps(word_counts(data)) + "\t" + json.dumps(ints(data)))
