#!/bin/sh
# Usage: run.sh path/to/velth [messages]
# Times mail_fetch of a mailbox of 1,000 messages made by python3's email
# package (alternatives, inline images, attachments, eight charsets), all of
# them with attachments, beside python3's imaplib fetching the same UID
# batches of 25 and reading each message with its email package, against the
# same server in the same run, and prints our time over python's (below 1 is
# faster). The server is a dovecot of its own on 127.0.0.1
# (tests/net/mail/dovecot_peer.sh); where dovecot is not installed, the
# scripted IMAP server of the mail tests serves the mailbox instead. The
# line printed names which one ran.
set -eu
velth=${1:?usage: run.sh path/to/velth [messages]}
count=${2:-1000}
root=$(cd "$(dirname "$0")/../.." && pwd)
py=/usr/bin/python3
work=$(mktemp -d)
server_pid=
cleanup() {
    exec 3>&-
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null || true
        # Not our child: wait until it is gone before its folder goes.
        while kill -0 "$server_pid" 2>/dev/null; do sleep 0.1; done
    fi
    rm -rf "$work"
}
trap cleanup EXIT
if [ -x /usr/sbin/dovecot ]; then
    server=dovecot
    # Its mail processes run as the mail user, who must reach the Maildir inside.
    chmod 755 "$work"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/srv.key" -out "$work/srv.crt" -days 1 \
        -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 >/dev/null 2>&1
    sh "$root/tests/net/mail/dovecot_peer.sh" "$work/dovecot" "$work/srv.crt" "$work/srv.key" "$count" ||
        { server_pid=$(cat "$work/dovecot/pid" 2>/dev/null || true); exit 1; }
    server_pid=$(cat "$work/dovecot/pid")
    port=$(cut -d' ' -f1 "$work/dovecot/ports")
else
    server="the scripted server (dovecot is not installed)"
    mkfifo "$work/stdin"
    "$py" "$root/tests/net/mail/make_mailbox.py" "$work/box" "$count"
    "$py" "$root/tests/net/mail/imap_peer.py" "$work/port" "$work/log" \
        "{\"user\": \"u\", \"password\": \"p\", \"messages\": $count, \"maildir\": \"$work/box\"}" < "$work/stdin" &
    exec 3>"$work/stdin"
    while [ ! -s "$work/port" ]; do sleep 0.1; done
    port=$(cat "$work/port")
fi
cat > "$work/fetch.vl" <<VL
let r = mail_fetch({host: "127.0.0.1", port: $port, security: "none", user: "u", password: "p", limit: 1000, attachments: true})
print(len(r.messages))
VL
"$py" - "$port" "$velth" "$work/fetch.vl" "$count" "$server" <<'PY'
import email, imaplib, subprocess, sys, time
port, velth, script, count, server = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
def python_fetch():
    c = imaplib.IMAP4("127.0.0.1", port)
    c.login("u", "p")
    c.select("INBOX", readonly=True)
    uids = c.uid("SEARCH", None, "ALL")[1][0].split()[-1000:]
    n = 0
    for i in range(0, len(uids), 25):
        typ, data = c.uid("FETCH", b",".join(uids[i:i + 25]).decode(), "(UID BODY.PEEK[])")
        for item in data:
            if isinstance(item, tuple):
                m = email.message_from_bytes(item[1])
                for part in m.walk():
                    part.get_payload(decode=True)
                n += 1
    c.logout()
    return n
def best(f, runs=3):
    b = 1e30
    for _ in range(runs):
        t = time.perf_counter(); f(); b = min(b, time.perf_counter() - t)
    return b
theirs = best(python_fetch)
def ours():
    out = subprocess.run([velth, script], check=True, capture_output=True, text=True).stdout.strip()
    assert out == str(min(count, 1000)), out
ours_t = best(ours)
print(f"mail_fetch of {min(count, 1000)} messages with attachments from {server}: ours {ours_t:.3f} s, python3 imaplib + email {theirs:.3f} s, ratio {ours_t / theirs:.2f}")
PY
