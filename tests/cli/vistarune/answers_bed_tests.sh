#!/bin/sh
# The answers a user of vistarune's command line waits on, as one table of
# cases across the network bed: a view-only machine (the packed host in
# hosta) refusing files at once, screenshots of a still two-monitor machine
# (the in-memory host of screen_host_test.cpp, also in hosta), a get and a
# send killed while their file moves and then run again, a path held to
# direct that cannot form, a finished file sent again, and the service
# words of a system without a service manager.
#   answers_bed_tests.sh [VELTH [TESTS_VISTARUNE_WINDOWS]]
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
velth=${1:-$root/build/release/velth}
helper=${2:-$root/build/release/tests/tests_vistarune_windows}
case $velth in /*) ;; *) velth=$PWD/$velth ;; esac
case $helper in /*) ;; *) helper=$PWD/$helper ;; esac
[ -x "$helper" ] || { echo "the two-monitor host $helper is missing" >&2; exit 2; }
prefix=${NETBED_PREFIX:-ra}
netbed=$root/tests/netbed/netbed.sh

work=$(mktemp -d /tmp/vr-answers-XXXXXX)
key=answers-bed-relay-key-01234
password=answers-bed-password-5
pids=
cleanup() {
    touch "$work/two/stop"
    for f in "$work"/*.pid; do [ -s "$f" ] && kill "$(cat "$f")" 2>/dev/null; done
    for p in $pids; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
    NETBED_PREFIX=$prefix "$netbed" down "$prefix"
    rm -rf "$work"
}
"$root/apps/vistarune/pack.sh" "$work/vistarune" "$velth" >/dev/null || exit 2
NETBED_PREFIX=$prefix "$netbed" up "$prefix" >/dev/null || exit $?  # 77: no namespaces here, a skip
trap cleanup EXIT
trap 'exit 1' INT TERM
vr() { # HOST FOLDER WORDS...: vistarune in HOST with its own settings folder and home
    h=$1 f=$2
    shift 2
    (cd "$work" && NETBED_PREFIX=$prefix "$netbed" exec "$h" env VISTARUNE_DIR="$work/$f" HOME="$work/$f" \
        XDG_CONFIG_HOME="$work/$f/config" "$work/vistarune" "$@")
}
vr_bg() { # NAME HOST FOLDER WORDS...: vr in the background, its pid in NAME.pid
    n=$1 h=$2 f=$3
    shift 3
    rm -f "$work/$n.pid"
    (cd "$work" && NETBED_PREFIX=$prefix "$netbed" exec "$h" env VISTARUNE_DIR="$work/$f" HOME="$work/$f" \
        sh -c 'echo $$ >"$0"; exec "$@"' "$work/$n.pid" "$work/vistarune" "$@") &
    pids="$pids $!"
}
wait_for() { # TEST...: up to 30 s for the test to hold
    i=0
    until "$@" || [ $i -ge 600 ]; do sleep 0.05; i=$((i + 1)); done
    "$@"
}
number_of() { VISTARUNE_DIR=$work/$1 "$velth" eval 'print(replace(remote_settings().number, " ", ""))'; }

mkdir -p "$work/vo" "$work/two" "$work/view" "$work/got" "$work/inbox"
echo "a small file" >"$work/small.txt"
head -c 24000000 /dev/urandom >"$work/big.bin"
for f in vo two view; do
    VISTARUNE_DIR=$work/$f "$velth" eval \
        "remote_set({\"relay\": \"192.0.2.10\", \"relay_key\": \"$key\", \"password\": \"$password\"})" >/dev/null
done
vr hosta vo set view-only=yes name=watched >/dev/null
printf '%s\n' "$key" >"$work/k"
vr_bg relay relay view relay key=@"$work/k" >"$work/relay.out" 2>&1
vr_bg host hosta vo host >"$work/host.out" 2>&1
(NETBED_PREFIX=$prefix "$netbed" exec hosta env VELTH_SCREEN_HOST="$work/two 600" HOME="$work/two" \
    sh -c 'echo $$ >"$0"; exec "$@"' "$work/two.pid" "$helper" --gtest_filter=ScreenBedHelper.ServeHost \
    >"$work/two.out" 2>&1) &
pids="$pids $!"
wait_for grep -q '  reachable$' "$work/host.out" || { echo "FAIL: the view-only host did not register"; exit 1; }
wait_for grep -q registered "$work/two.out" || { echo "FAIL: the two-monitor host did not register"; exit 1; }
vo=$(number_of vo)
two=$(number_of two)

fail=0
table=$work/table
ms() { echo $(($(date +%s%N) / 1000000)); }
# case WHAT SECONDS WANTED-EXIT WANTED-LINE(glob) WORDS...: one row of the
# table; the command in viewb must print exactly one line matching the glob
# and exit as wanted within SECONDS.
case_row() {
    what=$1 most=$2 want_rc=$3 want=$4
    shift 4
    t0=$(ms)
    out=$(vr "${on_host:-viewb}" "${on_folder:-view}" "$@" 2>&1)
    rc=$?
    took=$(($(ms) - t0))
    lines=$(printf '%s\n' "$out" | wc -l)
    verdict=ok
    # shellcheck disable=SC2254
    case $out in $want) ;; *) verdict=FAIL ;; esac
    [ "$rc" = "$want_rc" ] && [ "$lines" = 1 ] && [ $took -le $((most * 1000)) ] || verdict=FAIL
    [ $verdict = ok ] || fail=1
    printf '%-4s | %-44s | exit %s | %5d ms (at most %s s) | %s\n' "$verdict" "$what" "$rc" "$took" "$most" \
        "$(printf '%s' "$out" | paste -sd'|')" >>"$table"
}
# killed WHAT PART-FILE WORDS...: runs the words in viewb, kills the viewer
# (SIGKILL: nothing of it may clean up) once PART-FILE is there and growing.
killed() {
    what=$1 part=$2
    shift 2
    vr_bg cut viewb view "$@" >"$work/cut.out" 2>&1
    if wait_for test -s "$part"; then
        kill -9 "$(cat "$work/cut.pid")"
        verdict=ok
    else
        verdict=FAIL
        fail=1
    fi
    printf '%-4s | %-44s | killed with %s bytes in %s\n' "$verdict" "$what" \
        "$(stat -c %s "$part" 2>/dev/null)" "${part#"$work"/}" >>"$table"
}
# whole WHAT FOLDER: FOLDER holds big.bin, equal to the one sent, and nothing else.
whole() {
    verdict=ok
    cmp -s "$work/big.bin" "$2/big.bin" || verdict=FAIL
    [ "$(ls -A "$2")" = big.bin ] || verdict=FAIL
    [ $verdict = ok ] || fail=1
    printf '%-4s | %-44s | %s\n' "$verdict" "$1" "$(ls -A "$2" | paste -sd' ')" >>"$table"
}

case_row "send to a view-only machine" 5 1 "watched is view-only: * not send it files" \
    send "$vo" "$work/small.txt" to="$work/inbox" code="$password"
case_row "get from a view-only machine" 5 1 "watched is view-only: * not fetch its files" \
    get "$vo" "$work/small.txt" into="$work/got" code="$password"
case_row "ls of a view-only machine" 5 1 "watched is view-only: * not list its folders" \
    ls "$vo" "$work" code="$password"
case_row "shot screen=2 of a one-monitor machine" 5 1 "no picture of screen 2: the machine has 1" \
    shot "$vo" out="$work/vo2.png" screen=2 code="$password"
case_row "shot screen=2 of a still two-monitor machine" 3 0 "*, 1280x800, * -> $work/s2.png" \
    shot "$two" out="$work/s2.png" screen=2 code="$password"
# The line's time is the time the picture took: no more than the command ran.
shot_ms=$(printf '%s' "$out" | sed -n 's/.* KB in \([0-9]*\) ms.*/\1/p')
verdict=ok
[ -n "$shot_ms" ] && [ "$shot_ms" -le "$took" ] || { verdict=FAIL; fail=1; }
printf '%-4s | %-44s | %s ms in a run of %s ms\n' "$verdict" "shot's line says the time it took" "$shot_ms" "$took" \
    >>"$table"
