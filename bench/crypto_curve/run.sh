#!/bin/sh
# Usage: run.sh path/to/bench_crypto_curve
# Runs our benchmark and `openssl speed` on the same machine and prints, per
# row, our figure, openssl's and the ratio (ours / openssl).
set -eu
ours_bin=${1:?usage: run.sh path/to/bench_crypto_curve}
command -v openssl >/dev/null || { echo "openssl not found" >&2; exit 1; }

. "$(dirname "$0")/../common/best_of.sh"
. "$(dirname "$0")/../common/openssl_paths.sh"
ours=$(best_rows "$ours_bin")

# openssl speed -mr lines: "+F:<n>:<name>:<bytes/s>" for ciphers,
# "+F5:<n>:<bits>:<op/s>" for ECDH, "+F6:<n>:<bits>:<name>:<sign/s>:<verify/s>" for EdDSA.
peer_aead() { openssl speed -elapsed -mr -seconds 1 -bytes "$1" -evp chacha20-poly1305 2>/dev/null |
    awk -F: '/^\+F:/ { printf "%.1f\n", $4 / 1e6 }'; }
peer_x25519() { openssl speed -elapsed -mr -seconds 1 ecdhx25519 2>/dev/null | awk -F: '/^\+F5:/ { printf "%.0f\n", $4 }'; }
peer_ed25519() { openssl speed -elapsed -mr -seconds 1 ed25519 2>/dev/null | awk -F: -v col="$1" '/^\+F6:/ { printf "%.0f\n", $col }'; }

printf '%-16s %6s %12s %12s %7s %s\n' row size ours openssl ratio unit
echo "$ours" | while read -r name size value unit; do
    case $name in
        aead | aead_vector)  # one peer figure per size serves both rows
            eval "peer=\${peer_$size:-}"
            [ -n "$peer" ] || { peer=$(best_of peer_aead "$size"); eval "peer_$size=\$peer"; } ;;
        x25519) peer=$(best_of peer_x25519) ;;
        ed25519_sign) peer=$(best_of peer_ed25519 5) ;;
        ed25519_verify) peer=$(best_of peer_ed25519 6) ;;
        *) continue ;;
    esac
    ratio=$(echo "$value $peer" | awk '{ if ($2 > 0) printf "%.2f", $1 / $2; else print "-" }')
    printf '%-16s %6s %12s %12s %7s %s\n' "$name" "$size" "$value" "$peer" "$ratio" "$unit"
done
