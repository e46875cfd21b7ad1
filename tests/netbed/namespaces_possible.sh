#!/usr/bin/env bash
# Exits 0 when this machine can make network namespaces for a bed; else says
# why on standard error and exits 77, the bed scripts' "cannot here" status,
# so a test skips rather than fails. Checked before anything is made: in a
# bare chroot (/ no mount point) `ip netns add` would leave a bind mount of
# /run/netns behind.
[[ $(id -u) == 0 ]] || { echo "network namespaces need root" >&2; exit 77; }
command -v ip >/dev/null || { echo "network namespaces need iproute2's ip" >&2; exit 77; }
unshare -n true 2>/dev/null || { echo "this kernel (or container) gives no network namespaces" >&2; exit 77; }
mountpoint -q / || { echo "/ is not a mount point here (a chroot): ip netns cannot mount /run/netns" >&2; exit 77; }
exit 0
