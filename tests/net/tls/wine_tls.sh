#!/usr/bin/env bash
# The Windows build under Wine fetches over TLS from openssl s_server on the
# Linux side, trusting the bundle it finds under %LOCALAPPDATA%\velth\ssl:
# TLS 1.3 by name, resumed, and by address, then TLS 1.2; then servers that
# demand a client certificate this machine does not have, whose refusal the
# fetch names.
# Usage: wine_tls.sh [build/windows]
set -euo pipefail
BUILD=$(cd "${1:-build/windows}" && pwd)
WINE=${WINE:-/usr/lib/wine/wine64}
for tool in openssl python3 "$WINE"; do
    if ! command -v "$tool" >/dev/null; then echo "wine tls: skipped, $tool is missing"; exit 0; fi
done
export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-$PWD/build/wineprefix}
mkdir -p "$WINEPREFIX"
timeout 300 "$WINE" cmd /c exit >/dev/null 2>&1 || true
tmp=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$tmp"
}
trap cleanup EXIT
cd "$tmp"
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' > ext.cnf
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.crt \
    -subj /CN=wine-tls-root -days 2 -addext basicConstraints=critical,CA:TRUE >/dev/null 2>&1
openssl req -newkey rsa:2048 -nodes -keyout leaf.key -out leaf.csr -subj /CN=localhost >/dev/null 2>&1
openssl x509 -req -in leaf.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out leaf.crt -days 2 -extfile ext.cnf >/dev/null 2>&1
# The bundle is the user's own (no marker), so the store export leaves it be.
appdata=$("$WINE" cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')
ssl=$("$WINE" winepath -u "$appdata" 2>/dev/null)/velth/ssl
mkdir -p "$ssl"
saved=""
if [[ -f "$ssl/ca-certificates.crt" ]]; then saved=$tmp/saved-bundle; cp -p "$ssl/ca-certificates.crt" "$saved"; fi
[[ -f "$ssl/.from-windows" ]] && mv "$ssl/.from-windows" "$tmp/saved-marker"
cp ca.crt "$ssl/ca-certificates.crt"
restore() {
    rm -f "$ssl/ca-certificates.crt"
    [[ -n "$saved" ]] && cp -p "$saved" "$ssl/ca-certificates.crt"
    [[ -f "$tmp/saved-marker" ]] && mv "$tmp/saved-marker" "$ssl/.from-windows"
    cleanup
}
trap restore EXIT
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
out=$(timeout 120 "$WINE" "$BUILD/velth.exe" run "$("$WINE" winepath -w "$tmp/fetch.vl" 2>/dev/null | tr -d '\r')" 2>&1 | tr -d '\r')
echo "$out"
# Tickets are kept per name: the address starts a session of its own.
none="the server requires a client certificate and this machine presented none (put client.crt and client.key beside its trust store)"
want=$(printf '200 New TLS 1.3\n200 Reused TLS 1.3\n200 New TLS 1.3\n200 New TLS 1.2\n%s\n%s' \
    "http_get(\"https://localhost:$v13/\"): $none" \
    "http_get(\"https://localhost:$v12/\"): $none; it sent handshake_failure (40)")
if [[ "$out" == "$want" ]]; then echo "wine tls: ok"; else echo "wine tls: expected"; echo "$want"; exit 1; fi
