#!/bin/sh
# 100 `velth app status` to a `velth host` on loopback, each a new process,
# connection and key hello, beside 100 `ssh box true` to an sshd of its own
# on loopback with a fresh key exchange and public-key login per call, in
# one run: total times and their ratio (goal <= 0.5).
# Usage: control.sh [path/to/velth] [count]
set -e
VELTH=${1:-build/release/velth}
COUNT=${2:-100}
command -v ssh >/dev/null || { echo "skipped: ssh is not installed"; exit 0; }
[ -x /usr/sbin/sshd ] || { echo "skipped: sshd is not installed"; exit 0; }
DIR=$(mktemp -d)
cleanup() {
    [ -f "$DIR/host.pid" ] && kill "$(cat "$DIR/host.pid")" 2>/dev/null
    [ -f "$DIR/sshd.pid" ] && kill "$(cat "$DIR/sshd.pid")" 2>/dev/null
    rm -rf "$DIR"
}
trap cleanup EXIT INT TERM
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

export VELTH_HOME="$DIR/home"
"$VELTH" host --port 0 > "$DIR/host.out" 2>&1 &
echo $! > "$DIR/host.pid"
for _ in $(seq 100); do grep -q "control on" "$DIR/host.out" && break; sleep 0.1; done
grep -q "control on" "$DIR/host.out" || { cat "$DIR/host.out"; exit 1; }

[ "$(id -u)" = 0 ] && mkdir -p /run/sshd
ssh-keygen -q -N '' -t ed25519 -f "$DIR/host_ed25519"
ssh-keygen -q -N '' -t ed25519 -f "$DIR/id_ed25519"
cp "$DIR/id_ed25519.pub" "$DIR/authorized_keys"
SPORT=$(free_port)
cat > "$DIR/sshd_config" <<CONF
ListenAddress 127.0.0.1
PidFile none
UsePAM no
StrictModes no
PasswordAuthentication no
KbdInteractiveAuthentication no
AuthorizedKeysFile $DIR/authorized_keys
HostKey $DIR/host_ed25519
CONF
/usr/sbin/sshd -D -e -f "$DIR/sshd_config" -p "$SPORT" 2> "$DIR/sshd.log" < /dev/null &
echo $! > "$DIR/sshd.pid"
for _ in $(seq 100); do grep -q "Server listening" "$DIR/sshd.log" && break; sleep 0.1; done
SSH="ssh -q -p $SPORT -i $DIR/id_ed25519 -o IdentitiesOnly=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes -o ControlMaster=no -o ControlPath=none $(id -un)@127.0.0.1"
$SSH true || { cat "$DIR/sshd.log"; exit 1; }
"$VELTH" app status > /dev/null

now() { date +%s.%N; }
START=$(now)
i=0; while [ $i -lt "$COUNT" ]; do "$VELTH" app status > /dev/null; i=$((i + 1)); done
OURS=$(awk -v a="$START" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }')
START=$(now)
i=0; while [ $i -lt "$COUNT" ]; do $SSH true; i=$((i + 1)); done
PEER=$(awk -v a="$START" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }')
printf 'load %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '%s velth app status %s s, %s ssh true %s s, ratio %s (goal <= 0.5)\n' "$COUNT" "$OURS" "$COUNT" "$PEER" \
    "$(awk -v a="$OURS" -v b="$PEER" 'BEGIN { printf "%.3f", a / b }')"
