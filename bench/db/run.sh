#!/bin/sh
# Usage: run.sh path/to/bench_db
# Starts a private mariadbd (own data folder, socket and port on 127.0.0.1),
# fills a 1,000,000-row, 5-column table, and times db_query of it beside
# the mariadb client's `-N -B -e ... > /dev/null` (best of three each).
# Ratio: our time over the client's, lower is better.
set -eu
ours_bin=${1:?usage: run.sh path/to/bench_db}
rows=${DB_BENCH_ROWS:-1000000}
[ -x /usr/sbin/mariadbd ] && [ -x /usr/bin/mariadb ] || { echo "needs mariadb-server and mariadb-client" >&2; exit 1; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/velth-bench-db-XXXXXX")
user_opt=""
[ "$(id -u)" = 0 ] && user_opt="--user=root"
mariadb-install-db --no-defaults --datadir="$dir/data" $user_opt --auth-root-authentication-method=normal \
    --skip-test-db >/dev/null 2>&1
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
/usr/sbin/mariadbd --no-defaults --datadir="$dir/data" --socket="$dir/sock" --port="$port" \
    --bind-address=127.0.0.1 --skip-log-bin --log-error="$dir/error.log" $user_opt &
server=$!
cleanup() { kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; rm -rf "$dir"; }
trap cleanup EXIT
sql() { /usr/bin/mariadb --no-defaults -S "$dir/sock" -uroot "$@"; }
i=0
until sql -e 'SELECT 1' >/dev/null 2>&1; do
    i=$((i + 1)); [ $i -lt 300 ] || { echo "mariadbd did not start" >&2; exit 1; }; sleep 0.1
done
sql -e "CREATE USER 'bench'@'%' IDENTIFIED VIA mysql_native_password USING PASSWORD('bench');
        GRANT ALL ON *.* TO 'bench'@'%'; CREATE DATABASE b; CREATE DATABASE seq;
        CREATE TABLE b.t (id INT PRIMARY KEY, n BIGINT, name VARCHAR(40), price DECIMAL(12,2), made DATETIME);
        INSERT INTO b.t SELECT seq, seq * 7919, CONCAT('name-', seq), seq / 100, '2024-01-01' + INTERVAL seq SECOND
        FROM seq.seq_1_to_$rows;"
query="SELECT id, n, name, price, made FROM t"
ours=$("$ours_bin" "$port" bench bench "$query" "$rows")
best=""
for k in 1 2 3; do
    t0=$(date +%s.%N)
    sql -N -B -D b -e "$query" >/dev/null
    t1=$(date +%s.%N)
    best=$(awk -v a="$best" -v s="$t0" -v e="$t1" 'BEGIN { t = e - s; if (a == "" || t < a) print t; else print a }')
done
printf '%-14s %10s %10s %8s\n' options ours_s client_s ratio
echo "$ours" | while read -r mode o; do
    ratio=$(awk -v o="$o" -v c="$best" 'BEGIN { if (c > 0) printf "%.2f", o / c; else print "-" }')
    printf '%-14s %10s %10.3f %8s\n' "$mode" "$o" "$best" "$ratio"
done
# Peak memory (max resident set, GNU time) of one query per process, beside
# the client's and beside the size of the result's text as the client prints it.
if [ -x /usr/bin/time ]; then
    text_mib=$(sql -N -B -D b -e "$query" | wc -c | awk '{ printf "%.1f", $1 / 1048576 }')
    peak() { /usr/bin/time -f %M -o "$dir/time.txt" "$@" >"$dir/out.txt" && awk '{ printf "%.1f", $1 / 1024 }' "$dir/time.txt"; }
    client=$(peak /usr/bin/mariadb --no-defaults -S "$dir/sock" -uroot -N -B -D b -e "$query")
    echo "peak memory, MiB (the result's text is $text_mib MiB; load $(cut -d' ' -f1 /proc/loadavg));"
    echo "held: what the result itself takes while alive"
    for mode in rows_records rows_only; do
        p=$(peak "$ours_bin" "$port" bench bench "$query" "$rows" "$mode")
        printf '%-14s ours peak %8s  held %8s  client peak %8s\n' "$mode" "$p" "$(awk '{ print $4 }' "$dir/out.txt")" "$client"
    done
fi
