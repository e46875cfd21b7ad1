#!/bin/sh
# Runs the host and viewer tests that need a network: brings up the network
# bed (prefix hv unless NETBED_PREFIX says otherwise), runs the bed tests
# inside viewb (they start the relay and the host in their own hosts), and
# takes the bed down again.
#   run_bed_tests.sh [TEST_EXECUTABLE [GTEST_FILTER]]
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
bin=${1:-$root/build/release/tests/tests_vistarune_host}
filter=${2:-}
prefix=${NETBED_PREFIX:-hv}
netbed=${NETBED:-}
for candidate in "$root/tests/netbed/netbed.sh"; do
    [ -z "$netbed" ] && [ -x "$candidate" ] && netbed=$candidate
done
[ -n "$netbed" ] || { echo "netbed.sh not found (set NETBED)" >&2; exit 2; }

NETBED_PREFIX=$prefix "$netbed" up "$prefix" >/dev/null || exit $?  # 77: no namespaces here, a skip
trap 'NETBED_PREFIX=$prefix "$netbed" down "$prefix"' EXIT INT TERM
run() { # filter [VAR=VALUE]
    NETBED_PREFIX=$prefix "$netbed" exec viewb env VELTH_NETBED="$prefix" VELTH_NETBED_SCRIPT="$netbed" ${2:-} \
        "$bin" --gtest_filter="$1"
}
if [ -n "$filter" ]; then
    run "$filter"
else
    # The statistics test reads its switch at the start of its own process.
    run 'HostViewBed.By*' && run 'HostViewBed.Stat*' VISTARUNE_STATS=1 && run 'HostLinkBed.*' && run 'HostDeskBed.*'
fi
