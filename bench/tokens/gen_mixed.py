#!/usr/bin/env python3
"""Writes about 3 MB of mixed text to OUT: the repository's README and docs
interleaved with the tokenizer test corpus (many scripts, marks, emoji,
digits, white-space runs), seeded so every run gets the same text."""
import json
import os
import random
import sys

root = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
prose = []
for name in ["README.md"] + ["docs/" + f for f in sorted(os.listdir(os.path.join(root, "docs"))) if f.endswith(".md")]:
    prose += open(os.path.join(root, name), encoding="utf-8").read().split("\n")
corpus = [json.loads(l) for l in open(os.path.join(root, "tests/data/tokenizer/corpus.jsonl"), encoding="utf-8")]
rng = random.Random(3)
out, size = [], 0
while size < 3_000_000:
    line = rng.choice(prose) if rng.random() < 0.7 else rng.choice(corpus)
    out.append(line)
    size += len(line.encode()) + 1
open(sys.argv[1], "w", encoding="utf-8").write("\n".join(out))
