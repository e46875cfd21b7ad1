#!/bin/sh
# Page GETs with a session cookie from `velth serve` beside nginx serving the
# same page bytes from a file, both answering with Connection: close, on
# loopback in one run: requests per second and their ratio (goal >= 0.5).
# Usage: run.sh [path/to/velth] [seconds]
set -e
VELTH=${1:-build/release/velth}
SECONDS_EACH=${2:-10}
command -v wrk >/dev/null || { echo "skipped: wrk is not installed"; exit 0; }
NGINX=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$NGINX" ] || { echo "skipped: nginx is not installed"; exit 0; }
DIR=$(mktemp -d)
cleanup() {
    [ -f "$DIR/velth.pid" ] && kill "$(cat "$DIR/velth.pid")" 2>/dev/null
    [ -f "$DIR/nginx.pid" ] && kill "$(cat "$DIR/nginx.pid")" 2>/dev/null
    rm -rf "$DIR"
}
trap cleanup EXIT INT TERM

cat > "$DIR/app.vl" <<'VL'
let p = create_pane({title: "bench", width: 320, height: 200, on_draw: fn(c) {
  canvas_clear(c, "#204060")
}})
run_panes()
VL
"$VELTH" serve "$DIR/app.vl" --port 0 > "$DIR/velth.out" 2>&1 &
echo $! > "$DIR/velth.pid"
for _ in $(seq 50); do grep -q "is at" "$DIR/velth.out" && break; sleep 0.1; done
VPORT=$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\).*/\1/p' "$DIR/velth.out")
[ -n "$VPORT" ] || { cat "$DIR/velth.out"; exit 1; }

# The page and its cookie, kept as the file nginx serves.
mkdir -p "$DIR/www"
COOKIE=$(curl -s -D "$DIR/head.txt" -o "$DIR/www/index.html" "http://127.0.0.1:$VPORT/" && \
         sed -n 's/^Set-Cookie: \([^;]*\);.*/\1/p' "$DIR/head.txt" | tr -d '\r')
NPORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat > "$DIR/nginx.conf" <<CONF
worker_processes auto;
pid $DIR/nginx.pid;
error_log $DIR/nginx.err;
events { worker_connections 1024; }
http {
    access_log off;
    keepalive_timeout 0;
    client_body_temp_path $DIR/tmp; proxy_temp_path $DIR/tmp; fastcgi_temp_path $DIR/tmp;
    uwsgi_temp_path $DIR/tmp; scgi_temp_path $DIR/tmp;
    server { listen 127.0.0.1:$NPORT; root $DIR/www; location / { default_type text/html; } }
}
CONF
mkdir -p "$DIR/tmp"
"$NGINX" -c "$DIR/nginx.conf" -p "$DIR"
for _ in $(seq 50); do [ -s "$DIR/nginx.pid" ] && break; sleep 0.1; done

rate() { wrk -t 4 -c 32 -d "${SECONDS_EACH}s" -H "Connection: close" -H "Cookie: $COOKIE" "$1" | sed -n 's/^Requests\/sec: *//p'; }
OURS=$(rate "http://127.0.0.1:$VPORT/")
PEER=$(rate "http://127.0.0.1:$NPORT/")
printf 'page bytes %s\n' "$(wc -c < "$DIR/www/index.html")"
printf 'velth serve %s req/s, nginx %s req/s, ratio %s (goal >= 0.5)\n' "$OURS" "$PEER" \
    "$(awk -v a="$OURS" -v b="$PEER" 'BEGIN { printf "%.2f", a / b }')"
