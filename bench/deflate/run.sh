#!/bin/sh
# Usage: run.sh path/to/bench_deflate [work-folder]
# Builds the corpus (English text, a 64 MiB tar of /usr/bin, 16 MiB of
# screen-like RGBA rows, 8 MiB random, 8 MiB zeros), runs our benchmark and
# the peers on the same files, and prints our figures over theirs:
# python3's zlib (timed inside python, on the same buffers) and the
# libdeflate-gzip command (whole-process time, file reading included).
# TEXT_DIR names a folder of .md or text files for the English corpus.
set -eu
ours_bin=${1:?usage: run.sh path/to/bench_deflate [work-folder]}
work=${2:-${TMPDIR:-/tmp}/velth-deflate-bench}
py=/usr/bin/python3
mkdir -p "$work"

if [ ! -s "$work/text" ]; then
    dir=${TEXT_DIR:-/usr/share/common-licenses}
    find "$dir" -maxdepth 1 -type f | sort | xargs cat > "$work/text"
fi
[ -s "$work/usrbin.tar" ] || tar cf - /usr/bin 2>/dev/null | head -c 67108864 > "$work/usrbin.tar"
[ -s "$work/screen.rgba" ] || "$py" - "$work/screen.rgba" <<'PY'
import random, sys
# 2048-pixel rows: a desktop of flat panels, title bars, a gradient, and
# glyph-like noise inside text boxes, as a remote screen shows them.
random.seed(5)
w, h = 2048, 2048
rows = []
glyphs = [bytes(random.choice((0, 0, 0, 255)) for _ in range(64)) for _ in range(40)]
for y in range(h):
    band = (y // 64) % 8
    if band in (0, 4):
        row = bytes((40, 44, 52, 255)) * w
    elif band == 1:
        row = b''.join(bytes((y % 256, (x * 255 // w), 128, 255)) for x in range(0, w))
    elif band in (2, 5, 6):
        parts = []
        for x in range(0, w, 16):
            g = glyphs[(x // 16 + y // 16) % 40]
            bit = g[(y % 8) * 8 + (x // 16) % 8]
            parts.append(bytes((bit, bit, bit, 255)) * 16)
        row = b''.join(parts)
    else:
        row = bytes((230, 230, 230, 255)) * (w // 2) + bytes((0, 120, 215, 255)) * (w // 2)
    rows.append(row)
open(sys.argv[1], 'wb').write(b''.join(rows))
PY
[ -s "$work/random" ] || head -c 8388608 /dev/urandom > "$work/random"
[ -s "$work/zeros" ] || head -c 8388608 /dev/zero > "$work/zeros"
files="$work/text $work/usrbin.tar $work/screen.rgba $work/random $work/zeros"

ours=$("$ours_bin" $files)

peer=$("$py" - $files <<'PY'
import sys, time, zlib
def best(f, at_least=0.5):
    b, total, n = 1e30, 0.0, 0
    while n < 3 or total < at_least:
        t0 = time.perf_counter(); f(); t = time.perf_counter() - t0
        b = min(b, t); total += t; n += 1
        if n >= 50: break
    return b
for path in sys.argv[1:]:
    data = open(path, 'rb').read()
    mb = len(data) / 1e6
    for level in (1, 6, 9):
        z = zlib.compress(data, level)
        tc = best(lambda: zlib.compress(data, level))
        ti = best(lambda: zlib.decompress(z, bufsize=len(data)))
        print(path, level, 'compress %.1f size %d inflate %.1f' % (mb / tc, len(z), mb / ti))
    print(path, '-', 'crc32 %.1f adler32 %.1f' % (mb / best(lambda: zlib.crc32(data)),
                                                mb / best(lambda: zlib.adler32(data))))
PY
)

# libdeflate-gzip: best of three whole runs per figure.
ld_time() {
    best=""
    for _ in 1 2 3; do
        t0=$(date +%s.%N)
        sh -c "$1" >/dev/null
        t1=$(date +%s.%N)
        best=$(echo "${best:-1e9} $t0 $t1" | awk '{ t = $3 - $2; print (t < $1) ? t : $1 }')
    done
    echo "$best"
}
have_ld=no
command -v libdeflate-gzip >/dev/null && have_ld=yes

printf '%-12s %3s  %-28s %-24s %-22s %-20s\n' corpus lvl "compress MB/s (x zlib, x ld)" "inflate MB/s (x zlib, x ld)" "size (x zlib)" ""
echo "$ours" | while read -r path level k1 c k2 size k3 inf; do
    name=$(basename "$path")
    p=$(echo "$peer" | awk -v p="$path" -v l="$level" '$1 == p && $2 == l')
    if [ "$level" = "-" ]; then
        pc=$(echo "$p" | awk '{ print $4 }'); pa=$(echo "$p" | awk '{ print $6 }')
        printf '%-12s %3s  crc32 %.0f MB/s (x%.2f)  adler32 %.0f MB/s (x%.2f)\n' "$name" - "$c" \
            "$(echo "$c $pc" | awk '{ print $1 / $2 }')" "$size" "$(echo "$size $pa" | awk '{ print $1 / $2 }')"
        continue
    fi
    pcomp=$(echo "$p" | awk '{ print $4 }'); psize=$(echo "$p" | awk '{ print $6 }'); pinf=$(echo "$p" | awk '{ print $8 }')
    ldc=0; ldi=0
    if [ $have_ld = yes ]; then
        ldl=$level; [ "$level" = 9 ] && ldl=9
        libdeflate-gzip -"$ldl" -c "$path" > "$work/ld.gz"
        mb=$(wc -c < "$path" | awk '{ print $1 / 1e6 }')
        ldc=$(echo "$mb $(ld_time "libdeflate-gzip -$ldl -c '$path'")" | awk '{ print $1 / $2 }')
        ldi=$(echo "$mb $(ld_time "libdeflate-gzip -d -c '$work/ld.gz'")" | awk '{ print $1 / $2 }')
    fi
    printf '%-12s %3s  %7.1f (x%.2f, x%.2f)         %7.1f (x%.2f, x%.2f)        %10s (x%.3f)\n' "$name" "$level" \
        "$c" "$(echo "$c $pcomp" | awk '{ print $1 / $2 }')" "$(echo "$c $ldc" | awk '{ print ($2 > 0) ? $1 / $2 : 0 }')" \
        "$inf" "$(echo "$inf $pinf" | awk '{ print $1 / $2 }')" "$(echo "$inf $ldi" | awk '{ print ($2 > 0) ? $1 / $2 : 0 }')" \
        "$size" "$(echo "$size $psize" | awk '{ print $1 / $2 }')"
done
