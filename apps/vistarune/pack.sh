#!/bin/sh
# Packs vistarune onto the executable: pack.sh OUT [VELTH] [relay.conf] [owner.conf]
# A relay.conf or owner.conf given is packed under its own name, so the
# copy knows its relay, or its owner, from its first start.
set -eu
out=${1:?usage: pack.sh OUT [VELTH] [relay.conf] [owner.conf]}
here=$(cd "$(dirname "$0")" && pwd)
velth=${2:-$here/../../build/release/velth}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The icon goes beside the scripts: the windows draw it and the Linux menu
# entry uses it.
cp "$here/icon.svg" "$work/icon.svg"
includes="--include icon.svg"
for conf in "${3:-}" "${4:-}"; do
    [ -n "$conf" ] || continue
    cp "$conf" "$work/$(basename "$conf")"
    includes="$includes --include $(basename "$conf")"
done
case $out in /*) ;; *) out=$PWD/$out ;; esac
case $velth in /*) ;; */*) velth=$PWD/$velth ;; esac
cd "$work"
# A windowed program: on Windows it opens no console window of its own.
# shellcheck disable=SC2086
"$velth" build "$here/main.vl" -o "$out" $includes --window
