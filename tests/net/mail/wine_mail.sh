#!/usr/bin/env bash
# The Windows build under Wine reads a mailbox from a dovecot of the test's
# own on the Linux side over TLS (trusting the bundle under %LOCALAPPDATA%\velth\ssl),
# STARTTLS and plain text, and gets the same answers as the Linux build.
# Usage: wine_mail.sh [build/windows] [build/release]
set -euo pipefail
BUILD=$(cd "${1:-build/windows}" && pwd)
LINUX=$(cd "${2:-build/release}" && pwd)
ROOT=$(cd "$(dirname "$0")/../../.." && pwd)
WINE=${WINE:-/usr/lib/wine/wine64}
for tool in openssl /usr/bin/python3 "$WINE"; do
    if ! command -v "$tool" >/dev/null; then echo "wine mail: $tool is missing" >&2; exit 1; fi
done
. "$ROOT/tests/support/wine_prefix.sh"
wine_prefix_up
tmp=$(mktemp -d)
# dovecot's own accounts read its files below here.
chmod 755 "$tmp"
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
wine_test_ca wine-mail-root
# The same dovecot the mail tests start for themselves, with this run's CA.
if [[ ! -x /usr/sbin/dovecot ]]; then echo "wine mail: dovecot is missing (install the package dovecot-imapd)" >&2; exit 1; fi
sh "$ROOT/tests/net/mail/dovecot_peer.sh" "$tmp/dovecot" "$tmp/leaf.crt" "$tmp/leaf.key" 40 >/dev/null
pids+=("$(cat "$tmp/dovecot/pid")")
read -r plain_port tls_port < "$tmp/dovecot/ports"
cat > fetch.vl <<VL
for s in [["localhost", $tls_port, "tls"], ["127.0.0.1", $plain_port, "starttls"], ["127.0.0.1", $plain_port, "none"]] {
    let r = mail_fetch({host: s[0], port: s[1], security: s[2], user: "u", password: "p", limit: 3, attachments: true})
    for m in r.messages {
        let names = []
        for a in m.attachments {
            names = names + [a.filename + " " + str(len(a.data))]
        }
        print(s[2], r.uidvalidity, r.uidnext, m.uid, m.subject, m.from_name, m.date, m.text, names)
    }
}
VL
# The Linux build reads its bundle from a data home of its own.
mkdir -p xdg/velth/ssl && cp ca.crt xdg/velth/ssl/ca-certificates.crt
# Wine's console ends lines with CR LF: both sides are compared without CRs.
want=$(XDG_DATA_HOME=$tmp/xdg "$LINUX/velth" run fetch.vl 2>&1 | tr -d '\r')
out=$(wine_velth_run fetch.vl)
echo "$out"
if [[ -n "$want" && "$out" == "$want" && $(grep -cE '^(tls|starttls|none) ' <<<"$out") == 9 ]]; then
    echo "wine mail: ok"
else
    echo "wine mail: the Linux build said"; echo "$want"; exit 1
fi
