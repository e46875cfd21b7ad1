#!/bin/sh
# Usage: run.sh path/to/bench_crypto_hash
# Runs our benchmark and the OpenSSL command-line peer on the same machine
# and prints, per row, our figure, the peer's figure and their ratio.
set -eu
ours_bin=${1:?usage: run.sh path/to/bench_crypto_hash}
command -v openssl >/dev/null || { echo "openssl not found" >&2; exit 1; }

# On a shared machine one run of either side can land on a busy moment:
# each side runs $RUNS times (default 3) and keeps its best figure per row.
runs=${RUNS:-3}
ours=$(i=0; while [ "$i" -lt "$runs" ]; do "$ours_bin"; i=$((i + 1)); done |
    awk '{ k = $1 " " $2; if (!(k in best)) { order[n++] = k; best[k] = $3; unit[k] = $4 }
           else if ($3 + 0 > best[k] + 0) best[k] = $3 }
         END { for (i = 0; i < n; i++) print order[i], best[order[i]], unit[order[i]] }')
best_of() {  # command... -> the largest figure it prints over $runs runs
    i=0 top=""
    while [ "$i" -lt "$runs" ]; do
        v=$("$@")
        top=$(echo "${top:-0} ${v:-0}" | awk '{ print ($2 + 0 > $1 + 0) ? $2 : $1 }')
        i=$((i + 1))
    done
    echo "$top"
}

# openssl speed -mr prints "+F:<n>:<name>:<bytes/s for each size>".
peer_digest() {  # algorithm size -> MB/s
    openssl speed -mr -seconds 1 -bytes "$2" -evp "$1" 2>/dev/null |
        awk -F: '/^\+F:/ { printf "%.1f\n", $4 / 1e6 }'
}

# PBKDF2 through `openssl kdf`: one run of 10 x 60000 iterations less a run
# of one iteration (the process start-up), best of three.
peer_pbkdf2() {
    best=""
    for _ in 1 2 3; do
        t0=$(date +%s.%N)
        openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt pass:password \
            -kdfopt hexsalt:0102030405060708090a0b0c0d0e0f10 -kdfopt iter:1 PBKDF2 >/dev/null
        t1=$(date +%s.%N)
        openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt pass:password \
            -kdfopt hexsalt:0102030405060708090a0b0c0d0e0f10 -kdfopt iter:600000 PBKDF2 >/dev/null
        t2=$(date +%s.%N)
        r=$(echo "$t0 $t1 $t2" | awk '{ printf "%.2f\n", 10 / (($3 - $2) - ($2 - $1)) }')
        best=$(echo "${best:-0} $r" | awk '{ print ($2 > $1) ? $2 : $1 }')
    done
    echo "$best"
}

printf '%-8s %6s %12s %12s %7s\n' row size ours openssl ratio
echo "$ours" | while read -r name size value unit; do
    case $name in
        sha256|sha512) peer=$(best_of peer_digest "$name" "$size") ;;
        pbkdf2) peer=$(peer_pbkdf2) ;;
        *) continue ;;
    esac
    ratio=$(echo "$value $peer" | awk '{ printf "%.2f", ($2 > 0) ? $1 / $2 : 0 }')
    printf '%-8s %6s %12s %12s %7s  (%s)\n' "$name" "$size" "$value" "$peer" "$ratio" "$unit"
done
