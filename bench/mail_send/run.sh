#!/bin/sh
# Usage: run.sh path/to/velth [megabytes] [runs]
# Times mail_send of one message with a 25 MB attachment beside python3's
# smtplib sending the message its email package composes from the same text
# and bytes, to the same aiosmtpd (tests/net/mail/smtp_peer.py) on
# 127.0.0.1 over STARTTLS with a password, in the same run; best wall time
# and peak memory (maximum resident set) of each over the runs, and ours
# over python's (below 1 is faster, or smaller).
set -eu
velth=$(cd "$(dirname "${1:?usage: run.sh path/to/velth [megabytes] [runs]}")" && pwd)/$(basename "$1")
megabytes=${2:-25}
runs=${3:-3}
root=$(cd "$(dirname "$0")/../.." && pwd)
py=/usr/bin/python3
work=$(mktemp -d)
server_pid=
cleanup() {
    exec 3>&-
    if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' > ext.cnf
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.crt \
    -subj /CN=bench-root -days 1 -addext basicConstraints=critical,CA:TRUE >/dev/null 2>&1
openssl req -newkey rsa:2048 -nodes -keyout srv.key -out srv.csr -subj /CN=localhost >/dev/null 2>&1
openssl x509 -req -in srv.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out srv.crt -days 1 \
    -extfile ext.cnf >/dev/null 2>&1
mkdir -p xdg/velth/ssl && cp ca.crt xdg/velth/ssl/ca-certificates.crt
head -c $((megabytes * 1048576)) /dev/urandom > attachment.bin
mkfifo hold
"$py" "$root/tests/net/mail/smtp_peer.py" "$work/port" "$work/store" \
    "{\"mode\": \"starttls\", \"cert\": \"$work/srv.crt\", \"key\": \"$work/srv.key\", \"users\": {\"ann\": \"secret\"}, \"store\": false, \"size\": 0}" \
    < hold >/dev/null 2>&1 &
server_pid=$!
exec 3> hold
while [ ! -s port ]; do sleep 0.1; done
port=$(cat port)
cat > send.vl <<VL
let r = mail_send({host: "127.0.0.1", port: $port, user: "ann", password: "secret", from: "a@example.org",
                   to: "b@example.net", subject: "the bench", text: "See the attachment.",
                   attachments: [{filename: "attachment.bin", data: read_bytes("$work/attachment.bin")}]})
print(r.recipients)
VL
cat > send.py <<PY
import smtplib, ssl
from email.message import EmailMessage
m = EmailMessage()
m["From"], m["To"], m["Subject"] = "a@example.org", "b@example.net", "the bench"
m.set_content("See the attachment.")
m.add_attachment(open("$work/attachment.bin", "rb").read(), maintype="application", subtype="octet-stream",
                 filename="attachment.bin")
with smtplib.SMTP("127.0.0.1", $port) as s:
    s.starttls(context=ssl.create_default_context(cafile="$work/ca.crt"))
    s.login("ann", "secret")
    s.send_message(m)
print(1)
PY
"$py" - "$velth" "$runs" "$megabytes" <<'PY'
import os, subprocess, sys, time
velth, runs, megabytes = sys.argv[1], int(sys.argv[2]), sys.argv[3]
env = dict(os.environ, XDG_DATA_HOME=os.getcwd() + "/xdg")
def measure(cmd):
    start = time.monotonic()
    p = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = p.stdout.read()
    _, status, usage = os.wait4(p.pid, 0)
    if status != 0 or out.strip() != b"1":
        sys.exit("failed: %s: %s" % (cmd[0], out.decode(errors="replace")[:300]))
    return time.monotonic() - start, usage.ru_maxrss / 1024
ours, theirs = [], []
for _ in range(runs):
    ours.append(measure([velth, "run", "send.vl"]))
    theirs.append(measure(["/usr/bin/python3", "send.py"]))
ot, om = min(t for t, _ in ours), min(m for _, m in ours)
pt, pm = min(t for t, _ in theirs), min(m for _, m in theirs)
print("mail_send of a %s MB attachment over STARTTLS to aiosmtpd, best of %d: velth %.2f s %.0f MB, "
      "python3 smtplib %.2f s %.0f MB; time ratio %.2f, memory ratio %.2f"
      % (megabytes, runs, ot, om, pt, pm, ot / pt, om / pm))
PY
