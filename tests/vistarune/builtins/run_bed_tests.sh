#!/bin/sh
# The remote builtins from scripts across the network bed: a relay script in
# relay, a sharing script in hosta and a viewing script in viewb (each in
# its namespace, with its own settings folder), then the machine's command
# line through remote_console in a tmux terminal in viewb.
#   run_bed_tests.sh [VELTH]
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
velth=${1:-$root/build/release/velth}
bed=$here/bed
prefix=${NETBED_PREFIX:-rb}
netbed=${NETBED:-}
for candidate in "$root/tests/netbed/netbed.sh"; do
    [ -z "$netbed" ] && [ -x "$candidate" ] && netbed=$candidate
done
[ -n "$netbed" ] || { echo "netbed.sh not found (set NETBED)" >&2; exit 2; }
command -v tmux >/dev/null || { echo "skipped: tmux is not installed"; exit 0; }

work=$(mktemp -d /tmp/vr-bed-XXXXXX)
key=bed-relay-key-0123456789
password=bed-password-42
pids=
session=vrbed$$
cleanup() {
    touch "$work/done"
    for p in $pids; do wait "$p" 2>/dev/null; done
    tmux kill-session -t "$session" 2>/dev/null
    NETBED_PREFIX=$prefix "$netbed" down "$prefix"
    rm -rf "$work"
}
NETBED_PREFIX=$prefix "$netbed" up "$prefix" >/dev/null || exit $?  # 77: no namespaces here, a skip
trap cleanup EXIT INT TERM
in_ns() { # HOST FOLDER CMD...
    h=$1 f=$2
    shift 2
    NETBED_PREFIX=$prefix "$netbed" exec "$h" env VISTARUNE_DIR="$work/$f" HOME="$work/$f" "$@"
}

mkdir -p "$work/share/sub" "$work/sent" "$work/got" "$work/relaycfg" "$work/host" "$work/view"
echo "a small file" >"$work/share/small.txt"
head -c 3000000 /dev/urandom >"$work/share/big.bin"
echo x >"$work/share/sub/inner"
echo y >"$work/share/Upper.txt"

in_ns relay relaycfg "$velth" run "$bed/relay.vl" "$work" "$key" >"$work/relay.out" 2>&1 &
pids="$pids $!"
i=0
while [ ! -e "$work/relay.ready" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i + 1)); done
in_ns hosta host "$velth" run "$bed/share.vl" "$work" "$key" "$password" >"$work/host.out" 2>&1 &
pids="$pids $!"

fail=0
in_ns viewb view "$velth" run "$bed/view.vl" "$work" "$key" "$password" || fail=1

if [ $fail = 0 ]; then
    # What python3 lists of the same folder.
    /usr/bin/python3 "$root/tests/vistarune/files/scandir_listing.py" "$work/share" >"$work/scandir.txt"
    diff "$work/scandir.txt" "$work/listing.txt" || { echo "FAIL: the listing differs from os.scandir"; fail=1; }
    cmp "$work/share/small.txt" "$work/sent/small.txt" || { echo "FAIL: the sent file differs"; fail=1; }
    cmp "$work/share/big.bin" "$work/got/big.bin" || { echo "FAIL: the fetched file differs"; fail=1; }
fi

if [ $fail = 0 ]; then
    # The command line, in a terminal of its own: echo hi, then exit.
    tmux new-session -d -s "$session" -x 100 -y 30 \
        "NETBED_PREFIX=$prefix $netbed exec viewb env VISTARUNE_DIR=$work/view HOME=$work/view TERM=xterm \
         $velth run $bed/console.vl $work $password; sleep 30"
    i=0
    until tmux capture-pane -p -t "$session" | grep -q '[$#] *$' || [ $i -ge 600 ]; do sleep 0.05; i=$((i + 1)); done
    tmux send-keys -t "$session" 'echo h""i' Enter
    i=0
    until tmux capture-pane -p -t "$session" | grep -qx 'hi' || [ $i -ge 400 ]; do sleep 0.05; i=$((i + 1)); done
    tmux capture-pane -p -t "$session" | grep -qx 'hi' || { echo "FAIL: echo hi did not answer"; fail=1; }
    tmux send-keys -t "$session" 'exit' Enter
    i=0
    while [ ! -e "$work/console.result" ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i + 1)); done
    result=$(cat "$work/console.result" 2>/dev/null)
    [ "$result" = "true true" ] || { echo "FAIL: remote_console ended with '$result'"; tmux capture-pane -p -t "$session"; fail=1; }
fi

if [ $fail != 0 ]; then
    :
elif [ -x /usr/sbin/sshd ] && [ -x /usr/bin/ssh ]; then
    # remote_link as ssh's proxy command, to an SSH server on the shared
    # machine's loopback.
    mkdir -p /run/sshd "$work/ssh"
    ssh-keygen -q -t ed25519 -N '' -f "$work/ssh/host_key"
    ssh-keygen -q -t ed25519 -N '' -f "$work/ssh/client_key"
    cp "$work/ssh/client_key.pub" "$work/ssh/authorized_keys"
    printf '%s\n' "Port 22" "ListenAddress 127.0.0.1" "HostKey $work/ssh/host_key" "PidFile $work/ssh/sshd.pid" \
        "AuthorizedKeysFile $work/ssh/authorized_keys" "PermitRootLogin prohibit-password" \
        "PasswordAuthentication no" "KbdInteractiveAuthentication no" "UsePAM no" "StrictModes no" \
        >"$work/ssh/sshd_config"
    NETBED_PREFIX=$prefix "$netbed" exec hosta /usr/sbin/sshd -D -e -f "$work/ssh/sshd_config" 2>"$work/sshd.log" &
    sshd=$!
    i=0
    until NETBED_PREFIX=$prefix "$netbed" exec hosta ss -Hltn 'sport = :22' | grep -q 127.0.0.1 || [ $i -ge 200 ]; do
        sleep 0.05
        i=$((i + 1))
    done
    answer=$(in_ns viewb view timeout 120 ssh -F /dev/null -i "$work/ssh/client_key" -o IdentitiesOnly=yes \
        -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR \
        -o "ProxyCommand=$velth run $bed/link.vl $work $password" root@x echo through-the-link 2>&1)
    [ "$answer" = through-the-link ] || { echo "FAIL: ssh through remote_link: $answer"; fail=1; }
    # $! is the bed's exec wrapper; the server itself says who it is in its
    # pid file, and outlives the wrapper otherwise.
    [ -s "$work/ssh/sshd.pid" ] && kill "$(cat "$work/ssh/sshd.pid")" 2>/dev/null
    kill "$sshd" 2>/dev/null
    wait "$sshd" 2>/dev/null
else
    echo "ssh through remote_link skipped: openssh-server or openssh-client is missing"
fi

touch "$work/done"
for p in $pids; do wait "$p" || fail=1; done
pids=
cat "$work/relay.out" "$work/host.out"
grep -q '^relay ok$' "$work/relay.out" || fail=1
grep -q '^host ok$' "$work/host.out" || fail=1
# Only the relay started with false logs its refusal; every log line is
# stamped with the time.
[ "$(grep -c ' refused .*wrong relay key' "$work/relay.out")" = 1 ] || { echo "FAIL: the quiet flag"; fail=1; }
grep -Eq '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} machine ' "$work/relay.out" || { echo "FAIL: no logged machine"; fail=1; }
[ $fail = 0 ] && echo "remote builtins across the bed: ok"
exit $fail
