#!/usr/bin/env bash
# The Windows build's packed vistarune under Wine: its terminal words on
# their own, then as the host in hosta of the network bed on a virtual X
# display, seen from a Linux viewer in viewb: the screenshot against xwd's
# picture of that display, ls, send and get of a tree, folders named
# without their full path, and the command line with a stand-in
# powershell.exe beside the program.
#   wine_bed_tests.sh [build/windows] [VELTH]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
build=$(cd "${1:-$root/build/windows}" && pwd)
velth=${2:-$root/build/release/velth}
case $velth in /*) ;; *) velth=$PWD/$velth ;; esac
WINE=${WINE:-/usr/lib/wine/wine64}
prefix=${NETBED_PREFIX:-rw}
netbed=${NETBED:-}
for candidate in "$root/tests/netbed/netbed.sh"; do
    [[ -z $netbed && -x $candidate ]] && netbed=$candidate
done
for tool in xvfb-run xwd tmux /usr/bin/convert /usr/bin/compare "$WINE" "$build/velth.exe" "$velth"; do
    if ! command -v "$tool" >/dev/null; then echo "wine bed: skipped, $tool is missing"; exit 0; fi
done

[[ -n $netbed ]] || { echo "wine bed: skipped, netbed.sh not found"; exit 0; }

work=$(mktemp -d /tmp/vr-winebed-XXXXXX)
export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-$work/wineprefix}
pids=()
session=vrwine$$
cleanup() {
    # netbed.sh's shell is not the program: each long runner left its own pid.
    for f in "$work"/*.pid; do [[ -s $f ]] && kill "$(cat "$f")" 2>/dev/null; done
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
    tmux kill-session -t "$session" 2>/dev/null
    on hosta /usr/lib/wine/wineserver -k 2>/dev/null
    [[ -n ${tiny_mounted:-} ]] && umount "$work/tiny"
    NETBED_PREFIX=$prefix "$netbed" down "$prefix"
    rm -rf "$work"
}
fail=0
expect() { # WHAT WANTED GOT
    [[ "$2" == "$3" ]] || { echo "FAIL: $1: wanted '$2', got '$3'"; fail=1; }
}
on() { # HOST CMD...
    NETBED_PREFIX=$prefix "$netbed" exec "$@"
}
on_bg() { # NAME HOST CMD...: in the background, the program's pid in NAME.pid
    local n=$1
    shift
    on "$1" sh -c 'echo $$ >"$0"; shift; exec "$@"' "$work/$n.pid" "$@" &
    pids+=($!)
}

"$velth" build "$root/apps/vistarune/main.vl" -o "$work/vistarune.exe" --runtime "$build/velth.exe" --window >/dev/null || exit 2
NETBED_PREFIX=$prefix "$netbed" up "$prefix" >/dev/null || exit $?  # 77: no namespaces here, a skip
trap cleanup EXIT
trap 'exit 1' INT TERM
# A 200 MB disk for the Windows viewer, mounted before any Wine process
# starts: Wine's server, which opens the files, sees the mounts it began with.
mkdir -p "$work/tiny"
mount -t tmpfs -o size=200m,mode=0777 tmpfs "$work/tiny" && tiny_mounted=1
cd "$work" || exit 2
# Wine's server makes the sockets and its device process reads the adapters,
# so all of Wine runs inside hosta, on a display there (its root woven, so
# the picture is not one colour).
on_bg xvfb hosta Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -retro 3>"$work/display"
for _ in $(seq 200); do [[ -s $work/display ]] && break; sleep 0.1; done
export DISPLAY=:$(cat "$work/display")
# Unix paths are the Z: drive's under Wine, and the working folder is on Z:.
win() { # FOLDER WORDS...: the Windows copy with its own settings folder
    local f=$1
    shift
    on hosta env VISTARUNE_DIR="$work/$f" timeout 120 "$WINE" "$work/vistarune.exe" "$@" 2>&1 | tr -d '\r'
    return "${PIPESTATUS[0]}"
}
# The first start makes the prefix and talks about it: not in the outputs.
on hosta "$WINE" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1

# The terminal words.
out=$(win w version); expect "version" "1.0.5 / 0" "$out / $?"
out=$(win w shot); rc=$?
case "$out / $rc" in "vistarune [connect NAME"*"ssh-proxy NAME] / 64") ;; *) echo "FAIL: shot without a name: $out / $rc"; fail=1 ;; esac
out=$(win w send 1234567890); expect "send with two words" "vistarune send NAME PATH [to=FOLDER] / 64" "$out / $?"
out=$(win w set nmae=X); expect "set of an unknown word" "vistarune set: \"nmae\" is no setting; the known words are relay=, key=, name=, code=, password=, view-only=, ssh-port=, trust=, trust-name=, untrust=, forget=, dir= / 64" "$out / $?"
out=$(win w ls 123); expect "not a number" "not connected: \"123\" is not a computer number / 1" "$out / $?"
out=$(win w host); expect "host with no relay" "No relay is set. First: vistarune set relay=HOST key=KEY / 1" "$out / $?"
out=$(win w install); expect "install with no relay" "No relay is set. First: vistarune set relay=HOST key=KEY / 1" "$out / $?"
out=$(win w remove); expect "remove with nothing installed" "There is no service Vistarune: nothing to remove. / 1" "$out / $?"
out=$(win w set ssh-port=abc)
expect "set ssh-port=abc" "vistarune: ssh-port=abc is not a port's number (1 to 65535, or 0 for none) / 64" "$out / $?"
out=$(win w invite code=@missing); expect "invite code=@missing" "vistarune: code=@missing: no such file / 1" "$out / $?"
out=$(win w connect 625560734); expect "connect a digit short" "not connected: \"625560734\" is not a computer number / 1" "$out / $?"
out=$(win w ls 1234567890)
expect "ls with no relay set" "not connected: no relay is set to reach \"1234567890\" through. First: vistarune set relay=HOST key=KEY / 1" "$out / $?"
out=$(win w relay key=short); expect "relay key=short" "vistarune relay: a relay key is at least 16 characters / 64" "$out / $?"
printf 'the-relay-key-of-this-bed\n' >"$work/k"
printf '  bed-password-42  \n' >"$work/p"
printf ' Wine Desk \n' >"$work/name"
out=$(win w set relay=192.0.2.10 key=@k password=@p name=@name); expect "set" 0 $?
printed=$(win w set)
case $printed in "name     Wine Desk"$'\n'"number   "*$'\n'"relay    192.0.2.10"*$'\n'"password set") ;;
*) echo "FAIL: set's printout under Wine: $printed"; fail=1 ;; esac
out=$(win w invite code=@p | tail -1)
case $out in *":bed-password-42@"*) ;; *) echo "FAIL: invite: $out"; fail=1 ;; esac
# A damaged remote.conf stays as it is; the words are one line and exit 1.
mkdir -p "$work/d"
printf 'name only\n' >"$work/d/remote.conf"
out=$(win d set name=x); rc=$?
case "$out / $rc" in "vistarune: "*"remote.conf holds no key: it is damaged / 1") ;; *) echo "FAIL: a damaged remote.conf: $out / $rc"; fail=1 ;; esac
expect "the damaged remote.conf is kept" "name only" "$(cat "$work/d/remote.conf")"

vr() { # HOST FOLDER WORDS...: the Linux copy in HOST
    local h=$1 f=$2
    shift 2
    on "$h" env VISTARUNE_DIR="$work/$f" HOME="$work/$f" "$velth" run \
        "$root/apps/vistarune/main.vl" "$@"
}

mkdir -p "$work/tree/a/b" "$work/got" "$work/inbox"
for i in $(seq 0 199); do echo "file $i" >"$work/tree/a/f$i.txt"; done
head -c 300000 /dev/urandom >"$work/tree/a/b/big.bin"

on_bg relay relay env VISTARUNE_DIR="$work/relay" "$velth" run "$root/apps/vistarune/main.vl" relay key=@"$work/k" \
    >"$work/relay.out" 2>&1
vr viewb view set relay=192.0.2.10 key=@"$work/k" >/dev/null || fail=1
number=$(VISTARUNE_DIR=$work/w "$velth" eval 'print(replace(remote_settings().number, " ", ""))')
on_bg host hosta env VISTARUNE_DIR="$work/w" "$WINE" "$work/vistarune.exe" host >"$work/host.out" 2>&1
for _ in $(seq 1200); do tr -d '\r' <"$work/host.out" | grep -q '  reachable$' && break; sleep 0.1; done
expect "the Windows host is reachable" "reachable" "$(tr -d '\r' <"$work/host.out" | grep -o '  reachable$' | head -1 | tr -d ' ')"

out=$(vr viewb view shot "$number" out="$work/s.png" code=@"$work/p"); rc=$?
echo "$out"
expect "shot of the Windows host" 0 $rc
on hosta xwd -root -display "$DISPLAY" | /usr/bin/convert xwd:- "$work/x.png"
diff=$(/usr/bin/compare -metric AE "$work/s.png" "$work/x.png" null: 2>&1)
expect "the shot against xwd -root (AE)" 0 "$diff"

# The Linux folders are Z:'s to the Windows host: a path without its drive
# would be taken on the drive of the host's home.
vr viewb view ls "$number" "Z:$work/tree/a" code=@"$work/p" >"$work/ls.txt"
# What python3's os.scandir lists, in Windows form (on Z:).
/usr/bin/python3 - "$work/tree/a" >"$work/ls.want" <<'PY'
import os, sys
rows = []
for e in os.scandir(sys.argv[1]):
    rows.append((0 if e.is_dir() else 1, e.name, "Z:" + e.path.replace("/", "\\"), 0 if e.is_dir() else e.stat().st_size))
rows.sort(key=lambda r: (r[0], r[1].lower()))
for kind, name, path, size in rows:
    print("folder  " + path if kind == 0 else "file    %d  %s" % (size, path))
PY
diff "$work/ls.want" "$work/ls.txt" >"$work/ls.diff" || { echo "FAIL: ls differs from os.scandir:"; head "$work/ls.diff"; fail=1; }
out=$(vr viewb view send "$number" "$work/tree" to="Z:$work/inbox" code=@"$work/p" | tail -1)
expect "send's last line" "sent" "$out"
diff -r "$work/tree" "$work/inbox/tree" >/dev/null || { echo "FAIL: the tree sent to Windows differs"; fail=1; }
out=$(vr viewb view get "$number" "Z:$work/tree/a/b/big.bin" into="$work/got" code=@"$work/p" | tail -1)
expect "get's last line" "done" "$out"
cmp -s "$work/tree/a/b/big.bin" "$work/got/big.bin" || { echo "FAIL: the file fetched from Windows differs"; fail=1; }

# Relative folders and folders without their drive or root are the Windows
# user's home's (on its drive), never the host's working folder's; the line
# names where the file landed. Another drive's folder without its root is
# refused with words, and a folder that cannot be listed is a failure.
echo "a small file" >"$work/small.txt"
user=$(id -un)
home=$WINEPREFIX/drive_c/users/$user
for row in "rel2|C:\\users\\$user\\rel2|$home/rel2" "..\\up2|C:\\users\\up2|$home/../up2" \
    "C:relc|C:\\users\\$user\\relc|$home/relc" "\\rooted|C:\\rooted|$WINEPREFIX/drive_c/rooted"; do
    to=${row%%|*} rest=${row#*|}
    want=${rest%%|*} there=${rest#*|}
    rm -rf "$there"  # a prefix kept from an earlier run
    out=$(vr viewb view send "$number" "$work/small.txt" to="$to" code=@"$work/p"); rc=$?
    expect "send to=$to" "Sent $want\\small.txt / sent / 0" "$(printf '%s' "$out" | paste -sd'|' | sed 's/|/ \/ /') / $rc"
    cmp -s "$work/small.txt" "$there/small.txt" || { echo "FAIL: to=$to did not land in $there"; fail=1; }
    rm -rf "$there"
done
[ ! -e "$work/rel2" ] && [ ! -e "$work/relc" ] || { echo "FAIL: a relative to= went below the host's working folder"; fail=1; }
# A file the Windows host does not store is a failure with its words, no
# "Sent" or "done" for it, exit 1, whatever its size.
head -c 60000 /dev/urandom >"$work/f50.bin"
head -c 2000000 /dev/urandom >"$work/tree/two.bin"
mkdir -p "$work/big3"
for f in f1 f2 f3; do head -c 3000000 /dev/urandom >"$work/big3/$f.bin"; done
refused() { # WHAT WANTED(glob, lines joined by |) WORDS...
    local what=$1 want=$2 got rc
    shift 2
    vr viewb view "$@" code=@"$work/p" >"$work/refused.out"
    rc=$?
    got=$(sort "$work/refused.out" | paste -sd'|')
    # shellcheck disable=SC2254
    case "$got / $rc" in $want" / 1") ;; *) echo "FAIL: $what: wanted '$want / 1', got '$got / $rc'"; fail=1 ;; esac
}
refused "send to=D:relc" "Failed: small.txt: D:relc is not a whole path: give the folder's full path" \
    send "$number" "$work/small.txt" to="D:relc"
refused "send of 60 kB to=D:x" "Failed: f50.bin: D:x is not a whole path: give the folder's full path" \
    send "$number" "$work/f50.bin" to="D:x"
refused "send into a file's name" "Failed: f50.bin: cannot write into Z:*small.txt" \
    send "$number" "$work/f50.bin" to="Z:$work/small.txt"
refused "send of 3 x 3 MB into a file's name" \
    "Failed: big3/f1.bin: cannot write into Z:*|Failed: big3/f2.bin: cannot write into Z:*|Failed: big3/f3.bin: cannot write into Z:*" \
    send "$number" "$work/big3" to="Z:$work/small.txt"
refused "get into /proc/x" "Failed: two.bin: cannot write into /proc/x" get "$number" "Z:$work/tree/two.bin" into=/proc/x
out=$(vr viewb view send "$number" "$work/f50.bin" to="Z:$work/inbox" code=@"$work/p" | paste -sd'|'); rc=$?
expect "send of f50.bin into a writable folder" "Sent Z:${work//\//\\}\\inbox\\f50.bin|sent / 0" "$out / $rc"
cmp -s "$work/f50.bin" "$work/inbox/f50.bin" || { echo "FAIL: f50.bin sent to Windows differs"; fail=1; }
# Names Windows reads as devices, blanks before the dot and all, are stored
# under a name of their own, and the line says which.
mkdir -p "$work/dev"
for f in "nul .txt" "aux .log" 'CONIN$'; do echo "not a device: $f" >"$work/dev/$f"; done
vr viewb view send "$number" "$work/dev" to="Z:$work/inbox" code=@"$work/p" >"$work/dev.out"
rc=$?
w=${work//\//\\}
expect "device names sent to Windows" \
    "Sent Z:$w\\inbox\\dev\\file-CONIN\$|Sent Z:$w\\inbox\\dev\\file-aux .log|Sent Z:$w\\inbox\\dev\\file-nul .txt|sent / 0" \
    "$(LC_ALL=C sort "$work/dev.out" | paste -sd'|') / $rc"
for f in "nul .txt" "aux .log" 'CONIN$'; do
    cmp -s "$work/dev/$f" "$work/inbox/dev/file-$f" || { echo "FAIL: $f sent to Windows is not in file-$f"; fail=1; }
done

# Two viewers send different files named same.bin into one folder of the
# Windows host at once: each line names the file that holds its own bytes.
vr viewb view2 set relay=192.0.2.10 key=@"$work/k" >/dev/null || fail=1
mkdir -p "$work/one" "$work/other"
head -c 8000000 /dev/urandom >"$work/one/same.bin"
head -c 8000000 /dev/urandom >"$work/other/same.bin"
vr viewb view send "$number" "$work/one/same.bin" to="Z:$work/inbox/two" code=@"$work/p" >"$work/same1.out" &
first=$!
vr viewb view2 send "$number" "$work/other/same.bin" to="Z:$work/inbox/two" code=@"$work/p" >"$work/same2.out"
wait $first
for row in "one|same1" "other|same2"; do
    from=${row%%|*} log=${row#*|}
    stored=$(sed -n 's/^Sent Z://p' "$work/$log.out" | tr '\\' /)
    expect "same.bin from $from to Windows: exit line" "sent" "$(tail -1 "$work/$log.out")"
    [[ -n $stored ]] && cmp -s "$work/$from/same.bin" "$stored" ||
        { echo "FAIL: same.bin from $from: its line names '$stored', which does not hold its bytes"; fail=1; }
done
expect "the Windows folder of the two same.bin" "same (2).bin|same.bin" "$(ls -A "$work/inbox/two" | paste -sd'|')"

# The Windows copy's --help words and refusals, in hosta beside its host.
for w in host relay install; do
    out=$(win blank $w --help | head -1); rc=$?
    case "$out / $rc" in "usage: vistarune $w"*" / 0") ;; *) echo "FAIL: Windows $w --help: $out / $rc"; fail=1 ;; esac
done
out=$(win blank relay port=abc); expect "Windows relay port=abc" "vistarune relay: port=abc is not a port number (1 to 65535) / 64" "$out / $?"
[[ ! -e $work/blank ]] || [[ -z $(ls -A "$work/blank") ]] || { echo "FAIL: the Windows copy's --help or refusal saved settings"; fail=1; }
# A port another program holds: one line, exit 1.
on_bg holder hosta /usr/bin/python3 -c 'import socket, time
s = socket.socket()
s.bind(("0.0.0.0", 7999))
s.listen()
time.sleep(120)'
sleep 1
out=$(win blank relay port=7999 key=@k); rc=$?
case "$out / $rc" in "vistarune relay: "*" / 1") ;; *) echo "FAIL: Windows relay on a busy port: $out / $rc"; fail=1 ;; esac
[[ $(printf '%s\n' "$out" | wc -l) == 1 ]] || { echo "FAIL: Windows relay on a busy port is more than a line"; fail=1; }
kill "$(cat "$work/holder.pid")" 2>/dev/null

# The Windows copy as the viewer, beside its host: a refused send and get
# are Failed lines and exit 1, a stored file is named where it landed.
win wv set relay=192.0.2.10 key=@k >/dev/null || fail=1
out=$(win wv send "$number" f50.bin to=D:x code=@p); rc=$?
expect "Windows viewer: send to=D:x" "Failed: f50.bin: D:x is not a whole path: give the folder's full path / 1" "$out / $rc"
out=$(win wv get "$number" "Z:$work/tree/two.bin" into="Z:$work/small.txt" code=@p); rc=$?
case "$out / $rc" in "Failed: two.bin: cannot write into Z:"*"small.txt / 1") ;;
*) echo "FAIL: Windows viewer: get into a file's name: $out / $rc"; fail=1 ;; esac
# A folder get whose 2 GB file a 200 MB disk refuses: every other file
# still comes, each with its line.
mkdir -p "$work/g1"
for i in $(seq -w 1 49); do echo "small $i" >"$work/g1/s$i.txt"; done
truncate -s 2G "$work/g1/big.bin"
if [[ -n ${tiny_mounted:-} ]]; then
    win wv get "$number" "Z:$work/g1" into="Z:$work/tiny" code=@p >"$work/g1.out"
    rc=$?
    got="$(grep -c '^Received ' "$work/g1.out") Received, $(grep -c '^Failed: g1/big.bin: no room for big.bin$' "$work/g1.out") Failed, $(wc -l <"$work/g1.out") lines"
    expect "Windows viewer: a folder get with a refused 2 GB file" "49 Received, 1 Failed, 50 lines / 1" "$got / $rc"
else
    echo "FAIL: cannot mount a tmpfs for the Windows viewer's folder get"
    fail=1
fi
rm -f "$work/g1/big.bin"
out=$(win wv send "$number" small.txt to="Z:$work/inbox/wv" code=@p | paste -sd'|'); rc=$?
expect "Windows viewer: send into a writable folder" "Sent Z:${work//\//\\}\\inbox\\wv\\small.txt|sent / 0" "$out / $rc"
cmp -s "$work/small.txt" "$work/inbox/wv/small.txt" || { echo "FAIL: the Windows viewer's file differs"; fail=1; }

out=$(vr viewb view shot "$number" out=/missing/x.png code=@"$work/p" 2>&1); rc=$?
expect "shot into a missing folder" "not saved: /missing/x.png: No such file or directory / 1" "$out / $rc"
out=$(vr viewb view ls "$number" "C:\\no such folder" code=@"$work/p"); rc=$?
expect "ls of a missing folder" "C:\\no such folder is not a folder / 1" "$out / $rc"

# The command line the host starts is the system's own: a powershell.exe in
# the host's working folder, which is vistarune.exe's folder too, never
# runs in its place, and the shell still opens.
printf 'write_file("Z:%s/marker", "ran")\n' "$work" >"$work/standin.vl"
"$velth" build "$work/standin.vl" -o "$work/powershell" --runtime "$build/velth.exe" >/dev/null || fail=1
[[ -f $work/powershell.exe ]] || { echo "FAIL: no stand-in powershell.exe"; fail=1; }
tmux new-session -d -s "$session" -x 100 -y 30 \
    "NETBED_PREFIX=$prefix $netbed exec viewb env VISTARUNE_DIR=$work/view HOME=$work/view TERM=xterm \
     $velth run $root/apps/vistarune/main.vl shell $number code=@$work/p; echo \"shell ended \$?\" >$work/shell.rc; sleep 30"
for _ in $(seq 600); do tr -d '\r' <"$work/host.out" | grep -q "opened a command line" && break; sleep 0.1; done
sleep 5
tr -d '\r' <"$work/host.out" | grep -q "opened a command line" || { echo "FAIL: the shell did not open"; fail=1; }
[[ ! -e $work/marker ]] || { echo "FAIL: the stand-in powershell.exe ran"; fail=1; }
tmux kill-session -t "$session" 2>/dev/null

tr -d '\r' <"$work/host.out" | grep -q "connected (" || { echo "FAIL: the Windows host noted no viewer"; fail=1; }
[[ $fail = 0 ]] || { echo "the host's terminal, its end:"; tr -d '\r' <"$work/host.out" | tail -20; }
[[ $fail = 0 ]] && echo "wine bed: the Windows copy's words and host: ok"
exit $fail