# The second monitor is one colour throughout: a picture of the first one,
# or one not yet exact, shows otherwise.
colours=$(/usr/bin/python3 -c "from PIL import Image; print(sorted(set(Image.open('$work/s2.png').convert('RGB').getdata())))")
verdict=ok
[ "$colours" = "[(48, 80, 112)]" ] || { verdict=FAIL; fail=1; }
printf '%-4s | %-44s | %s\n' "$verdict" "screen=2's picture is the second monitor's" "$colours" >>"$table"
case_row "shot screen=all of a still two-monitor machine" 3 0 "*, 3200x1080, * -> $work/all.png" \
    shot "$two" out="$work/all.png" screen=all code="$password"

# A second host on a folder whose host is running: one line, no traceback.
on_host=hosta on_folder=vo case_row "a second host on a shared folder" 10 1 \
    "this machine is already shared, by another Vistarune or the one the system starts" host

# Held to the direct path while the routers keep the two ends apart: the
# answer says so within the session's own time-out, not "connecting".
NETBED_PREFIX=$prefix "$netbed" block-direct
case_row "shot held to a direct path that cannot form" 30 1 "no picture: The direct path did not form" \
    shot "$two" out="$work/d.png" path=direct code="$password"
case_row "ls held to a direct path that cannot form" 30 1 "not connected: The direct path did not form" \
    ls "$two" "$work" path=direct code="$password"
NETBED_PREFIX=$prefix "$netbed" clear

# Slowed, so that the viewer dies mid-file; then the link is let go again.
NETBED_PREFIX=$prefix "$netbed" exec natb tc qdisc add dev wan root tbf rate 16mbit burst 32kb latency 400ms
mkdir -p "$work/got/cut" "$work/inbox/cut"
killed "get killed while its file comes" "$work/got/cut/big.bin.part" \
    get "$two" "$work/big.bin" into="$work/got/cut" code="$password"
