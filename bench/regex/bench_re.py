# python3 re.finditer over the text for each pattern: "name ms count", the
# best of RUNS runs.
import os
import re
import sys
import time

text = open(sys.argv[1], encoding="utf-8").read()
runs = int(os.environ.get("RUNS", "3"))
for line in open(sys.argv[2], encoding="utf-8"):
    name, flags, pattern = line.rstrip("\n").split("\t")
    f = re.ASCII
    if "i" in flags:
        f |= re.IGNORECASE
    if "m" in flags:
        f |= re.MULTILINE
    rx = re.compile(pattern, f)
    best = None
    for _ in range(runs):
        t0 = time.perf_counter()
        count = sum(1 for _ in rx.finditer(text))
        ms = (time.perf_counter() - t0) * 1000
        best = ms if best is None else min(best, ms)
    print(name, "%.1f" % best, count)
