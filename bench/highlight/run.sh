#!/bin/sh
# The code tokenizer beside python3-pygments' C lexer over the same
# 50,000-line C source (Debian python3-pygments), then a keystroke in a
# 100,000-line editor.
set -e
BIN=${1:-build/bench/bench/bench_highlight}
SRC=$(mktemp)
"$BIN" --write "$SRC"
PEER=$(/usr/bin/python3 - "$SRC" <<'PY'
import sys, time
from pygments.lexers import CLexer
text = open(sys.argv[1], encoding="utf-8").read()
lines = text.count("\n")
lexer = CLexer()
best = 1e30
for _ in range(3):
    t0 = time.perf_counter()
    n = sum(1 for _ in lexer.get_tokens(text))
    best = min(best, time.perf_counter() - t0)
print(lines / best)
PY
)
"$BIN" --peer "$PEER"
rm -f "$SRC"
