# Sourced by the bed scripts that run host and viewer pairs: packs the
# program into $work, brings the bed up as $prefix (exit 77 where there are
# no namespaces: a skip) and removes it at exit, and gives `bed`, `vr`,
# `vr_bg` and `ms`. The caller sets root, velth, prefix, work and
# vr_timeout (the seconds one command may take).
netbed=$root/tests/netbed/netbed.sh
pids=
cleanup() {
    for f in "$work"/*.pid; do [ -s "$f" ] && kill "$(cat "$f")" 2>/dev/null; done
    for p in $pids; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
    NETBED_PREFIX=$prefix "$netbed" down "$prefix"
    rm -rf "$work"
}
"$root/apps/vistarune/pack.sh" "$work/vistarune" "$velth" >/dev/null || exit 2
NETBED_PREFIX=$prefix "$netbed" up "$prefix" >/dev/null || exit $?
trap cleanup EXIT
trap 'exit 1' INT TERM
bed() { NETBED_PREFIX=$prefix "$netbed" "$@"; }
vr() { # HOST FOLDER WORDS...
    h=$1 f=$2
    shift 2
    (cd "$work" && bed exec "$h" env VISTARUNE_DIR="$work/$f" HOME="$work/$f" timeout "$vr_timeout" "$work/vistarune" "$@")
}
vr_bg() { # NAME HOST FOLDER WORDS...: in the background, its pid in NAME.pid
    n=$1 h=$2 f=$3
    shift 3
    rm -f "$work/$n.pid"
    (cd "$work" && bed exec "$h" env VISTARUNE_DIR="$work/$f" HOME="$work/$f" \
        sh -c 'echo $$ >"$0"; exec "$@"' "$work/$n.pid" "$work/vistarune" "$@") &
    pids="$pids $!"
}
ms() { echo $(($(date +%s%N) / 1000000)); }
