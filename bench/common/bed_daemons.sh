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
# The relay, sshd and a host reachable through the relay, a viewer set up
# for it; the host's number in $number. The caller has written $work/k,
# $work/p and $work/sshd_config and set velth.
start_relay_and_host() {
    bg relay relay "$work/vistarune" relay key=@"$work/k"
    bg sshd hosta /usr/sbin/sshd -D -e -f "$work/sshd_config"
    vr hosta host set relay=192.0.2.10 key=@"$work/k" password=@"$work/p" >/dev/null
    vr viewb view set relay=192.0.2.10 key=@"$work/k" >/dev/null
    number=$(VISTARUNE_DIR=$work/host "$velth" eval 'print(replace(remote_settings().number, " ", ""))')
    bg host hosta env VISTARUNE_DIR="$work/host" HOME="$work/host" "$work/vistarune" host
    for _ in $(seq 300); do grep -q '  reachable$' "$work/host.log" && break; sleep 0.1; done
}
