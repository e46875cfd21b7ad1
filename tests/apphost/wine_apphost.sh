#!/usr/bin/env bash
# The Windows build's app host under Wine answers the Linux client (status
# and a deploy whose page curl then fetches), and the Windows client asks a
# Linux host the same, both over the loopback control port.
# Usage: wine_apphost.sh [build/windows] [build/release/velth]
set -euo pipefail
BUILD=$(cd "${1:-build/windows}" && pwd)
NATIVE=$(cd "$(dirname "${2:-build/release/velth}")" && pwd)/$(basename "${2:-build/release/velth}")
WINE=${WINE:-/usr/lib/wine/wine64}
for tool in python3 curl "$WINE" "$NATIVE"; do
    if ! command -v "$tool" >/dev/null; then echo "wine apphost: $tool is missing"; exit 1; fi
done
. "$(dirname "$0")/../support/wine_prefix.sh"
wine_prefix_up
tmp=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$tmp"
}
trap cleanup EXIT
cd "$tmp"
fail=0
check() {  # what, got, wanted start
    if [[ "$2" == "$3"* ]]; then echo "wine apphost: $1 ok"; else
        echo "wine apphost: $1 gave:"; echo "$2"; echo "wanted it to start:"; echo "$3"; fail=1; fi
}
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
# Waits for the host's status line, then gives its port.
host_port() {
    for _ in $(seq 600); do
        grep -q "control on" "$1" 2>/dev/null && break
        sleep 0.1
    done
    tr -d '\r' < "$1" | sed -n 's/.* port \([0-9]*\) (key.*/\1/p'
}
site() {  # folder, port, text
    mkdir -p "$1"
    printf 'let app = {"name": "site", "kind": "web", "port": %s}\n' "$2" > "$1/app.vl"
    printf 'ui.pane({"routes": {"GET /": fn(req) { return "%s" }}})\n' "$3" > "$1/main.vl"
}
header='HOST         APP                STATE      VERSION           PORT   UP     RESTARTS REQUESTS  ERRORS'

# The Windows host, the Linux client: its home folder is the same directory.
mkdir -p win
HOSTNAME=boxw VELTH_HOME="Z:$tmp/win" "$WINE" "$BUILD/velth.exe" host --port 0 > win.out 2> win.err &
pids+=($!)
wport=$(host_port win.out)
[[ -n "$wport" ]] || { echo "wine apphost: the Windows host did not start"; cat win.out win.err; exit 1; }
linux() { VELTH_HOME="$tmp/win" "$NATIVE" app "$@" 2>&1; }
check "Linux status of the Windows host" "$(linux status)" "$header
boxw         (no apps)"
p1=$(free_port)
site a "$p1" "from windows"
check "Linux deploy to the Windows host" "$(linux deploy a)" "site: version"
check "its page" "$(curl -s "http://127.0.0.1:$p1/")" "from windows"
check "a length it cannot read" \
    "$(curl -s -o /dev/null -w '%{http_code}' -H 'Content-Length: abc' --data-binary hi "http://127.0.0.1:$p1/")" "400"
check "a coding it cannot undo" \
    "$(curl -s -o /dev/null -w '%{http_code}' -H 'Transfer-Encoding: gzip' --data-binary hi "http://127.0.0.1:$p1/")" "400"
check "Linux status after it" "$(linux status | tr -s ' ')" "$(echo "$header" | tr -s ' ')
boxw site running"

# A route that reads and writes files named by the request: device and
# stream names are refused at once, ordinary names work.
p3=$(free_port)
mkdir -p files
printf 'let app = {"name": "files", "kind": "web", "port": %s}\n' "$p3" > files/app.vl
cat > files/main.vl <<'VL'
ui.pane({"routes": {
  "GET /f/:name": fn(req) {
    let r = try_call(read_file, req.params.name)
    return r.ok ? r.value : r.error
  },
  "GET /w/:name": fn(req) {
    let r = try_call(write_file, req.params.name, "written")
    return r.ok ? "ok" : r.error
  },
  "GET /l/:name": fn(req) {
    let r = try_call(list_dir, req.params.name)
    return r.ok ? "listed" : r.error
  },
  "GET /s/:name": fn(req) {
    let r = try_call(file_stat, req.params.name)
    return r.ok ? "stat" : r.error
  },
  "GET /d/:name": fn(req) {
    let r = try_call(delete_file, req.params.name)
    return r.ok ? "deleted" : r.error
  },
}})
VL
check "Linux deploy of a file server to the Windows host" "$(linux deploy files)" "files: version"
ask() { curl -s --max-time 20 "http://127.0.0.1:$p3/$1"; }
for name in AUX COM1.txt NUL; do
    check "reading $name through the app's data folder" "$(ask "f/$name")" \
        "read_file(\"$name\"): \"${name%%.*}\" names a device on Windows, not a file"
done
check "writing COM1.txt" "$(ask w/COM1.txt)" 'write_file("COM1.txt"): "COM1" names a device on Windows, not a file'
check "writing a stream" "$(ask w/note.txt:x)" \
    'write_file("note.txt:x"): a ":" in a name opens a hidden stream of a file on Windows, not a file of its own'
check "writing an ordinary name" "$(ask w/note.txt)" "ok"
check "reading it back" "$(ask f/note.txt)" "written"
# The system would end a name at a NUL byte, and Windows drops a last
# part's trailing blanks: both would reach the folder above the data folder.
nul='the path holds a NUL byte, where the system would end the name'
check "listing ..%00x" "$(ask 'l/..%00x')" "list_dir(\"..\\0x\"): $nul"
check "stat of ..%00x" "$(ask 's/..%00x')" "file_stat(\"..\\0x\"): $nul"
check "deleting ..%00x" "$(ask 'd/..%00x')" "delete_file(\"..\\0x\"): $nul"
check "stat of '.. '" "$(ask 's/..%20')" "file_stat(\".. \"): outside this app's data folder"
check "listing '.. .'" "$(ask 'l/..%20.')" "list_dir(\".. .\"): outside this app's data folder"

# The Linux host, the Windows client.
mkdir -p lin
HOSTNAME=boxl VELTH_HOME="$tmp/lin" "$NATIVE" host --port 0 > lin.out 2> lin.err &
pids+=($!)
lport=$(host_port lin.out)
[[ -n "$lport" ]] || { echo "wine apphost: the Linux host did not start"; cat lin.out lin.err; exit 1; }
windows() { VELTH_HOME="Z:$tmp/lin" "$WINE" "$BUILD/velth.exe" app "$@" 2>&1 | tr -d '\r'; }
check "Windows status of the Linux host" "$(windows status)" "$header
boxl         (no apps)"
p2=$(free_port)
site b "$p2" "from linux"
check "Windows deploy to the Linux host" "$(windows deploy b)" "site: version"
check "its page" "$(curl -s "http://127.0.0.1:$p2/")" "from linux"
check "a wrong key from Windows" "$(windows status at "127.0.0.1:$lport" key=not-the-key)" \
    "velth app: 127.0.0.1:$lport: the app host at 127.0.0.1:$lport refused the key: "
exit $fail
