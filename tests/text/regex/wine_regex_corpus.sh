#!/usr/bin/env bash
# The regular-expression corpus under Wine: the literals of the JavaScript
# files that come with node, run by regex_find_all over their own files,
# must give the Windows build exactly the answers of the native build.
#   tests/text/regex/wine_regex_corpus.sh [WINDOWS_BUILD] [NATIVE_VELTH]
set -euo pipefail
BUILD=${1:-build/windows}
NATIVE=${2:-build/release/velth}
WINE=${WINE:-/usr/lib/wine/wine64}
export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-$PWD/build/wineprefix}
mkdir -p "$WINEPREFIX"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
node --expose-internals tests/data/regex/node_corpus.js >"$work/corpus"
"$NATIVE" run tests/data/regex/find_all_corpus.vl "$work/corpus" >"$work/native"
# A fresh prefix is made first, so its own notes stay out of the answers.
timeout 300 "$WINE" cmd /c exit >/dev/null 2>&1 || true
timeout 600 "$WINE" "$BUILD/velth.exe" run tests/data/regex/find_all_corpus.vl "$work/corpus" 2>&1 | tr -d '\r' >"$work/wine"
cases=$(wc -l <"$work/native")
if [[ $cases -lt 400 ]]; then
    echo "wine-regex-corpus: only $cases cases answered natively" >&2
    exit 1
fi
if ! cmp -s "$work/native" "$work/wine"; then
    echo "wine-regex-corpus: the Windows build answers differently:" >&2
    diff "$work/native" "$work/wine" | head -20 >&2
    exit 1
fi
echo "wine-regex-corpus: $cases cases answered alike"
