#!/bin/sh
# Usage: run.sh path/to/bench_crypto_hash
# Runs our benchmark and the OpenSSL command-line peer on the same machine
# and prints, per row, our figure, the peer's figure and their ratio.
set -eu
ours_bin=${1:?usage: run.sh path/to/bench_crypto_hash}
command -v openssl >/dev/null || { echo "openssl not found" >&2; exit 1; }

. "$(dirname "$0")/../common/best_of.sh"
. "$(dirname "$0")/../common/openssl_paths.sh"
ours=$(best_rows "$ours_bin")

# openssl speed -mr prints "+F:<n>:<name>:<bytes/s for each size>".
peer_digest() {  # algorithm size -> MB/s
    openssl speed -elapsed -mr -seconds 1 -bytes "$2" -evp "$1" 2>/dev/null |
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
