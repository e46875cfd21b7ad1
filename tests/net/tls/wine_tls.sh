#!/usr/bin/env bash
# The Windows build under Wine fetches over TLS from openssl s_server on the
# Linux side, trusting the bundle it finds under %LOCALAPPDATA%\velth\ssl:
# TLS 1.3 by name, resumed, and by address, then TLS 1.2; then servers that
# demand a client certificate this machine does not have, whose refusal the
# fetch names; then refusals whose words name what is missing: a signature
# algorithm not implemented, a leaf without a subject, an address given as
# a DNS name, and the groups and signatures the hello offered.
# Usage: wine_tls.sh [build/windows]
set -euo pipefail
BUILD=$(cd "${1:-build/windows}" && pwd)
ROOT=$(cd "$(dirname "$0")/../../.." && pwd)
WINE=${WINE:-/usr/lib/wine/wine64}
for tool in openssl python3 "$WINE"; do
    if ! command -v "$tool" >/dev/null; then echo "wine tls: $tool is missing" >&2; exit 1; fi
done
. "$ROOT/tests/support/wine_prefix.sh"
wine_prefix_up
tmp=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$tmp"
}
trap cleanup EXIT
cd "$tmp"
# shellcheck source=../../support/wine_test_ca.sh
. "$ROOT/tests/support/wine_test_ca.sh"
# shellcheck source=../../support/wine_velth_run.sh
. "$ROOT/tests/support/wine_velth_run.sh"
wine_test_ca wine-tls-root
port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
p13=$(port); p12=$(port); v13=$(port); v12=$(port)
openssl s_server -accept "127.0.0.1:$p13" -cert leaf.crt -key leaf.key -www -tls1_3 -quiet </dev/null >/dev/null 2>&1 &
pids+=($!)
openssl s_server -accept "127.0.0.1:$p12" -cert leaf.crt -key leaf.key -www -tls1_2 -quiet </dev/null >/dev/null 2>&1 &
pids+=($!)
for v in "$v13 -tls1_3" "$v12 -tls1_2"; do
    set -- $v
    openssl s_server -accept "127.0.0.1:$1" -cert leaf.crt -key leaf.key -www "$2" -Verify 1 -CAfile ca.crt -quiet \
        </dev/null >/dev/null 2>&1 &
    pids+=($!)
done
sleep 0.5
cat > fetch.vl <<VL
for url in ["https://localhost:$p13/", "https://localhost:$p13/", "https://127.0.0.1:$p13/", "https://localhost:$p12/"] {
    let r = http_get(url)
    let state = index_of(r.body, "Reused, TLSv") >= 0 ? "Reused" : "New"
    let version = index_of(r.body, "TLSv1.3, Cipher is") >= 0 ? "TLS 1.3" : "TLS 1.2"
    print(r.status, state, version)
}
for url in ["https://localhost:$v13/", "https://localhost:$v12/"] {
    print(try_call(http_get, url).error)
}
VL
out=$(wine_velth_run fetch.vl)
echo "$out"
# Tickets are kept per name: the address starts a session of its own.
none="the server requires a client certificate and this machine presented none (put client.crt and client.key beside its trust store)"
want=$(printf '200 New TLS 1.3\n200 Reused TLS 1.3\n200 New TLS 1.3\n200 New TLS 1.2\n%s\n%s' \
    "http_get(\"https://localhost:$v13/\"): $none" \
    "http_get(\"https://localhost:$v12/\"): $none; it sent handshake_failure (40)")
if [[ "$out" == "$want" ]]; then echo "wine tls: ok"; else echo "wine tls: expected"; echo "$want"; exit 1; fi

# leaf NAME ISSUER EXTFILE SUBJECT [x509 options]: an RSA leaf NAME.crt, NAME.key.
leaf() {
    local name=$1 issuer=$2 ext=$3 subj=$4
    shift 4
    openssl req -newkey rsa:2048 -nodes -keyout "$name.key" -out "$name.csr" -subj "$subj" >/dev/null 2>&1
    openssl x509 -req -in "$name.csr" -CA "$issuer.crt" -CAkey "$issuer.key" -CAcreateserial -out "$name.crt" \
        -days 2 -extfile "$ext" "$@" >/dev/null 2>&1
}
printf 'basicConstraints=critical,CA:TRUE\nkeyUsage=keyCertSign\n' > ca.cnf
printf 'subjectAltName=DNS:127.0.0.1\nextendedKeyUsage=serverAuth\n' > ipdns.cnf
leaf sha512 ca ext.cnf /CN=localhost -sha512
leaf inter ca ca.cnf /CN=wine-tls-inter
leaf pss384 inter ext.cnf /CN=localhost -sha384 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:48
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout stranger.key -out stranger.crt \
    -subj /CN=wine-tls-stranger -days 2 -addext basicConstraints=critical,CA:TRUE >/dev/null 2>&1
leaf unnamed stranger ext.cnf / -sha256
leaf ipdns ca ipdns.cnf /CN=127.0.0.1 -sha256
serve() {  # VAR CERT MORE...: a server whose port goes to VAR (here, so that cleanup knows its pid)
    local var=$1 cert=$2 p
    shift 2
    p=$(port)
    openssl s_server -accept "127.0.0.1:$p" -cert "$cert.crt" -key "$cert.key" -www -quiet "$@" </dev/null >/dev/null 2>&1 &
    pids+=($!)
    printf -v "$var" '%s' "$p"
}
serve q512 sha512 -tls1_3; serve qpss pss384 -tls1_3 -cert_chain inter.crt; serve qnone unnamed -tls1_3
serve qip ipdns -tls1_3; serve q384 leaf -tls1_3 -groups P-384; serve q384b leaf -tls1_2 -groups P-384
sleep 0.5
cat > words.vl <<VL
for url in ["https://localhost:$q512/", "https://localhost:$qpss/", "https://localhost:$qnone/", "https://127.0.0.1:$qip/", "https://localhost:$q384/", "https://localhost:$q384b/"] {
    print(try_call(http_get, url, {timeout_ms: 15000}).error)
}
VL
out=$(wine_velth_run words.vl)
echo "$out"
offered="this machine offered the groups x25519 and secp256r1 (ECDHE key exchange only) and the signature schemes ecdsa_secp256r1_sha256, ecdsa_secp384r1_sha384, rsa_pss_rsae_sha256, rsa_pss_rsae_sha384, rsa_pkcs1_sha256 and rsa_pkcs1_sha384"
kind="where an address matches only an IP address entry (iPAddress) of its subjectAltName"
want=$(printf '%s\n' \
    "http_get(\"https://localhost:$q512/\"): the signature on localhost by wine-tls-root uses ecdsa-with-SHA512, which this machine does not implement" \
    "http_get(\"https://localhost:$qpss/\"): the signature on localhost by wine-tls-inter uses RSASSA-PSS with SHA-384, which this machine does not implement" \
    "http_get(\"https://localhost:$qnone/\"): the chain ends at localhost, issued by wine-tls-stranger, which is not in this machine's trust store" \
    "http_get(\"https://127.0.0.1:$qip/\"): the certificate gives 127.0.0.1 as a DNS name (dNSName), $kind" \
    "http_get(\"https://localhost:$q384/\"): the server refused the handshake: handshake_failure (40); $offered" \
    "http_get(\"https://localhost:$q384b/\"): the server refused the handshake: handshake_failure (40); $offered")
if [[ "$out" == "$want" ]]; then echo "wine tls: refusal words ok"; else echo "wine tls: expected"; echo "$want"; exit 1; fi
