#!/bin/sh
# Usage: dovecot_peer.sh DIR CERT KEY [COUNT]
# Starts a dovecot of its own in the foreground, in the background of this
# script: configuration, state, log and a Maildir under DIR (which must not
# exist), one passwd-file user "u" with password "p", an INBOX of COUNT
# (1000) messages made by make_mailbox.py (UIDs 1..COUNT in the order made,
# the readings python3 expects in DIR/box/expected.json) and a folder
# "Entwürfe" of the first two. Serves plain text with STARTTLS and implicit
# TLS on free ports of 127.0.0.1 (and 127.0.0.2, so a connection there shows
# in the log), written to DIR/ports as "PLAIN TLS"; its pid goes to DIR/pid.
# Returns once the plain port greets. Stop it with kill "$(cat DIR/pid)".
set -eu
dir=${1:?usage: dovecot_peer.sh DIR CERT KEY [COUNT]}
cert=${2:?}
key=${3:?}
count=${4:-1000}
here=$(cd "$(dirname "$0")" && pwd)
py=/usr/bin/python3
mkdir -p "$dir/run" "$dir/state"
# The mail processes run as the mail user, who must reach the Maildir.
chmod 755 "$dir"
"$py" "$here/make_mailbox.py" "$dir/box" "$count" >/dev/null
# Maildir files named by rising time, so dovecot numbers them in that order.
"$py" - "$dir/box" "$dir/mail/Maildir" "$count" <<'PY'
import os, shutil, sys
box, root, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
for folder, count in (("", n), (".Entw&APw-rfe", min(n, 2))):
    for sub in ("cur", "new", "tmp"):
        os.makedirs(os.path.join(root, folder, sub))
    for i in range(1, count + 1):
        shutil.copy(f"{box}/{i}.eml", os.path.join(root, folder, "cur", f"{1000000000 + i}.M{i}P1.velth:2,"))
PY
# dovecot serves no mail as root: there the mail belongs to nobody.
if [ "$(id -u)" = 0 ]; then
    uid=$(id -u nobody) gid=$(id -g nobody) login=dovenull internal=dovecot
    chown -R "$uid:$gid" "$dir/mail"
else
    uid=$(id -u) gid=$(id -g) login=$(id -un) internal=$(id -un)
fi
echo "u:{PLAIN}p:$uid:$gid::$dir/mail" > "$dir/passwd"
# Ports free on both addresses. A program may still take one before dovecot
# listens (a client bound to 127.0.0.2 is given ports from the same range),
# so a start that finds its port taken is tried again on new ones.
attempt=0
while :; do
    attempt=$((attempt + 1))
    set -- $("$py" -c 'import socket
held = []
while len(held) < 4:
    a = socket.socket()
    a.bind(("127.0.0.1", 0))
    b = socket.socket()
    try:
        b.bind(("127.0.0.2", a.getsockname()[1]))
    except OSError:
        continue
    held += [a, b]
print(held[0].getsockname()[1], held[2].getsockname()[1])')
    plain=$1 tls=$2
    cat > "$dir/dovecot.conf" <<EOF
base_dir = $dir/run
state_dir = $dir/state
log_path = $dir/dovecot.log
protocols = imap
listen = 127.0.0.1, 127.0.0.2
ssl = yes
ssl_cert = <$cert
ssl_key = <$key
disable_plaintext_auth = no
auth_mechanisms = plain login
# A refused sign-in is answered at once and adds no penalty to the next one.
auth_failure_delay = 0
service anvil {
  unix_listener anvil-auth-penalty {
    mode = 0
  }
}
default_login_user = $login
default_internal_user = $internal
first_valid_uid = $uid
mail_location = maildir:~/Maildir
passdb {
  driver = passwd-file
  args = scheme=PLAIN $dir/passwd
}
userdb {
  driver = passwd-file
  args = $dir/passwd
}
service imap-login {
  inet_listener imap {
    port = $plain
  }
  inet_listener imaps {
    port = $tls
    ssl = yes
  }
}
EOF
    /usr/sbin/dovecot -F -c "$dir/dovecot.conf" </dev/null >"$dir/stderr" 2>&1 &
    echo $! > "$dir/pid"
    # The machine may be busy: wait for the greeting, not a fixed time.
    if "$py" - "$plain" "$(cat "$dir/pid")" <<'PY'
import os, socket, sys, time
port, pid = int(sys.argv[1]), int(sys.argv[2])
for _ in range(600):
    try:
        state = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()[0]
    except OSError:
        state = "Z"
    if state == "Z":
        sys.exit("dovecot exited")
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2) as s:
            if s.recv(100).startswith(b"* OK"):
                sys.exit(0)
    except OSError:
        pass
    time.sleep(0.05)
sys.exit("dovecot did not greet")
PY
    then
        break
    fi
    [ "$attempt" -lt 5 ] && grep -q "Address already in use" "$dir/stderr" || exit 1
done
echo "$plain $tls" > "$dir/ports"
