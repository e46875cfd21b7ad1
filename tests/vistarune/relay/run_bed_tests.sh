#!/bin/sh
# Runs the relay tests that need a network: brings up the network bed (its
# own namespaces, prefix rl unless NETBED_PREFIX says otherwise), runs the
# bed tests inside hosta and the path tests inside viewb, and takes the bed
# down again.
#   run_bed_tests.sh [TEST_EXECUTABLE [GTEST_FILTER [HOST]]]
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
bin=${1:-$root/build/release/tests/tests_vistarune_relay}
prefix=${NETBED_PREFIX:-rl}
netbed=${NETBED:-}
for candidate in "$root/tests/netbed/netbed.sh"; do
    [ -z "$netbed" ] && [ -x "$candidate" ] && netbed=$candidate
done
[ -n "$netbed" ] || { echo "netbed.sh not found (set NETBED)" >&2; exit 2; }

NETBED_PREFIX=$prefix "$netbed" up "$prefix" >/dev/null || exit $?  # 77: no namespaces here, a skip
trap 'NETBED_PREFIX=$prefix "$netbed" down "$prefix"' EXIT INT TERM
run() { # host filter
    NETBED_PREFIX=$prefix "$netbed" exec "$1" env VELTH_NETBED="$prefix" VELTH_NETBED_SCRIPT="$netbed" \
        "$bin" --gtest_filter="$2"
}
if [ $# -ge 2 ]; then
    run "${3:-hosta}" "$2"
else
    run hosta 'RelayBed.*:RelayMemberBed.*' && run viewb 'RelayPathBed.*'
fi
