#!/bin/sh
# vistarune's command line across the network bed, each side with its own
# settings folder: `relay` in relay, `set` and `host` in hosta, and in viewb
# shot, ls, send, get, their failures, shell in tmux and ssh-proxy.
#   run_bed_tests.sh [VELTH]
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
velth=${1:-$root/build/release/velth}
case $velth in /*) ;; *) velth=$PWD/$velth ;; esac
prefix=${NETBED_PREFIX:-rc}
netbed=${NETBED:-}
for candidate in "$root/tests/netbed/netbed.sh"; do
    [ -z "$netbed" ] && [ -x "$candidate" ] && netbed=$candidate
done
[ -n "$netbed" ] || { echo "netbed.sh not found (set NETBED)" >&2; exit 2; }

work=$(mktemp -d /tmp/vr-clibed-XXXXXX)
pids=
session=vrcli$$
cleanup() {
    # netbed.sh's shell is not the program: each long runner left its own pid.
    for f in "$work"/*.pid "$work"/ssh/sshd.pid; do [ -s "$f" ] && kill "$(cat "$f")" 2>/dev/null; done
    for p in $pids; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
    tmux kill-session -t "$session" 2>/dev/null
    [ -n "${tiny_mounted:-}" ] && umount "$work/tiny"
    NETBED_PREFIX=$prefix "$netbed" down "$prefix"
    rm -rf "$work"
}
"$root/apps/vistarune/pack.sh" "$work/vistarune" "$velth" >/dev/null || exit 2
NETBED_PREFIX=$prefix "$netbed" up "$prefix" >/dev/null || exit $?  # 77: no namespaces here, a skip
trap cleanup EXIT
trap 'exit 1' INT TERM
vr() { # HOST FOLDER WORDS...: vistarune in HOST with its own settings folder
    h=$1 f=$2
    shift 2
    (cd "$work" && NETBED_PREFIX=$prefix "$netbed" exec "$h" env VISTARUNE_DIR="$work/$f" HOME="$work/$f" \
        "$work/vistarune" "$@")
}
vr_bg() { # NAME HOST FOLDER WORDS...: vr in the background, its pid in NAME.pid
    n=$1 h=$2 f=$3
    shift 3
    (cd "$work" && NETBED_PREFIX=$prefix "$netbed" exec "$h" env VISTARUNE_DIR="$work/$f" HOME="$work/$f" \
        sh -c 'echo $$ >"$0"; exec "$@"' "$work/$n.pid" "$work/vistarune" "$@") &
    pids="$pids $!"
}
fail=0
expect() { # WHAT WANTED GOT
    [ "$2" = "$3" ] || { echo "FAIL: $1: wanted '$2', got '$3'"; fail=1; }
}

mkdir -p "$work/tree/a/b" "$work/got" "$work/inbox"
printf 'the-relay-key-of-this-bed\n' >"$work/k"
printf '  bed-password-42  \n' >"$work/p"
i=0
while [ $i -lt 2000 ]; do
    echo "file $i" >"$work/tree/a/f$i.txt"
    i=$((i + 1))
done
head -c 2000000 /dev/urandom >"$work/tree/a/b/big.bin"

# A 10 MB disk, mounted before the host starts so that its namespace has it.
mkdir -p "$work/tiny"
mount -t tmpfs -o size=10m tmpfs "$work/tiny" || fail=1
tiny_mounted=1
vr_bg relay relay relay relay key=@"$work/k" >"$work/relay.out" 2>&1
vr hosta host set relay=192.0.2.10 key=@"$work/k" password=@"$work/p" >/dev/null || fail=1
vr_bg host hosta host host >"$work/host.out" 2>&1
vr viewb view set relay=192.0.2.10 key=@"$work/k" >/dev/null || fail=1
vr viewb view2 set relay=192.0.2.10 key=@"$work/k" >/dev/null || fail=1
number=$(VISTARUNE_DIR=$work/host "$velth" eval 'print(replace(remote_settings().number, " ", ""))')
i=0
until grep -q '  reachable$' "$work/host.out" || [ $i -ge 600 ]; do sleep 0.05; i=$((i + 1)); done
expect "the host's first status" "reachable" "$(grep -o 'reachable$' "$work/host.out" | head -1)"

# A screenshot of the in-memory desktop.
line=$(vr viewb view shot "$number" out="$work/s.png" code=@"$work/p")
echo "$line"
case $line in *", 1280x800, "*" -> $work/s.png") ;; *) echo "FAIL: shot's line"; fail=1 ;; esac
expect "the screenshot's size" "(1280, 800)" "$(/usr/bin/python3 -c "from PIL import Image; print(Image.open('$work/s.png').size)")"
out=$(vr viewb view shot "$number" out="$work/s2.png" screen=2 code=@"$work/p"); rc=$?
expect "screen=2 of one monitor" "no picture of screen 2: the machine has 1 / 1" "$out / $rc"

# ls against python3's own listing of the same folder.
vr viewb view ls "$number" "$work/tree/a" code=@"$work/p" >"$work/ls.txt"
/usr/bin/python3 - "$work/tree/a" >"$work/ls.want" <<'PY'
import os, sys
d = sys.argv[1]
rows = []
for e in os.scandir(d):
    rows.append((0 if e.is_dir() else 1, e.name, e.path, 0 if e.is_dir() else e.stat().st_size))
fold = bytes.maketrans(b"ABCDEFGHIJKLMNOPQRSTUVWXYZ", b"abcdefghijklmnopqrstuvwxyz")
rows.sort(key=lambda r: (r[0], os.fsencode(r[1]).translate(fold)))
for kind, name, path, size in rows:
    print("folder  " + path if kind == 0 else "file    %d  %s" % (size, path))
PY
diff "$work/ls.want" "$work/ls.txt" >/dev/null || { echo "FAIL: ls differs from os.scandir"; fail=1; }

# A tree sent and fetched back; failures with their lines and codes.
out=$(vr viewb view send "$number" "$work/tree" to="$work/inbox" code=@"$work/p" | tail -1)
expect "send's last line" "sent" "$out"
diff -r "$work/tree" "$work/inbox/tree" >/dev/null || { echo "FAIL: the sent tree differs"; fail=1; }
out=$(vr viewb view get "$number" "$work/tree/a/b/big.bin" into="$work/got" code=@"$work/p" | tail -1)
expect "get's last line" "done" "$out"
cmp -s "$work/tree/a/b/big.bin" "$work/got/big.bin" || { echo "FAIL: the fetched file differs"; fail=1; }
out=$(vr viewb view get "$number" "$work/no-such-file" code=@"$work/p"); rc=$?
case "$out / $rc" in "Failed: "*" / 1") ;; *) echo "FAIL: get of a missing file: $out / $rc"; fail=1 ;; esac
# A relative folder is the machine's home's, never its working folder's,
# and the line names where the file landed. A folder that cannot be listed
# is a failure.
echo "a small file" >"$work/small.txt"
out=$(vr viewb view send "$number" "$work/small.txt" to=rel2 code=@"$work/p"); rc=$?
expect "send to=rel2" "$(printf 'Sent %s\nsent / 0' "$work/host/rel2/small.txt")" "$out / $rc"
cmp -s "$work/small.txt" "$work/host/rel2/small.txt" || { echo "FAIL: to=rel2 is not below the home"; fail=1; }
[ ! -e "$work/rel2" ] || { echo "FAIL: to=rel2 made a folder below the host's working folder"; fail=1; }
# A file the machine does not store is a failure with its words, whatever
# its size: no "Sent" or "done" for it, exit 1. Another folder gets the same
# files as before.
head -c 60000 /dev/urandom >"$work/f50.bin"
mkdir -p "$work/big3"
for f in f1 f2 f3; do head -c 3000000 /dev/urandom >"$work/big3/$f.bin"; done
head -c 2000000 /dev/urandom >"$work/tree/two.bin"
refused() { # WHAT WANTED(glob, lines joined by |) WORDS...: exit 1 and the lines
    what=$1 want=$2
    shift 2
    vr viewb view "$@" code=@"$work/p" >"$work/refused.out"
    rc=$?
    got=$(sort "$work/refused.out" | paste -sd'|')
    # shellcheck disable=SC2254
    case "$got / $rc" in "$want / 1") ;; *) echo "FAIL: $what: wanted '$want / 1', got '$got / $rc'"; fail=1 ;; esac
}
refused "send of a small file into /proc/x" "Failed: small.txt: cannot write into /proc/x" \
    send "$number" "$work/small.txt" to=/proc/x
refused "send of 60 kB into /proc/x" "Failed: f50.bin: cannot write into /proc/x" send "$number" "$work/f50.bin" to=/proc/x
refused "send into a file's name" "Failed: f50.bin: cannot write into $work/small.txt" \
    send "$number" "$work/f50.bin" to="$work/small.txt"
refused "send into a 10 MB disk" "Failed: f50.bin: no room for f50.bin" send "$number" "$work/f50.bin" to="$work/tiny"
refused "send of 3 x 3 MB into /proc/x" \
    "$(for f in f1 f2 f3; do printf 'Failed: big3/%s.bin: cannot write into /proc/x/big3|' $f; done | sed 's/|$//')" \
    send "$number" "$work/big3" to=/proc/x
refused "get into /proc/x" "Failed: two.bin: cannot write into /proc/x" get "$number" "$work/tree/two.bin" into=/proc/x
refused "get into a file's name" "Failed: two.bin: cannot write into $work/small.txt" \
    get "$number" "$work/tree/two.bin" into="$work/small.txt"
refused "get of 2 MB into a 10 MB disk" "Failed: two.bin: no room for two.bin" \
    get "$number" "$work/tree/two.bin" into="$work/tiny"
[ -z "$(ls -A "$work/tiny")" ] || { echo "FAIL: the refused get left files in the small disk"; fail=1; }
vr viewb view send "$number" "$work/big3" to="$work/inbox/b3" code=@"$work/p" >"$work/b3.out"
rc=$?
out=$(sort "$work/b3.out" | paste -sd'|')
expect "send of big3 into a writable folder" \
    "$(for f in f1 f2 f3; do printf 'Sent %s|' "$work/inbox/b3/big3/$f.bin"; done)sent / 0" "$out / $rc"
vr viewb view get "$number" "$work/tree/two.bin" into="$work/got" code=@"$work/p" >"$work/two.out"
rc=$?
out=$(paste -sd'|' "$work/two.out")
expect "get of two.bin into a writable folder" "Received $work/got/two.bin|done / 0" "$out / $rc"
cmp -s "$work/tree/two.bin" "$work/got/two.bin" || { echo "FAIL: two.bin fetched differs"; fail=1; }

# Two viewers send different files named same.bin into one folder at once:
# each line names the file that holds its own bytes.
mkdir -p "$work/one" "$work/other"
head -c 8000000 /dev/urandom >"$work/one/same.bin"
head -c 8000000 /dev/urandom >"$work/other/same.bin"
vr viewb view send "$number" "$work/one/same.bin" to="$work/inbox/two" code=@"$work/p" >"$work/same1.out" &
first=$!
vr viewb view2 send "$number" "$work/other/same.bin" to="$work/inbox/two" code=@"$work/p" >"$work/same2.out"
wait $first
for row in "one|same1" "other|same2"; do
    from=${row%%|*} log=${row#*|}
    stored=$(sed -n 's/^Sent //p' "$work/$log.out")
    expect "same.bin from $from: exit line" "sent" "$(tail -1 "$work/$log.out")"
    [ -n "$stored" ] && cmp -s "$work/$from/same.bin" "$stored" ||
        { echo "FAIL: same.bin from $from: its line names '$stored', which does not hold its bytes"; fail=1; }
done
expect "the folder of the two same.bin" "same (2).bin|same.bin" "$(ls -A "$work/inbox/two" | paste -sd'|')"

# --help does nothing but print the usage: a relay --help beside the bed's
# running relay takes no port and makes no key, host --help shares nothing,
# install --help installs nothing. The refused relay words are one line.
mkdir -p "$work/blank"
for w in host relay install; do
    vr relay blank $w --help >"$work/help.out" 2>&1
    rc=$?
    out=$(head -1 "$work/help.out")
    case "$out / $rc" in "usage: vistarune $w"*" / 0") ;; *) echo "FAIL: $w --help: $out / $rc"; fail=1 ;; esac
    out=$(vr hosta host $w -h 2>&1 | head -1)
    case $out in "usage: vistarune $w"*) ;; *) echo "FAIL: $w -h with a relay set: $out"; fail=1 ;; esac
done
# (The program's own cache of compiled scripts is under the home's .cache.)
expect "nothing saved by --help" "" "$(ls -A "$work/blank" | grep -vx .cache)"
[ ! -e "$work/host/.config/autostart" ] || { echo "FAIL: install -h made an autostart entry"; fail=1; }
out=$(vr relay blank relay port=abc 2>&1); rc=$?
expect "relay port=abc" "vistarune relay: port=abc is not a port number (1 to 65535) / 64" "$out / $rc"
out=$(vr relay blank relay key=short 2>&1); rc=$?
expect "relay key=short" "vistarune relay: a relay key is at least 16 characters / 64" "$out / $rc"
expect "nothing saved by the refused relay words" "" "$(ls -A "$work/blank" | grep -vx .cache)"
out=$(vr relay blank2 relay key=@"$work/k" 2>&1); rc=$?
case "$out / $rc" in "vistarune relay: "*" / 1") ;; *) echo "FAIL: a relay on a busy port: $out / $rc"; fail=1 ;; esac
[ "$(printf '%s\n' "$out" | wc -l)" = 1 ] || { echo "FAIL: a relay on a busy port is more than a line"; fail=1; }
out=$(vr viewb view shot "$number" out=/missing/x.png code=@"$work/p" 2>&1); rc=$?
expect "shot into a missing folder" "not saved: /missing/x.png: No such file or directory / 1" "$out / $rc"
out=$(vr viewb blank3 ls "$number" 2>&1); rc=$?
expect "ls with no relay set" \
    "not connected: no relay is set to reach \"$number\" through. First: vistarune set relay=HOST key=KEY / 1" "$out / $rc"

out=$(vr viewb view ls "$number" "$work/no such folder" code=@"$work/p"); rc=$?
expect "ls of a missing folder" "$work/no such folder is not a folder / 1" "$out / $rc"
out=$(vr viewb view ls 1000000001 code=@"$work/p"); rc=$?
expect "an unknown number" "not connected: Computer is offline / 1" "$out / $rc"
# A viewer the machine does not trust yet (this one's first viewer is).
vr viewb fresh set relay=192.0.2.10 key=@"$work/k" >/dev/null
out=$(vr viewb fresh ls "$number" code=wrong-code-1); rc=$?
expect "a wrong code" "not connected: Wrong password / 1" "$out / $rc"

# The command line in a terminal: echo hi, then exit ends it with 0.
tmux new-session -d -s "$session" -x 100 -y 30 \
    "cd $work && NETBED_PREFIX=$prefix $netbed exec viewb env VISTARUNE_DIR=$work/view HOME=$work/view TERM=xterm \
     $work/vistarune shell $number code=@$work/p; echo \"shell ended \$?\" >$work/shell.rc; sleep 30"
i=0
until tmux capture-pane -p -t "$session" | grep -q '[$#] *$' || [ $i -ge 600 ]; do sleep 0.05; i=$((i + 1)); done
tmux send-keys -t "$session" 'echo h""i' Enter
i=0
until tmux capture-pane -p -t "$session" | grep -qx 'hi' || [ $i -ge 400 ]; do sleep 0.05; i=$((i + 1)); done
tmux send-keys -t "$session" 'exit' Enter
i=0
while [ ! -e "$work/shell.rc" ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i + 1)); done
expect "shell in tmux" "shell ended 0" "$(cat "$work/shell.rc" 2>/dev/null)"

# ssh with vistarune as its proxy command, to the host's own SSH server.
if [ -x /usr/sbin/sshd ] && [ -x /usr/bin/ssh ]; then
    mkdir -p /run/sshd "$work/ssh"
    ssh-keygen -q -t ed25519 -N '' -f "$work/ssh/host_key"
    ssh-keygen -q -t ed25519 -N '' -f "$work/ssh/client_key"
    cp "$work/ssh/client_key.pub" "$work/ssh/authorized_keys"
    printf '%s\n' "Port 22" "ListenAddress 127.0.0.1" "HostKey $work/ssh/host_key" "PidFile $work/ssh/sshd.pid" \
        "AuthorizedKeysFile $work/ssh/authorized_keys" "PermitRootLogin prohibit-password" \
        "PasswordAuthentication no" "KbdInteractiveAuthentication no" "Subsystem sftp internal-sftp" "UsePAM no" "StrictModes no" \
        >"$work/ssh/sshd_config"
    NETBED_PREFIX=$prefix "$netbed" exec hosta /usr/sbin/sshd -D -e -f "$work/ssh/sshd_config" 2>"$work/sshd.log" &
    pids="$pids $!"
    i=0
    until NETBED_PREFIX=$prefix "$netbed" exec hosta ss -Hltn 'sport = :22' | grep -q 127.0.0.1 || [ $i -ge 200 ]; do
        sleep 0.05
        i=$((i + 1))
    done
    NETBED_PREFIX=$prefix "$netbed" exec viewb env VISTARUNE_DIR="$work/view" timeout 120 ssh -F /dev/null \
        -i "$work/ssh/client_key" -o IdentitiesOnly=yes -o BatchMode=yes -o StrictHostKeyChecking=no \
        -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR \
        -o "ProxyCommand=$work/vistarune ssh-proxy $number code=@$work/p" root@x true
    expect "ssh through ssh-proxy" 0 $?
    # 100 MB each way through the same proxy keeps its digest.
    head -c 100000000 /dev/urandom >"$work/scp.bin"
    for way in up down; do
        if [ $way = up ]; then from=$work/scp.bin to=root@x:$work/scp.up; else from=root@x:$work/scp.up to=$work/scp.down; fi
        NETBED_PREFIX=$prefix "$netbed" exec viewb env VISTARUNE_DIR="$work/view" timeout 600 scp -q -F /dev/null \
            -i "$work/ssh/client_key" -o IdentitiesOnly=yes -o BatchMode=yes -o StrictHostKeyChecking=no \
            -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR \
            -o "ProxyCommand=$work/vistarune ssh-proxy $number code=@$work/p" "$from" "$to"
        expect "scp $way through ssh-proxy" 0 $?
    done
    want=$(sha256sum <"$work/scp.bin")
    expect "100 MB up by scp keeps its sha256" "$want" "$(sha256sum <"$work/scp.up")"
    expect "100 MB down by scp keeps its sha256" "$want" "$(sha256sum <"$work/scp.down")"
    rm -f "$work/scp.bin" "$work/scp.up" "$work/scp.down"
else
    echo "ssh-proxy skipped: openssh-server or openssh-client is missing"
fi

# A fresh viewer folder with no relay reaches the host by its invitation.
invitation=$(vr hosta host invite code=bed-invite-code | tail -1)
out=$(vr viewb fresh2 shot "$invitation" out="$work/inv.png"); rc=$?
case "$out / $rc" in *" -> $work/inv.png / 0") ;; *) echo "FAIL: shot by invitation: $out / $rc"; fail=1 ;; esac

# Each blocked way leaves the next: the shot's line names the path it took.
NETBED_PREFIX=$prefix "$netbed" block-direct
out=$(vr viewb view shot "$number" out="$work/udp.png" code=@"$work/p")
case $out in *", relay (UDP), "*) ;; *) echo "FAIL: no direct path: $out"; fail=1 ;; esac
NETBED_PREFIX=$prefix "$netbed" block-udp-relay
out=$(vr viewb view shot "$number" out="$work/tcp.png" code=@"$work/p")
case $out in *", relay (TCP), "*) ;; *) echo "FAIL: no UDP at all: $out"; fail=1 ;; esac
NETBED_PREFIX=$prefix "$netbed" clear

# The relay cut off from the host's router, then let through again.
NETBED_PREFIX=$prefix "$netbed" exec nata nft add rule ip bed passing ip daddr 192.0.2.10 drop
i=0
until grep -q "not reachable: " "$work/host.out" || [ $i -ge 1800 ]; do sleep 0.1; i=$((i + 1)); done
NETBED_PREFIX=$prefix "$netbed" clear
i=0
until sed -n '/not reachable: /,$p' "$work/host.out" | grep -q '  reachable$' || [ $i -ge 1800 ]; do
    sleep 0.1
    i=$((i + 1))
done
expect "the host's reachability lines" "reachable|not reachable|reachable" \
    "$(grep -o '  \(not \)\{0,1\}reachable' "$work/host.out" | sed 's/^  //' | paste -sd'|')"

# Over a 50 kB/s uplink the session takes 2 MB at once but delivers it in
# about 40 s: "sent" may stand only once the host has the whole file.
NETBED_PREFIX=$prefix "$netbed" exec natb tc qdisc add dev wan root tbf rate 400kbit burst 4kb latency 400ms
mkdir -p "$work/slow"
head -c 2000000 /dev/urandom >"$work/slow/two.bin"
vr viewb view send "$number" "$work/slow/two.bin" to="$work/inbox/slow" code=@"$work/p" | while IFS= read -r l; do
    if [ "$l" = sent ]; then
        cmp -s "$work/slow/two.bin" "$work/inbox/slow/two.bin" && echo "sent, whole" || echo "sent, not whole"
    else
        echo "$l"
    fi
done >"$work/slow.out"
NETBED_PREFIX=$prefix "$netbed" exec natb tc qdisc del dev wan root
expect "send over 50 kB/s" "sent, whole" "$(tail -1 "$work/slow.out")"
# The host's terminal shows its notes every half second.
i=0
until grep -q ": Received .*two.bin" "$work/host.out" || [ $i -ge 50 ]; do sleep 0.1; i=$((i + 1)); done
grep -q ": Received .*two.bin" "$work/host.out" || { echo "FAIL: the host noted no Received line for two.bin"; fail=1; }

# A view-only machine takes nothing on lane 3: send must not say "sent".
vr hosta host set view-only=yes >/dev/null
out=$(vr viewb view send "$number" "$work/tree/a/f1.txt" to="$work/inbox/vo" code=@"$work/p"); rc=$?
echo "$out"
expect "send to a view-only machine exits" 1 $rc
case $out in *sent) echo "FAIL: a view-only machine was reported sent"; fail=1 ;; esac

sleep 1
cat "$work/host.out"
grep -q "connected (" "$work/host.out" || { echo "FAIL: the host's terminal noted no viewer"; fail=1; }
[ $fail = 0 ] && echo "vistarune's command line across the bed: ok"
exit $fail
