# Sourced by the benchmarks that run vistarune across netbed: the caller has
# set work (a scratch folder), N (runs a command in one of the bed's
# namespaces) and put the packed program at $work/vistarune.

stop_all() { # each daemon left its own pid
    for f in "$work"/*.pid; do [[ -s $f ]] && kill "$(cat "$f")" 2>/dev/null || true; done
    rm -f "$work"/*.pid
    sleep 0.3
}
bg() { # NAME HOST CMD...: in the background, the program's pid in NAME.pid
    local n=$1 h=$2
    shift 2
    N "$h" sh -c 'echo $$ >"$0"; exec "$@"' "$work/$n.pid" "$@" </dev/null >"$work/$n.log" 2>&1 &
}
vr() { # HOST FOLDER WORDS...
    local h=$1 f=$2
    shift 2
    N "$h" env VISTARUNE_DIR="$work/$f" HOME="$work/$f" "$work/vistarune" "$@"
}
# Seconds from the start to the last "Received " or "Sent " line of a
# transfer: the command then waits for more before its closing line.
to_last_line() {
    local t0 last=0 l
    t0=$(date +%s%N)
    while IFS= read -r l; do
        case $l in "Received "* | "Sent "*) last=$(date +%s%N) ;; esac
    done < <("$@")
    awk -v d=$((last - t0)) 'BEGIN { print d / 1e9 }'
}
timed() { local t0 t1; t0=$(date +%s%N); "$@" >/dev/null; t1=$(date +%s%N); awk -v d=$((t1 - t0)) 'BEGIN { print d / 1e9 }'; }
