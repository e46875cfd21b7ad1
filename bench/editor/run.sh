#!/bin/sh
# highlight_line beside python3-pygments' C lexer (Debian python3-pygments)
# over the same generated 20 MB C file, one run each.
set -e
BIN=${1:-build/bench/bench/bench_editor}
SRC=$(mktemp)
trap 'rm -f "$SRC"' EXIT
"$BIN" --write "$SRC"
PEER=$(/usr/bin/python3 - "$SRC" <<'PY'
import sys, time
from pygments.lexers import CLexer
text = open(sys.argv[1], encoding="utf-8").read()
lines = text.count("\n")
t0 = time.perf_counter()
for _ in CLexer().get_tokens(text):
    pass
print(lines / (time.perf_counter() - t0))
PY
)
"$BIN" "$SRC" "$PEER"
