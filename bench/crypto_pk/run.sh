#!/bin/sh
# Usage: run.sh path/to/bench_crypto_pk
# Runs our benchmark and `openssl speed` on the same machine and prints, per
# row, our figure, openssl's and the ratio (ours / openssl).
set -eu
ours_bin=${1:?usage: run.sh path/to/bench_crypto_pk}
command -v openssl >/dev/null || { echo "openssl not found" >&2; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../common/openssl_paths.sh"
key="$here/../../tests/data/crypto/pk/rsa2048.der"

ours=$("$ours_bin" "$key")

# openssl speed -mr lines: "+F:<n>:<name>:<bytes/s>" for ciphers,
# "+F4:<n>:<bits>:<sign/s>:<verify/s>" for ECDSA, "+F2:<n>:<bits>:<sign/s>:<verify/s>" for RSA.
peer_gcm() { openssl speed -elapsed -mr -seconds 1 -bytes "$1" -evp aes-128-gcm 2>/dev/null |
    awk -F: '/^\+F:/ { printf "%.1f\n", $4 / 1e6 }'; }
peer_ecdsa() { openssl speed -elapsed -mr -seconds 1 ecdsap256 2>/dev/null | awk -F: -v col="$1" '/^\+F4:/ { printf "%.0f\n", $col }'; }
peer_rsa() { openssl speed -elapsed -mr -seconds 1 rsa2048 2>/dev/null | awk -F: -v col="$1" '/^\+F2:/ { printf "%.0f\n", $col }'; }

printf '%-18s %6s %12s %12s %7s %s\n' row size ours openssl ratio unit
echo "$ours" | while read -r name size value unit; do
    case $name in
        aes128gcm) peer=$(peer_gcm "$size") ;;
        ecdsap256_sign) peer=$(peer_ecdsa 4) ;;
        ecdsap256_verify) peer=$(peer_ecdsa 5) ;;
        rsa2048_sign) peer=$(peer_rsa 4) ;;
        rsa2048_verify) peer=$(peer_rsa 5) ;;
        *) continue ;;
    esac
    ratio=$(echo "$value $peer" | awk '{ if ($2 > 0) printf "%.2f", $1 / $2; else print "-" }')
    printf '%-18s %6s %12s %12s %7s %s\n' "$name" "$size" "$value" "$peer" "$ratio" "$unit"
done
