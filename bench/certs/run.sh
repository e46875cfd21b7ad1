#!/bin/sh
# Usage: run.sh path/to/bench_certs
# Makes an RSA-2048 and a P-256 chain (leaf, intermediate, root) with
# openssl, runs the benchmark, and prints beside each row the rate openssl's
# own primitives allow: a chain check needs two signature checks, so
# verify/s / 2 checks per second; a sealed round trip needs four AEAD passes
# of its size, which the benchmark already counts in its MB/s.
set -eu
ours_bin=${1:?usage: run.sh path/to/bench_certs}
ours_bin=$(cd "$(dirname "$ours_bin")" && pwd)/$(basename "$ours_bin")
command -v openssl >/dev/null || { echo "openssl not found" >&2; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
printf '[ca]\nbasicConstraints=critical,CA:true\n[leaf]\nsubjectAltName=DNS:bench.test\n' > ext.cnf
make_chain() {
    kind=$1; shift
    for n in root inter leaf; do openssl genpkey "$@" -out "$kind-$n.key" 2>/dev/null; done
    openssl req -x509 -new -key "$kind-root.key" -subj "/CN=$kind root" -days 30 -extensions ca -config ext.cnf \
        -out "$kind-root.pem" 2>/dev/null
    openssl req -new -key "$kind-inter.key" -subj "/CN=$kind inter" 2>/dev/null |
        openssl x509 -req -CA "$kind-root.pem" -CAkey "$kind-root.key" -set_serial 2 -days 30 -sha256 \
            -extfile ext.cnf -extensions ca -out "$kind-inter.pem" 2>/dev/null
    openssl req -new -key "$kind-leaf.key" -subj "/CN=bench.test" 2>/dev/null |
        openssl x509 -req -CA "$kind-inter.pem" -CAkey "$kind-inter.key" -set_serial 3 -days 30 -sha256 \
            -extfile ext.cnf -extensions leaf -out "$kind-leaf.pem" 2>/dev/null
}
make_chain rsa2048 -algorithm RSA -pkeyopt rsa_keygen_bits:2048
make_chain p256 -algorithm EC -pkeyopt ec_paramgen_curve:P-256

ours=$("$ours_bin" "$dir")
peer_rsa() { openssl speed -mr -seconds 2 rsa2048 2>/dev/null | awk -F: '/^\+F2:/ { printf "%.0f\n", $5 / 2 }'; }
peer_ecdsa() { openssl speed -mr -seconds 2 ecdsap256 2>/dev/null | awk -F: '/^\+F4:/ { printf "%.0f\n", $5 / 2 }'; }
peer_aead() { openssl speed -mr -seconds 2 -bytes 65536 -evp chacha20-poly1305 2>/dev/null |
    awk -F: '/^\+F:/ { printf "%.1f\n", $4 / 1e6 }'; }

printf '%-22s %6s %12s %12s %7s %6s %s\n' row size ours openssl ratio goal unit
echo "$ours" | while read -r name size value unit; do
    case $name in
        signatures_*) printf '%-22s %6s %12s %12s %7s %6s %s\n' "$name" "$size" "$value" "-" "-" "-" "$unit (the two signature checks alone)"; continue ;;
    esac
    case $name in
        check_rsa2048_chain) peer=$(peer_rsa); goal=0.5 ;;
        check_p256_chain) peer=$(peer_ecdsa); goal=0.5 ;;
        securelink_roundtrip) peer=$(peer_aead); goal=0.7 ;;
        *) continue ;;
    esac
    ratio=$(echo "$value $peer" | awk '{ if ($2 > 0) printf "%.2f", $1 / $2; else print "-" }')
    printf '%-22s %6s %12s %12s %7s %6s %s\n' "$name" "$size" "$value" "$peer" "$ratio" "$goal" "$unit"
done
