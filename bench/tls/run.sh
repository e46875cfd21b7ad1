#!/bin/sh
# The TLS client beside curl and openssl s_time against one openssl s_server
# in the same run: MiB/s of a large body under each AEAD, and full and
# resumed handshakes per second. Usage: bench/tls/run.sh [BUILD_DIR] [MIB]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build/release}
mib=${2:-256}
bin=$(find "$(cd "$build" && pwd)" -name bench_tls -type f | head -n 1)
[ -n "$bin" ] || { echo "bench_tls not built in $build (configure with -DVELTH_BENCH=ON)"; exit 1; }
work=$(mktemp -d)
server=""
cleanup() { [ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
cd "$work"
printf 'subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n' > ext.cnf
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.crt \
    -subj /CN=bench-root -days 2 -addext basicConstraints=critical,CA:TRUE >/dev/null 2>&1
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout leaf.key -out leaf.csr -subj /CN=localhost >/dev/null 2>&1
openssl x509 -req -in leaf.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out leaf.crt -days 2 -extfile ext.cnf >/dev/null 2>&1
head -c $((mib * 1048576)) /dev/zero > big
size=$((mib * 1048576))
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

start() {
    [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null || true
    openssl s_server -accept "127.0.0.1:$port" -cert leaf.crt -key leaf.key -quiet "$@" </dev/null >/dev/null 2>&1 &
    server=$!
    sleep 0.5
}

curl_rate() {
    best=0
    for i in 1 2 3; do
        r=$(curl -s -o /dev/null --cacert ca.crt -w '%{speed_download}' "https://localhost:$port/big")
        best=$(python3 -c "print(max($best, $r / 1048576))")
    done
    printf '%.1f' "$best"
}

echo "body of $mib MiB, MiB/s (ratio = ours / curl)"
for suite in TLS_AES_128_GCM_SHA256 TLS_AES_256_GCM_SHA384 TLS_CHACHA20_POLY1305_SHA256; do
    start -WWW -tls1_3 -ciphersuites "$suite"
    ours=$("$bin" get "$port" ca.crt /big "$size")
    theirs=$(curl_rate)
    echo "$suite ours $ours curl $theirs ratio $(python3 -c "print(round($ours / $theirs, 2))")"
done

echo "handshakes per second (ratio = ours / s_time)"
start -www -tls1_3
for kind in full resumed; do
    ours=$("$bin" handshakes "$port" ca.crt 5 "$kind")
    flag=-new
    [ "$kind" = resumed ] && flag=-reuse
    line=$(openssl s_time -connect "localhost:$port" -CAfile ca.crt -www / $flag -time 5 2>/dev/null |
        grep 'real seconds' | tail -n 1)
    theirs=$(echo "$line" | python3 -c 'import sys,re; m=re.search(r"(\d+) connections in (\d+) real", sys.stdin.read()); print(round(int(m.group(1))/int(m.group(2)),1) if m else 0)')
    echo "$kind ours $ours s_time $theirs ratio $(python3 -c "print(round($ours / max($theirs, 0.1), 2))")"
done
