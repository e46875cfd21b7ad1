# Reference ranking of the postings index: BM25 weight bytes per (word,
# text), document frequencies and the best texts of each query, with the
# single-precision sums the index keeps. Input: the number of files, the
# file paths, then one query a line as JSON {word: weight}. Output per
# query: the df map as JSON, then "pid score" lines, then a blank line.
import json, math, os, struct, sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from words import word_counts

def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]

lines = sys.stdin.read().split("\n")
count = int(lines[0])
paths = lines[1:1 + count]
queries = [json.loads(l) for l in lines[1 + count:] if l]

docs = [word_counts(open(p, "rb").read()) for p in paths]
lengths = [sum(c.values()) for c in docs]
mean = sum(lengths) / len(docs)
k1, b = 1.2, 0.75
postings = {}
for text, (counts, dl) in enumerate(zip(docs, lengths)):
    K = ((dl * b) / mean + (1 - b)) * k1
    for word, tf in counts.items():
        byte = min(255, max(1, math.floor(tf / (tf + K) * 255 + 0.5)))
        postings.setdefault(word, []).append((text, byte))

n = len(docs)
for q in queries:
    print(json.dumps({w: len(postings.get(w, [])) for w in q}))
    scores = {}
    for word, weight in q.items():
        rows = postings.get(word, [])
        S = len(rows)
        if S == 0:
            continue
        w = f32(math.log((n - S + 0.5) / (S + 0.5) + 1) * weight * 2.2 / 255)
        if not w > 0:
            continue
        for text, byte in rows:
            scores[text] = f32(scores.get(text, 0.0) + f32(byte * w))
    best = sorted(scores.items(), key=lambda kv: (-kv[1], kv[0]))[:10]
    for pid, score in best:
        if score > 0:
            print(pid, repr(score))
    print()
