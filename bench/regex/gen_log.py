# Writes a log-like UTF-8 text of about 10 MB to the path given, the same
# text on every run.
import random
import sys

rng = random.Random(20261228)
levels = ["INFO"] * 8 + ["WARNING", "Warning", "ERROR", "DEBUG"]
methods = ["GET", "POST", "PUT", "DELETE", "HEAD"]
users = ["alice", "bob", "carol", "dave", "Émile", "zoë"]
words = ["ok", "cache", "hit", "miss", "timeout", "Refused", "retry", "café", "naïve", "done", "the", "queue"]
lines = []
size = 0
while size < 10_000_000:
    w = rng.sample(words, 3)
    if rng.random() < 0.2:
        w[1] = w[0]
    line = "%04d-%02d-%02d %02d:%02d:%02d.%03d %s [worker-%d] %s /api/v1/items/%d user=%s ip=%d.%d.%d.%d took %dms %s\n" % (
        2026, rng.randint(1, 12), rng.randint(1, 28), rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59),
        rng.randint(0, 999), rng.choice(levels), rng.randint(1, 16), rng.choice(methods), rng.randint(1, 99999),
        rng.choice(users), rng.randint(1, 255), rng.randint(0, 255), rng.randint(0, 255), rng.randint(0, 255),
        rng.randint(1, 5000), " ".join(w))
    lines.append(line)
    size += len(line.encode())
with open(sys.argv[1], "w", encoding="utf-8") as f:
    f.write("".join(lines))