killed "send killed while its file goes" "$work/inbox/cut/big.bin.part" \
    send "$two" "$work/big.bin" to="$work/inbox/cut" code="$password"
NETBED_PREFIX=$prefix "$netbed" exec natb tc qdisc del dev wan root
out=$(vr viewb view get "$two" "$work/big.bin" into="$work/got/cut" code="$password" | tail -1)
[ "$out" = done ] || { echo "FAIL: get again: $out"; fail=1; }
whole "get again: big.bin whole, no .part, no (2)" "$work/got/cut"
out=$(vr viewb view send "$two" "$work/big.bin" to="$work/inbox/cut" code="$password" | tail -1)
[ "$out" = sent ] || { echo "FAIL: send again: $out"; fail=1; }
whole "send again: big.bin whole, no .part, no (2)" "$work/inbox/cut"

# A receiver killed mid-file again and again where the file is already
# there: each retry's .part goes at the next offer, whatever its number, so
# the disk holds one .part at a time and one whole get leaves none.
NETBED_PREFIX=$prefix "$netbed" exec natb tc qdisc add dev wan root tbf rate 16mbit burst 32kb latency 400ms
fresh_part() { [ -n "$(find "$work/got/cut" -name '*.part' -newer "$work/stamp" -size +0 2>/dev/null)" ]; }
counts= verdict=ok
for _ in 1 2 3 4 5 6 7 8; do
    touch "$work/stamp"
    sleep 0.01
    vr_bg cut viewb view get "$two" "$work/big.bin" into="$work/got/cut" code="$password" >"$work/cut.out" 2>&1
    if wait_for fresh_part; then kill -9 "$(cat "$work/cut.pid")"; else verdict=FAIL; fi
    sleep 0.2
    counts="$counts $(find "$work/got/cut" -name '*.part' | wc -l)"
done
NETBED_PREFIX=$prefix "$netbed" exec natb tc qdisc del dev wan root
[ "$counts" = " 1 1 1 1 1 1 1 1" ] || verdict=FAIL
[ $verdict = ok ] || fail=1
printf '%-4s | %-44s | .part files after each:%s\n' "$verdict" "get killed mid-file 8 times, big.bin there" \
    "$counts" >>"$table"
out=$(vr viewb view get "$two" "$work/big.bin" into="$work/got/cut" code="$password" | tail -1)
verdict=ok
cmp -s "$work/big.bin" "$work/got/cut/big (2).bin" && cmp -s "$work/big.bin" "$work/got/cut/big.bin" || verdict=FAIL
[ "$out" = done ] && [ "$(ls -A "$work/got/cut" | paste -sd'|')" = "big (2).bin|big.bin" ] || verdict=FAIL
[ $verdict = ok ] || fail=1
printf '%-4s | %-44s | %s\n' "$verdict" "then one whole get: a whole file, no .part" \
    "$(ls -A "$work/got/cut" | paste -sd'|')" >>"$table"

# A finished file sent or fetched again lands beside the first under a
# numbered name, and the command names the file as it was saved.
mkdir -p "$work/inbox/again" "$work/got/again" "$work/two/Downloads"
again() { # WHAT WANTED-LINE FOLDER-LISTING FOLDER WORDS...: the words run twice; the second run's first line
    what=$1 want=$2 listing=$3 folder=$4
    shift 4
    vr viewb view "$@" >/dev/null
    out=$(vr viewb view "$@" | head -1)
    verdict=ok
    [ "$out" = "$want" ] && [ "$(ls -A "$folder" | paste -sd'|')" = "$listing" ] || { verdict=FAIL; fail=1; }
    printf '%-4s | %-44s | %s | %s\n' "$verdict" "$what" "$out" "$(ls -A "$folder" | paste -sd'|')" >>"$table"
}
again "send again of a finished file" "Sent $work/inbox/again/small (2).txt" "small (2).txt|small.txt" \
    "$work/inbox/again" send "$two" "$work/small.txt" to="$work/inbox/again" code="$password"
again "send again into the machine's Downloads" "Sent $work/two/Downloads/small (2).txt" "small (2).txt|small.txt" \
    "$work/two/Downloads" send "$two" "$work/small.txt" code="$password"
again "get again of a finished file" "Received $work/got/again/small (2).txt" "small (2).txt|small.txt" \
    "$work/got/again" get "$two" "$work/small.txt" into="$work/got/again" code="$password"

# No service manager here: one line each, as the README's table says.
case_row "service on Linux" 5 1 "this is what Windows' service manager runs; install the service instead *" \
    service host dir=system
case_row "remove on Linux, nothing installed" 5 0 "There was no service Vistarune: nothing starts when you sign in." \
    remove

cat "$table"
[ $fail = 0 ] && echo "vistarune's waited-on answers across the bed: ok"
exit $fail
