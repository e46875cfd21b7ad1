# The same pipeline as index.vl in plain python3: word counts, the
# postings rows packed into the same blobs under the same keys, then
# 1,000 queries ranked by reading those blobs.
import heapq, math, re, struct, sys, time
from array import array
from collections import Counter

WORD = re.compile(rb"(?:[A-Za-z0-9]|\xc4\xb0)+")

def fnv1a(b):
    h = 2166136261
    for c in b:
        h = ((h ^ c) * 16777619) & 0xFFFFFFFF
    return h

def pack(rows):
    head = [b"PST1", struct.pack("<I", len(rows))]
    data = []
    for word, texts, weights in rows:
        head.append(struct.pack("<H", len(word)) + word + struct.pack("<I", len(texts)))
        data.append(array("I", texts).tobytes() + bytes(weights))
    return b"".join(head + data)

def lookup(blob, word):
    n = struct.unpack_from("<I", blob, 4)[0]
    pos, before, hit = 8, 0, None
    for _ in range(n):
        (l,) = struct.unpack_from("<H", blob, pos)
        w = blob[pos + 2:pos + 2 + l]
        (df,) = struct.unpack_from("<I", blob, pos + 2 + l)
        pos += l + 6
        if hit is None and w == word:
            hit = (before, df)
        before += 5 * df
    if hit is None:
        return None
    at = pos + hit[0]
    df = hit[1]
    return array("I", blob[at:at + 4 * df]), blob[at + 4 * df:at + 5 * df]

paths = [p for p in open(sys.argv[1]).read().split("\n") if p]
texts = [open(p, "rb").read() for p in paths]

start = time.perf_counter()
counts, lengths = [], []
for t in texts:
    c = Counter(m.replace(b"\xc4\xb0", b"i").lower() for m in WORD.findall(t))
    counts.append(c)
    lengths.append(sum(c.values()))
mean = sum(lengths) / len(texts)
rows = {}
for i, (c, dl) in enumerate(zip(counts, lengths)):
    K = ((dl * 0.75) / mean + 0.25) * 1.2
    for w, tf in c.items():
        r = rows.get(w)
        if r is None:
            r = rows[w] = (array("I"), bytearray())
        r[0].append(i)
        r[1].append(min(255, max(1, math.floor(tf / (tf + K) * 255 + 0.5))))
blobs, buckets = {}, [[] for _ in range(256)]
for w, (t, wt) in rows.items():
    if len(t) >= 64:
        blobs[b"w:" + w] = pack([(w, t, wt)])
    else:
        buckets[fnv1a(w) % 256].append(w)
for b, words in enumerate(buckets):
    if words:
        words.sort()
        blobs[b"b:%d" % b] = pack([(w, rows[w][0], rows[w][1]) for w in words])
built = (time.perf_counter() - start) * 1000

queries, x = [], 12345
for q in range(1000):
    query = {}
    for k in range(2 + q % 2):
        x = (x * 1103515245 + 12345) % 2147483648
        ws = list(counts[x % len(counts)].keys())
        x = (x * 1103515245 + 12345) % 2147483648
        query[ws[x % len(ws)]] = 1
    queries.append(query)

start = time.perf_counter()
n, results = len(texts), 0
for query in queries:
    scores = {}
    for w, weight in query.items():
        found = []
        for key in (b"w:" + w, b"b:%d" % (fnv1a(w) % 256)):
            if key in blobs:
                r = lookup(blobs[key], w)
                if r:
                    found.append(r)
        S = sum(len(t) for t, _ in found)
        if S == 0:
            continue
        idf = math.log((n - S + 0.5) / (S + 0.5) + 1) * weight * 2.2 / 255
        if idf <= 0:
            continue
        for t, wt in found:
            for pid, byte in zip(t, wt):
                scores[pid] = scores.get(pid, 0.0) + byte * idf
    top = heapq.nsmallest(10, scores.items(), key=lambda kv: (-kv[1], kv[0]))
    results += sum(1 for _, s in top if s > 0)
ranked = (time.perf_counter() - start) * 1000
print(int(built), int(ranked), len(texts), len(blobs), results)
