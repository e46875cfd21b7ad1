#!/usr/bin/env bash
# The Windows build under Wine serves a canvas program on loopback: python3
# on the Linux side reads the page, decodes its picture and sends a press and
# a release, whose click shows in the next frame; a length that cannot be
# read is answered 400 and a trickled chunk-size line 408, and each request
# readers could frame two ways (framing_rows.py) 400 with the connection
# closed; and the heads at the edges of HTTP/1.1 (head_rows.py, serving
# edge_pane.vl) are answered as the Linux build answers them.
# Usage: wine_serve.sh [build/windows]
set -euo pipefail
BUILD=$(cd "${1:-build/windows}" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
WINE=${WINE:-/usr/lib/wine/wine64}
for tool in python3 "$WINE"; do
    if ! command -v "$tool" >/dev/null; then echo "wine serve: skipped, $tool is missing"; exit 0; fi
done
. "$HERE/../../support/wine_prefix.sh"
wine_prefix_up
tmp=$(mktemp -d)
pid=""
cleanup() {
    [[ -n "$pid" ]] && kill "$pid" 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT
cd "$tmp"
cat > app.vl <<'VL'
let clicks = [0]
let p = create_pane({title: "clicks", width: 8, height: 4, on_draw: fn(c) {
  canvas_clear(c, clicks[0] > 0 ? "#ff0000" : "#0000ff")
}, on_event: fn(e) { if e.type == "click" { clicks[0] = clicks[0] + 1 } }})
run_panes()
VL
# serve FILE [WHAT]: velth.exe serves FILE on a free port; sets pid and
# port, or ends the script where no port is announced (for WHAT).
serve() {
    # The files are there before the server starts: the wait below reads them
    # at once, and a background job makes its redirections only when it runs.
    : > out.txt
    : > err.txt
    "$WINE" "$BUILD/velth.exe" serve "$1" --port 0 > out.txt 2> err.txt &
    pid=$!
    port=""
    for _ in $(seq 600); do
        port=$(tr -d '\r' < out.txt | sed -n 's/.*127\.0\.0\.1:\([0-9]*\)\/.*/\1/p')
        [[ -n "$port" ]] && break
        sleep 0.1
    done
    [[ -n "$port" ]] || { echo "wine serve: no announcement${2:+ for $2}"; cat out.txt err.txt; exit 1; }
}
serve app.vl
out=$(python3 - "$port" <<'PY'
import base64, re, socket, struct, sys, zlib
port = int(sys.argv[1])
def ask(raw):
    s = socket.create_connection(('127.0.0.1', port), timeout=30); s.sendall(raw); data = b''
    while True:
        b = s.recv(65536)
        if not b: break
        data += b
    head, _, body = data.partition(b'\r\n\r\n'); return head.decode(), body
head, body = ask(b'GET / HTTP/1.1\r\n\r\n')
cookie = re.search(r'Set-Cookie: (velth_sid=[0-9a-f]{32});', head).group(1)
def colour(png):
    i = 8
    while i < len(png):
        n, = struct.unpack('>I', png[i:i+4])
        if png[i+4:i+8] == b'IDAT': return zlib.decompress(png[i+8:i+8+n])[1:4].hex()
        i += 12 + n
print(head.split('\r\n')[0], colour(base64.b64decode(re.search(rb'base64,([A-Za-z0-9+/=]+)"', body).group(1))))
ev = 'POST / HTTP/1.1\r\nX-Velth-UI: 1\r\nCookie: %s\r\nContent-Length: %d\r\n\r\n%s'
for form in ('type=mouse_down&x=1&y=1', 'type=mouse_up&x=1&y=1'):
    head, body = ask((ev % (cookie, len(form), form)).encode())
print(colour(base64.b64decode(re.search(rb'"png":"([A-Za-z0-9+/=]+)"', body).group(1))))
# A length that cannot be read, and a chunk-size line trickled a byte a second.
print(ask(b'POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\nhello')[0].split('\r\n')[0])
import time
s = socket.create_connection(('127.0.0.1', port), timeout=30)
s.sendall(b'POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n')
s.settimeout(1.0)
got, start = b'', time.time()
while not got and time.time() - start < 60:
    try:
        got = s.recv(4096)
    except socket.timeout:
        s.sendall(b'0')
print(got.split(b'\r\n')[0].decode(), time.time() - start < 40)
PY
)
echo "$out"
want=$(printf 'HTTP/1.1 200 OK 0000ff\nff0000\nHTTP/1.1 400 Bad Request\nHTTP/1.1 408 Request Timeout True')
if [[ "$out" != "$want" ]]; then echo "wine serve: expected"; echo "$want"; exit 1; fi
rows=$(python3 "$HERE/framing_rows.py" "$port" rows)
echo "$rows"
wrong=$(echo "$rows" | grep -v -e ': HTTP/1.1 400 Bad Request, closed True$' -e '^done$' || true)
if [[ -n "$wrong" || "$(echo "$rows" | tail -1)" != done ]]; then echo "wine serve: rows not refused"; exit 1; fi
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
{ cat "$HERE/edge_pane.vl"; echo "run_panes()"; } > edge.vl
serve edge.vl "the edge pane"
heads=$(python3 "$HERE/head_rows.py" "$port" heads)
echo "$heads"
if [[ "$heads" != done ]]; then echo "wine serve: heads answered otherwise"; exit 1; fi
echo "wine serve: ok"
