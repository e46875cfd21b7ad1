#!/bin/sh
# Usage: run.sh path/to/bench_codec
# Runs the screen codec benchmark on 1920x1080 screenshots of local pages
# (when chromium is installed) and on synthetic desktops, and sets its
# figures beside the peers on the same pictures:
#   - bytes to the exact picture from nothing against PNG (ImageMagick,
#     compression level 9) and lossless WebP (cwebp -lossless -z 9);
#   - the first frame against JPEG at the same PSNR, and JPEG q75 itself;
#   - encode ms per frame and per update against x264 ultrafast/zerolatency;
#   - frames a second of a whole 1920x1080 screen changing every frame,
#     encoded in one process and decoded in another over TCP on loopback,
#     inside a network namespace of its own (as root; NETBED_PREFIX names it).
# Each ratio is ours / the peer's: below 1.0 is better for us.
set -eu
bin=${1:?usage: run.sh path/to/bench_codec}
for tool in /usr/bin/convert /usr/bin/compare cwebp ffmpeg; do
    command -v "$tool" >/dev/null || { echo "$tool not found (packages imagemagick, webp, ffmpeg)" >&2; exit 1; }
done
out=$(mktemp -d)
ns=${NETBED_PREFIX:-cb}-codec
made_ns=""
trap 'rm -rf "$out"; [ -z "$made_ns" ] || ip netns delete "$ns"' EXIT

shots=""
if command -v chromium >/dev/null; then
    for page in /usr/share/doc/socat/socat.html /usr/share/doc/libffi8/html/Index.html; do
        [ -r "$page" ] || continue
        name=$(basename "$(dirname "$page")")_$(basename "$page" .html)
        chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --user-data-dir="$out/profile" \
            --window-size=1920,1080 --screenshot="$out/$name.png" "file://$page" >/dev/null 2>&1 || continue
        /usr/bin/convert "$out/$name.png" -alpha off -depth 8 "ppm:$out/$name.ppm"
        shots="$shots $out/$name.ppm"
    done
    page=/usr/share/doc/socat/socat.html
    if [ -r "$page" ] && chromium --headless --no-sandbox --disable-gpu --hide-scrollbars \
        --user-data-dir="$out/profile" --window-size=1920,1400 --screenshot="$out/tall.png" "file://$page" >/dev/null 2>&1; then
        /usr/bin/convert "$out/tall.png" -alpha off -depth 8 "ppm:$out/tall.ppm"
        shots="$shots scroll:$out/tall.ppm"
    fi
fi

# shellcheck disable=SC2086
"$bin" "$out" $shots >"$out/ours.txt"

psnr() { /usr/bin/compare -metric PSNR "$1" "$2" null: 2>&1 | awk '{ print ($1 == "inf") ? 99 : $1 }'; }
size() { wc -c <"$1" | tr -d ' '; }

echo "== still pictures, 1920x1080: bytes to the exact picture from nothing"
printf "%-22s %10s %10s %10s %8s %8s\n" picture ours png-9 webp-ll vs-png vs-webp
grep '^still ' "$out/ours.txt" | while read -r _ name _ first _ exact _ frames _ ok; do
    src="$out/$name.ppm"
    /usr/bin/convert "$src" -define png:compression-level=9 "$out/$name.9.png"
    cwebp -quiet -lossless -z 9 "$out/$name.9.png" -o "$out/$name.webp"
    png=$(size "$out/$name.9.png"); webp=$(size "$out/$name.webp")
    printf "%-22s %10s %10s %10s %8.3f %8.3f   (%s frames, exact %s)\n" "$name" "$exact" "$png" "$webp" \
        "$(echo "$exact $png" | awk '{ print $1 / $2 }')" "$(echo "$exact $webp" | awk '{ print $1 / $2 }')" "$frames" "$ok"
done

