#!/usr/bin/env bash
# The Windows build under Wine sends mail to aiosmtpd servers of the test's
# own on the Linux side, over TLS from the first byte (trusting the bundle
# under %LOCALAPPDATA%\velth\ssl), in plain text and over STARTTLS, meets the
# same refusals and gives the same answers as the Linux build.
# Usage: wine_mail_send.sh [build/windows] [build/release]
set -euo pipefail
BUILD=$(cd "${1:-build/windows}" && pwd)
LINUX=$(cd "${2:-build/release}" && pwd)
ROOT=$(cd "$(dirname "$0")/../../.." && pwd)
WINE=${WINE:-/usr/lib/wine/wine64}
for tool in openssl /usr/bin/python3 "$WINE"; do
    if ! command -v "$tool" >/dev/null; then echo "wine mail send: $tool is missing" >&2; exit 1; fi
done
if ! /usr/bin/python3 -c 'import aiosmtpd' 2>/dev/null; then
    echo "wine mail send: aiosmtpd is missing (install the package python3-aiosmtpd)" >&2; exit 1
fi
. "$ROOT/tests/support/wine_prefix.sh"
wine_prefix_up
tmp=$(mktemp -d)
pids=()
cleanup() {
    exec 3>&- 2>/dev/null || true
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$tmp"
}
trap cleanup EXIT
cd "$tmp"
# shellcheck source=../../support/wine_test_ca.sh
. "$ROOT/tests/support/wine_test_ca.sh"
# shellcheck source=../../support/wine_velth_run.sh
. "$ROOT/tests/support/wine_velth_run.sh"
wine_test_ca wine-mail-send-root
# The servers run until the writing end of this pipe closes.
mkfifo hold
keys="\"cert\": \"$tmp/leaf.crt\", \"key\": \"$tmp/leaf.key\", \"users\": {\"ann\": \"secret\"}"
start() {
    /usr/bin/python3 "$ROOT/tests/net/mail/smtp_peer.py" "$tmp/$1.port" "$tmp/$1" "$2" < hold >/dev/null 2>&1 &
    pids+=("$!")
}
start tls "{\"mode\": \"tls\", $keys}"
start plain '{"mode": "none"}'
start starttls "{\"mode\": \"starttls\", $keys, \"size\": 100000, \"refuse\": {\"no@example.net\": \"550 5.1.1 no such user\"}}"
exec 3> hold
for name in tls plain starttls; do
    for _ in $(seq 400); do [[ -f $name.port ]] && break; sleep 0.025; done
done
tls_port=$(cat tls.port) plain_port=$(cat plain.port) starttls_port=$(cat starttls.port)
cat > send.vl <<VL
fn attempt(settings) {
    let r = try_call(mail_send, settings)
    if r.ok { return "sent " + str(r.value.recipients) + " " + str(len(r.value.message_id)) }
    return r.error
}
let base = {from: "a@example.org", to: "b@example.net", subject: "Jürgen's report", text: "hello\n.dot"}
print(attempt(merge(base, {host: "localhost", port: $tls_port, security: "tls", user: "ann", password: "secret",
                           attachments: [{filename: "über.bin", data: bytes_from_hex("00ff10")}, {data: "x"}]})))
print(attempt(merge(base, {host: "127.0.0.1", port: $plain_port, security: "none", cc: ["c@example.net"]})))
let st = merge(base, {host: "127.0.0.1", port: $starttls_port, user: "ann", password: "secret"})
print(attempt(merge(st, {to: ["x@example.net", "no@example.net", "y@example.net"]})))
print(attempt(merge(st, {password: "wrong"})))
print(attempt(merge(st, {text: repeat("x", 100001)})))
print(attempt(merge(st, {host: "127.0.0.2", security: "none"})))
print(attempt(merge(base, {host: "127.0.0.1", port: $plain_port, security: "starttls"})))
VL
# The Linux build reads its bundle from a data home of its own.
mkdir -p xdg/velth/ssl && cp ca.crt xdg/velth/ssl/ca-certificates.crt
# Wine's console ends lines with CR LF: both sides are compared without CRs.
want=$(XDG_DATA_HOME=$tmp/xdg "$LINUX/velth" run send.vl 2>&1 | tr -d '\r')
out=$(wine_velth_run send.vl)
echo "$out"
# Each server got its messages from both builds: TLS 1 each, plain 1 each, the partly refused one each.
stored=$(ls tls/*.json plain/*.json starttls/*.json 2>/dev/null | wc -l)
expect="sent 1 46
sent 2 46
mail_send(): sending through 127.0.0.1:$starttls_port: sent, but some recipients were refused: no@example.net: 550 5.1.1 no such user
mail_send(): signing in at 127.0.0.1:$starttls_port: AUTH PLAIN refused: 535 5.7.8 Authentication credentials invalid
mail_send(): sending through 127.0.0.1:$starttls_port: the message is larger than the server accepts
mail_send(): a password or token is never sent unencrypted (security \"none\") to another machine
mail_send(): connecting to 127.0.0.1:$plain_port: the server does not offer STARTTLS"
if [[ "$out" == "$want" && "$out" == "$expect" && $stored == 6 ]]; then
    echo "wine mail send: ok"
else
    echo "wine mail send: the Linux build said"; echo "$want"; echo "stored: $stored"; exit 1
fi
