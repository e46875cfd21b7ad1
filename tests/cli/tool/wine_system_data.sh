#!/usr/bin/env bash
# The Windows build under Wine reads no system data from a drive's root. In
# a prefix whose Z: is an empty folder, D: holds what a Linux or macOS system
# keeps at its root (a zone database whose Berlin has Tokyo's rules, a
# planted CA as both certificate bundles, kanji fonts, the remote desktop's
# settings). Started from D:\w with LOCALAPPDATA and APPDATA unset, a script
# gets Berlin's own summer offset, refuses a server that only the planted CA
# vouches for (and takes it once that CA is put in the user's own bundle),
# measures kanji only with a font from the Windows font folders (and a
# fallback font named outside ASCII), and keeps its settings in the user's
# profile. Wine's file trace shows that no name at a drive's root is opened,
# and neither drive's root gains anything.
# Usage: wine_system_data.sh [build/windows]
set -uo pipefail
BUILD=$(cd "${1:-build/windows}" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../../.." && pwd)
TOOLS=$ROOT/tools
WINE=${WINE:-/usr/lib/wine/wine64}
WINESERVER=${WINESERVER:-$(command -v wineserver || echo /usr/lib/wine/wineserver)}
PYTHON=/usr/bin/python3
for need in openssl "$PYTHON" /usr/share/zoneinfo/Asia/Tokyo /usr/share/zoneinfo/UTC; do
    if ! command -v "$need" >/dev/null && [[ ! -e $need ]]; then
        echo "wine system data: $need is missing" >&2
        exit 1
    fi
done
if ! "$PYTHON" -c 'import fontTools' 2>/dev/null; then
    echo "wine system data: fontTools (python3-fonttools) is missing" >&2
    exit 1
fi
export LC_ALL=C.UTF-8  # the non-ASCII names below reach Wine as UTF-8
export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-$PWD/build/wineprefix-system-data}
mkdir -p "$WINEPREFIX"
"$TOOLS/wine-boot" "$WINE" "$WINESERVER" || exit 1
tmp=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    "$WINESERVER" -k 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT
# Z: is an empty folder and D: one of our own from here on.
D=$tmp/d
mkdir -p "$tmp/empty" "$D/w"
ln -sfn "$tmp/empty" "$WINEPREFIX/dosdevices/z:"
ln -sfn "$D" "$WINEPREFIX/dosdevices/d:"
"$WINESERVER" -k 2>/dev/null || true
C=$WINEPREFIX/drive_c
rm -rf "$C/velth"
mkdir -p "$C/velth"
cp "$BUILD/velth.exe" "$C/velth/velth.exe"