echo "== still pictures: the first frame (quality 22) against JPEG at equal PSNR"
printf "%-22s %10s %8s %10s %8s %10s %8s %8s\n" picture ours dB jpeg-eq q jpeg-q75 dB vs-eq
grep '^still ' "$out/ours.txt" | while read -r _ name _ first _ exact _ frames _ ok; do
    src="$out/$name.ppm"
    ours_db=$(psnr "$src" "$out/$name.first.ppm")
    # The lowest JPEG quality that reaches our PSNR, by bisection.
    lo=1; hi=100
    while [ "$lo" -lt "$hi" ]; do
        mid=$(( (lo + hi) / 2 ))
        /usr/bin/convert "$src" -quality "$mid" "$out/t.jpg"
        db=$(psnr "$src" "$out/t.jpg")
        if [ "$(echo "$db $ours_db" | awk '{ print ($1 >= $2) }')" = 1 ]; then hi=$mid; else lo=$((mid + 1)); fi
    done
    /usr/bin/convert "$src" -quality "$lo" "$out/eq.jpg"
    /usr/bin/convert "$src" -quality 75 "$out/q75.jpg"
    eq=$(size "$out/eq.jpg"); q75=$(size "$out/q75.jpg")
    printf "%-22s %10s %8.2f %10s %8s %10s %8.2f %8.3f\n" "$name" "$first" "$ours_db" "$eq" "$lo" "$q75" \
        "$(psnr "$src" "$out/q75.jpg")" "$(echo "$first $eq" | awk '{ print $1 / $2 }')"
done

echo "== sequences, 1920x1080: ms per frame (first) and per update; x264 ultrafast zerolatency beside"
printf "%-8s %5s %10s %10s %10s %10s %10s %10s %8s\n" scene crew bytes/upd enc-first enc-upd dec-upd x264-ms x264-B/f vs-x264
grep '^sequence ' "$out/ours.txt" | while read -r _ name _ crew _ frames _ first _ upd _ ef _ eu _ df _ du; do
    threads=1; [ "$crew" = 0 ] && threads=0
    # The scene five times over, so start-up weighs little; the best of three
    # runs, so a slow one does not flatter us. -nostdin: ffmpeg would
    # otherwise read this loop's input as key presses, and the q of
    # "sequence" stops it after a few frames.
    x=""
    for _ in 1 2 3; do
        t=$(ffmpeg -nostdin -hide_banner -benchmark -stream_loop 4 -f rawvideo -pix_fmt bgra -s 1920x1080 -i "$out/$name.bgra" \
            -c:v libx264 -preset ultrafast -tune zerolatency -threads "$threads" -f h264 -y "$out/$name.h264" 2>&1 |
            awk -F'rtime=' '/bench:/ { sub(/s.*/, "", $2); print $2 }')
        x=$(echo "$t ${x:-$t}" | awk '{ print ($1 < $2) ? $1 : $2 }')
    done
    xms=$(echo "$x $frames" | awk '{ printf "%.2f", 1000 * $1 / (5 * $2) }')
    xb=$(( $(size "$out/$name.h264") / (5 * frames) ))
    label=$crew; [ "$crew" = 0 ] && label=default
    printf "%-8s %5s %10s %10s %10s %10s %10s %10s %8.3f\n" "$name" "$label" "$upd" "$ef" "$eu" "$du" "$xms" "$xb" \
        "$(echo "$eu $xms" | awk '{ print $1 / $2 }')"
done

echo "== a whole 1920x1080 screen changing every frame, between two processes on loopback"
if [ "$(id -u)" = 0 ] && command -v ip >/dev/null && ip netns add "$ns" 2>/dev/null; then
    made_ns=1
    ip netns exec "$ns" ip link set lo up
    printf "%-8s %8s %12s\n" kind fps bytes/frame
    for kind in video scroll; do
        ip netns exec "$ns" "$bin" --view 41000 >"$out/view.txt" &
        viewer=$!
        ip netns exec "$ns" "$bin" --host 41000 "$kind" 150
        wait "$viewer" || true
        read -r _ _ _ _ fps _ bytes <"$out/view.txt" || true
        printf "%-8s %8s %12s\n" "$kind" "${fps:--}" "${bytes:--}"
    done
else
    echo "skipped: needs root and iproute2 for a namespace of its own ($ns)"
fi
