#!/bin/sh
# Usage: run.sh [unused-bench-binary] [work-folder] [mebibytes]
# copy_file of a large file beside cp: the peak resident memory of each
# (GNU time's %M) and the time taken; ours over cp's (below 1 is less).
set -eu
velth=${VELTH:?set VELTH to the velth executable}
work=${2:-${TMPDIR:-/tmp}/velth-copy-bench}
mib=${3:-1024}
mkdir -p "$work"
head -c "$((mib * 1048576))" /dev/urandom > "$work/big.bin"
printf 'copy_file("%s", "%s")\n' "$work/big.bin" "$work/ours.bin" > "$work/copy.vl"
/usr/bin/time -f '%M %e' -o "$work/ours.txt" "$velth" run "$work/copy.vl"
/usr/bin/time -f '%M %e' -o "$work/peer.txt" cp "$work/big.bin" "$work/peer.bin"
cmp "$work/big.bin" "$work/ours.bin"
read ours_kb ours_s < "$work/ours.txt"
read peer_kb peer_s < "$work/peer.txt"
awk -v m="$mib" -v ok="$ours_kb" -v os="$ours_s" -v pk="$peer_kb" -v ps="$peer_s" 'BEGIN {
    printf "copy_file %d MiB: peak %.1f MiB in %.2f s; cp: peak %.1f MiB in %.2f s (memory ratio %.2f)\n",
           m, ok / 1024, os, pk / 1024, ps, ok / pk }'
rm -f "$work/big.bin" "$work/ours.bin" "$work/peer.bin"
