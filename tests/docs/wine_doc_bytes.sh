#!/usr/bin/env bash
# The Windows build under Wine must write the same workbook, archive and CSV
# bytes as the Linux build: reals, widths and sizes are spelled without the
# C library's locale, and nothing depends on the platform.
# Usage: wine_doc_bytes.sh [build/windows] [build/release]
set -euo pipefail
WIN=$(cd "${1:-build/windows}" && pwd)/velth.exe
NATIVE=$(cd "${2:-build/release}" && pwd)/velth
WINE=${WINE:-/usr/lib/wine/wine64}
export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-$PWD/build/wineprefix}
mkdir -p "$WINEPREFIX"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cat > "$tmp/make.vl" <<'VL'
let rows = [["name", "n", "r"]]
for i in range(200) {
    rows = rows + [["row \"" + str(i) + "\" <&>", i * 7919, real(i) / 7 + 1e-9 * i]]
}
let book = xlsx_create({sheets: [{sheet: "Données", freeze_pane: "B2", merges: [[1, 1, 1, 2]],
    rows: rows + [[1.500, 2.000, {v: real(1) / 3, s: "dec_edge"}, 1e300 * 1e300]]},
    {columns: ["a", "b"], records: [{a: 0.1, b: "x,y"}, {a: 123456789012345.0, b: nil}]}]})
write_bytes("book.xlsx", book)
let entries = []
for level in range(10) {
    entries = entries + [{path: "level" + str(level) + ".txt", data: csv_format(rows), level: level, mode: 384 + level}]
}
write_bytes("archive.zip", zip_create(entries))
write_file("table.csv", csv_format(rows))
VL
mkdir -p "$tmp/linux" "$tmp/windows"
(cd "$tmp/linux" && "$NATIVE" run ../make.vl)
(cd "$tmp/windows" && timeout 300 "$WINE" "$WIN" run ../make.vl)
status=0
for f in book.xlsx archive.zip table.csv; do
    if ! cmp -s "$tmp/linux/$f" "$tmp/windows/$f"; then
        echo "wine_doc_bytes: $f differs between the Linux and Windows builds" >&2
        status=1
    fi
done
[ "$status" = 0 ] && echo "wine_doc_bytes: book.xlsx, archive.zip and table.csv are byte-identical"
exit $status
