#!/usr/bin/env bash
# The Windows build under Wine fetches over TLS from openssl s_server on the
# Linux side, trusting the bundle it finds under %LOCALAPPDATA%\velth\ssl:
# TLS 1.3 by name, resumed, and by address, then TLS 1.2; then servers that
# demand a client certificate this machine does not have, whose refusal the
# fetch names.
# Usage: wine_tls.sh [build/windows]
set -euo pipefail
BUILD=$(cd "${1:-build/windows}" && pwd)
ROOT=$(cd "$(dirname "$0")/../../.." && pwd)
WINE=${WINE:-/usr/lib/wine/wine64}
for tool in openssl python3 "$WINE"; do
    if ! command -v "$tool" >/dev/null; then echo "wine tls: $tool is missing" >&2; exit 1; fi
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
