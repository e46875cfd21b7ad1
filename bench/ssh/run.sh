#!/bin/sh
# The SSH client beside the ssh command against one sshd on 127.0.0.1 in the
# same run: `cat` of a large file under chacha20-poly1305 and aes128-gcm, one
# run each, MB/s of the whole login and transfer; then route.sh.
# Usage: bench/ssh/run.sh [BUILD_DIR or bench_ssh] [MIB]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build/release}
mib=${2:-1024}
if [ -f "$build" ]; then bin=$(cd "$(dirname "$build")" && pwd)/$(basename "$build")
else bin=$(find "$(cd "$build" && pwd)" -name bench_ssh -type f | head -n 1); fi
[ -n "$bin" ] || { echo "bench_ssh not built in $build (configure with -DVELTH_BENCH=ON)"; exit 1; }
work=$(mktemp -d)
server=""
cleanup() { [ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
cd "$work"
ssh-keygen -q -N '' -t ed25519 -f id >/dev/null
cp id.pub authorized_keys
head -c $((mib * 1048576)) /dev/urandom > big
size=$((mib * 1048576))
. "$here/../common/loopback_sshd.sh"
loopback_sshd "$work"
user=$(id -un)

now() { date +%s.%N; }
rate() { python3 -c "print(round($size / 1e6 / ($2 - $1), 1))"; }

echo "cat of $mib MiB, MB/s (ratio = ours / ssh)"
for cipher in chacha20-poly1305@openssh.com aes128-gcm@openssh.com; do
    t0=$(now)
    got=$("$bin" "$port" "$user" id "$cipher" "cat $work/big")
    t1=$(now)
    [ "$got" = "$size" ] || { echo "bench_ssh read $got bytes, not $size"; exit 1; }
    ours=$(rate "$t0" "$t1")
    t0=$(now)
    got=$(ssh -T -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=error \
        -o Ciphers="$cipher" -i id -p "$port" "$user@127.0.0.1" "cat $work/big" | wc -c)
    t1=$(now)
    [ "$got" = "$size" ] || { echo "ssh read $got bytes, not $size"; exit 1; }
    theirs=$(rate "$t0" "$t1")
    echo "$cipher ours $ours ssh $theirs ratio $(python3 -c "print(round($ours / $theirs, 2))")"
done

# The whole road of one connection in a fresh process, beside ssh.
"$here/route.sh" "${VELTH:-$here/../../build/bench/velth}"