. "$ROOT/tests/support/checks.sh"
# bare SCRIPT [SETTINGS]: runs D:\w\SCRIPT with velth.exe from D:\w through
# cmd, with LOCALAPPDATA and APPDATA unset and the cmd settings given (as
# "set NAME=VALUE&"), and prints what it printed. Wine's file trace goes
# to $tmp/trace.
bare() {
    local out=${1%.vl}.out
    rm -f "$D/w/$out"
    (cd "$D/w" && WINEDEBUG=+file timeout 120 "$WINE" cmd /c \
        "set LOCALAPPDATA=&set APPDATA=&set TZ=&${2:-}C:\\velth\\velth.exe run $1 >$out 2>&1" \
        >/dev/null 2>>"$tmp/trace")
    tr -d '\r' <"$D/w/$out"
}
# The user's folders as Wine's own environment names them, on the Linux side.
win_folder() { # VARIABLE
    local v
    v=$(cd "$C" && "$WINE" cmd /c "echo %$1%" 2>/dev/null | tr -d '\r')
    printf '%s' "$v"
}
local_w=$(win_folder LOCALAPPDATA)
roaming_w=$(win_folder APPDATA)
local_u=$C${local_w#C:}
local_u=${local_u//\\//}
if [[ $local_w != C:\\* || $roaming_w != C:\\* ]]; then
    echo "wine system data: Wine names no profile folders (LOCALAPPDATA=$local_w APPDATA=$roaming_w)" >&2
    exit 1
fi

# ---- what a Linux or macOS system keeps at its root, planted on D:
mkdir -p "$D/usr/share/zoneinfo/Europe"
cp /usr/share/zoneinfo/Asia/Tokyo "$D/usr/share/zoneinfo/Europe/Berlin"
cp /usr/share/zoneinfo/UTC "$D/usr/share/zoneinfo/UTC"
(cd "$tmp" && printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' >ext.cnf &&
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.crt \
        -subj "/CN=planted root" -days 2 -addext basicConstraints=critical,CA:TRUE &&
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout leaf.key -out leaf.csr \
        -subj /CN=localhost &&
    openssl x509 -req -in leaf.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out leaf.crt -days 2 \
        -extfile ext.cnf) >/dev/null 2>&1 || { echo "wine system data: openssl made no CA" >&2; exit 1; }
mkdir -p "$D/ssl" "$D/etc/ssl/certs"
cp "$tmp/ca.crt" "$D/ssl/ca-certificates.crt"
cp "$tmp/ca.crt" "$D/etc/ssl/certs/ca-certificates.crt"
"$PYTHON" "$HERE/../../ui/fonts/make_kanji_font.py" "$tmp/kanji.ttf" || exit 1
"$PYTHON" "$HERE/../../ui/fonts/make_kanji_font.py" "$tmp/kanji.ttc" || exit 1
for f in truetype/dejavu/DejaVuSans.ttf truetype/droid/DroidSansFallbackFull.ttf; do
    mkdir -p "$(dirname "$D/usr/share/fonts/$f")"
    cp "$tmp/kanji.ttf" "$D/usr/share/fonts/$f"
done
mkdir -p "$D/System/Library/Fonts/Supplemental"
cp "$tmp/kanji.ttf" "$D/System/Library/Fonts/Supplemental/Arial Unicode.ttf"
# The settings a remote desktop kept at D:\Vistarune: made by velth.exe
# itself, told to keep them there.
cat >"$D/w/made.vl" <<'VL'
print(remote_settings().id)
VL
planted_id=$(bare made.vl 'set VISTARUNE_DIR=D:\Vistarune&')
if [[ ! -s $D/Vistarune/remote.conf || -z $planted_id ]]; then
    echo "wine system data: no settings planted in D:\\Vistarune ($planted_id)" >&2
    exit 1
fi
: >"$tmp/trace"  # the planting's own trace is no part of the checks
roots_before=$(ls -a "$D" "$C")

# ---- zones: the committed table, not D:\usr\share\zoneinfo
cat >"$D/w/zones.vl" <<'VL'
print(getenv("LOCALAPPDATA") == nil, getenv("APPDATA") == nil)
print(date_format(1719835200, "%F %T %z", "Europe/Berlin"), date_parts(1704067200, "Europe/Berlin").offset)
print(date_parts(1719835200).offset)
VL
check "Europe/Berlin from D:\\w, then TZ=Europe/Berlin" "$(bare zones.vl 'set TZ=Europe/Berlin&')" "true true
2024-07-01 14:00:00 +0200 3600
7200"

# ---- trust: the home bundle from the system's own profile folder
port=$("$PYTHON" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
(cd "$tmp" && exec openssl s_server -accept "127.0.0.1:$port" -cert leaf.crt -key leaf.key -www -quiet \
    </dev/null >/dev/null 2>&1) &
pids+=($!)
for _ in $(seq 200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.1
done
cat >"$D/w/fetch.vl" <<VL
let r = try_call(http_get, "https://localhost:$port/")
print(r.error == nil ? "answered " + str(r.value.status) : "refused")
VL
check "a server only the planted CA vouches for is refused" "$(bare fetch.vl)" "refused"
check "the home bundle is in the system's local application data folder" \
    "$(test -s "$local_u/velth/ssl/ca-certificates.crt" && echo there)" "there"
# The user's own bundle, in the folder the system named: now it is trusted.
rm -f "$local_u/velth/ssl/.from-windows"
mkdir -p "$local_u/velth/ssl"
cp "$tmp/ca.crt" "$local_u/velth/ssl/ca-certificates.crt"
check "the same server, with its CA in the user's own bundle" "$(bare fetch.vl)" "answered 200"

# ---- fonts: the Windows font folders only
cat >"$D/w/kanji.vl" <<'VL'
let c = canvas_create(100, 40)
print(canvas_text_width(c, "東京") > 0)
VL
check "no kanji font in the Windows font folders: 東京 measures 0" "$(bare kanji.vl)" "false"
cp "$tmp/kanji.ttc" "$C/windows/Fonts/msgothic.ttc"
check "a kanji font in C:\\windows\\Fonts: 東京 measures above 0" "$(bare kanji.vl)" "true"
rm -f "$C/windows/Fonts/msgothic.ttc"
mkdir -p "$local_u/Microsoft/Windows/Fonts"
cp "$tmp/kanji.ttc" "$local_u/Microsoft/Windows/Fonts/msyh.ttc"
check "a kanji font in the user's own font folder: 東京 measures above 0" "$(bare kanji.vl)" "true"
rm -f "$local_u/Microsoft/Windows/Fonts/msyh.ttc"
cp "$tmp/kanji.ttf" "$D/w/フォント 東京.ttf"
check "a fallback font named outside ASCII" "$(bare kanji.vl 'set OVEX_FONT_FALLBACK=D:\w\フォント 東京.ttf&')" "true"

# ---- the remote desktop's settings: the user's roaming folder
cat >"$D/w/settings.vl" <<'VL'
let s = remote_settings()
print(s.dir)
print(s.id)
VL
out=$(bare settings.vl)
check "the settings folder without APPDATA" "$(sed -n 1p <<<"$out")" "$roaming_w\\Vistarune"
check "D:\\Vistarune\\remote.conf is not the settings" "$([[ $(sed -n 2p <<<"$out") != "$planted_id" ]] && echo other)" \
    "other"

# ---- nothing at a drive's root opened or made
opened=$(grep -aoiE '\\\\\?\?\\\\[a-z]:\\\\(usr|ssl|etc|system|vistarune)(\\\\|")[^"]*' "$tmp/trace" | sort -u)
check "no name at a drive's root opened (Wine's file trace)" "$opened" ""
check "the trace saw the scripts' own files" "$(grep -aqi 'D:\\\\w\\\\kanji.vl' "$tmp/trace" && echo yes)" "yes"
check "neither drive's root gained anything" "$(ls -a "$D" "$C")" "$roots_before"

check_counts
