#!/usr/bin/env bash
# Runs the service steps of the Windows build under Wine in a throwaway
# prefix whose netsh is a stub that records its command line, with a stub
# host that records its starts, and checks the service manager's side with
# sc. Usage: wine_service.sh [build/windows]
set -euo pipefail
BUILD=$(realpath "${1:-build/windows}")
WINE=${WINE:-/usr/lib/wine/wine64}
WINESERVER=${WINESERVER:-/usr/lib/wine/wineserver}
CC=${CC_MINGW:-x86_64-w64-mingw32-gcc}
TEST_EXE=$BUILD/tests/tests_vistarune_service.exe
for tool in "$WINE" "$CC"; do
    if ! command -v "$tool" >/dev/null; then echo "wine service: skipped, $tool is missing"; exit 0; fi
done
[[ -e $TEST_EXE ]] || { echo "wine service: skipped, $TEST_EXE is not built"; exit 0; }
here=$(dirname "$(realpath "$0")")
tmp=$(mktemp -d)
export WINEDEBUG=-all WINEPREFIX=$tmp/prefix WINEDLLOVERRIDES="netsh.exe=n"
cleanup() {
    "$WINESERVER" -k 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT
fail=0
say() { echo "wine service: $*"; }
bad() { say "$*"; fail=1; }

"$(dirname "$(realpath "$0")")/../../../tools/wine-boot" "$WINE" "$WINESERVER"
# A fresh prefix's service manager is still starting its own services for a
# few seconds, and refuses starts meanwhile (database locked).
"$WINESERVER" -p 2>/dev/null || true
"$WINE" sc query >/dev/null 2>&1 || true
sleep 5
stub=$WINEPREFIX/drive_c/stub
mkdir -p "$stub"
"$CC" -O2 -municode -o "$stub/host.exe" "$here/stubs/host.c"
"$CC" -O2 -o "$stub/exit3.exe" "$here/stubs/exit3.c"
"$CC" -O2 -municode -o "$WINEPREFIX/drive_c/windows/system32/netsh.exe" "$here/stubs/netsh.c"
export VISTARUNE_WINE_SERVICE=1

step() {  # runs one gtest step, prints its failures
    local name=$1
    if timeout 120 "$WINE" "$TEST_EXE" --gtest_filter="WineService.$name" >"$tmp/log" 2>&1; then
        say "$name passed"
    else
        bad "$name FAILED"; tr -d '\r' <"$tmp/log" | grep -av '^\[ RUN\|^\[       OK' | tail -30
    fi
}
state() { "$WINE" sc query "$1" 2>/dev/null | tr -d '\r' | awk '/STATE/ {print $4}'; }

"$WINE" sc create OvexRemote binpath= 'C:\stub\exit3.exe' >/dev/null 2>&1 || bad "sc create OvexRemote failed"
step ByHandAndBadProgramPaths
step InstallAddsStartsAndLetsUdpIn
[[ -z "$(state OvexRemote)" ]] && say "the older OvexRemote service was removed first" || bad "OvexRemote is still there: $(state OvexRemote)"
[[ "$(state Vistarune)" == RUNNING ]] && say "sc query Vistarune shows RUNNING" || bad "sc query Vistarune shows '$(state Vistarune)'"
say "the host saw: $(tr -d '\r' <"$stub/host.log" 2>/dev/null | head -1)"
policy=$("$WINE" reg query 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Policies\System' /v SoftwareSASGeneration 2>/dev/null | tr -d '\r' | awk '/SoftwareSASGeneration/ {print $3}')
[[ $(( ${policy:-0} & 1 )) == 1 ]] && say "the running service turned on the Ctrl+Alt+Del policy ($policy)" || bad "the Ctrl+Alt+Del policy reads '$policy'"
step InstallAgainChangesAndRestarts
step ArgumentsReachTheHostWhole

# Stopped by the service manager, within the stop hint, with the host gone.
t0=$(date +%s%N)
"$WINE" sc stop Vistarune >/dev/null 2>&1 || true
for _ in $(seq 100); do [[ "$(state Vistarune)" == STOPPED ]] && break; sleep 0.1; done
ms=$(( ($(date +%s%N) - t0) / 1000000 ))
[[ "$(state Vistarune)" == STOPPED ]] && say "sc stop: STOPPED after $ms ms" || bad "sc stop: '$(state Vistarune)' after $ms ms"
sleep 0.5
ours_running() {  # host processes of this prefix only: the machine is shared
    local p
    for p in $(pgrep -f 'stub.host\.exe' || true); do
        tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" && return 0
    done
    return 1
}
if ours_running; then bad "the host still runs after the stop"; else say "the host is gone after the stop"; fi
[[ "$(tr -d '\r' <"$stub/serve.log" 2>/dev/null)" == ok ]] && say "run_service returned ok once stopped" || bad "run_service gave '$(cat "$stub/serve.log" 2>/dev/null)'"
rm -f "$stub/serve.log"

# Started again by sc start: running, and a new host.
touch "$stub/host.log"
before=$(grep -c '^start' "$stub/host.log" || true)
"$WINE" sc start Vistarune >/dev/null 2>&1 || true
for _ in $(seq 100); do [[ $(grep -c '^start' "$stub/host.log" || true) -gt $before ]] && break; sleep 0.1; done
[[ "$(state Vistarune)" == RUNNING && $(grep -c '^start' "$stub/host.log") -gt $before ]] \
    && say "sc start: RUNNING with a new host" || bad "sc start: '$(state Vistarune)', host starts $(grep -c '^start' "$stub/host.log")"

# A host that ends is started again after the first back-off.
host_pid=""
for p in $(pgrep -f 'stub.host\.exe' || true); do
    tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" && host_pid=$p
done
if [[ -n $host_pid ]]; then
    say "a host of this prefix shows as running before the removal"
    before=$(grep -c '^start' "$stub/host.log" || true)
    t0=$(date +%s%N)
    kill "$host_pid"
    # The back-off is short; starting a Windows process on a loaded machine
    # is not, so the wait is generous and the time taken is printed.
    for _ in $(seq 400); do [[ $(grep -c '^start' "$stub/host.log" || true) -gt $before ]] && break; sleep 0.05; done
    ms=$(( ($(date +%s%N) - t0) / 1000000 ))
    [[ $(grep -c '^start' "$stub/host.log") -gt $before ]] && say "an ended host was started again after $ms ms" || bad "no new host $ms ms after the old one ended"
else
    bad "no host of this prefix found running"
fi
step RemoveTellsWhatWent
step RefusedRuleAndProgramThatIsNoServiceLeaveNothing
exit $fail
