#!/bin/sh
# copy_file("ssh://box/<file>", <local>) beside `scp box:<file> <local>`
# against one sshd on 127.0.0.1, both under GNU time in the same run:
# paired CPU time (user+sys, best of RUNS), wall time and peak memory (max
# resident set) of each side, with the machine's load.
# Usage: bench/ssh/copy.sh [VELTH] [MIB] [RUNS]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
velth=${1:-${VELTH:-$here/../../build/bench/velth}}
mib=${2:-256}
runs=${3:-5}
[ -x "$velth" ] || { echo "velth not built at $velth"; exit 1; }
[ -x /usr/bin/time ] || { echo "needs GNU time at /usr/bin/time"; exit 1; }
velth=$(cd "$(dirname "$velth")" && pwd)/$(basename "$velth")
work=$(mktemp -d)
server=""
cleanup() { [ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
cd "$work"
mkdir -p home/.ssh pd/ssh
: > pd/ssh/ssh_config
ssh-keygen -q -N '' -t ed25519 -f home/.ssh/id_ed25519 >/dev/null
cp home/.ssh/id_ed25519.pub authorized_keys
head -c $((mib * 1048576)) /dev/urandom > big
. "$here/../common/loopback_sshd.sh"
loopback_sshd "$work" sftp
echo "[127.0.0.1]:$port $(cut -d' ' -f1,2 host.pub)" > home/.ssh/known_hosts
cat > home/.ssh/config <<CONF
Host box
  HostName 127.0.0.1
  Port $port
  BatchMode yes
  StrictHostKeyChecking yes
  UserKnownHostsFile $work/home/.ssh/known_hosts
  GlobalKnownHostsFile $work/pd/ssh/ssh_known_hosts
  IdentityFile $work/home/.ssh/id_ed25519
  Ciphers chacha20-poly1305@openssh.com
CONF
cat > copy.vl <<VL
copy_file("ssh://box$work/big", "$work/ours.out")
VL
python3 - "$work" "$velth" "$runs" "$mib" <<'PY'
import filecmp, os, subprocess, sys
work, velth, runs, mib = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
env = dict(os.environ, HOME=f"{work}/home", PROGRAMDATA=f"{work}/pd")
env.pop("SSH_AUTH_SOCK", None)
ours_cmd = [velth, f"{work}/copy.vl"]
scp_cmd = ["scp", "-q", "-F", f"{work}/home/.ssh/config", f"box:{work}/big", f"{work}/scp.out"]
def once(cmd, out):
    if os.path.exists(out): os.remove(out)
    p = subprocess.run(["/usr/bin/time", "-f", "%U %S %e %M", "-o", f"{work}/time.txt"] + cmd,
                       env=env, capture_output=True, text=True, stdin=subprocess.DEVNULL)
    if p.returncode != 0: sys.exit(f"{cmd[0]} failed ({p.returncode}): {p.stdout}{p.stderr}")
    if not filecmp.cmp(f"{work}/big", out, shallow=False): sys.exit(f"{cmd[0]}: the copy differs")
    u, s, e, m = open(f"{work}/time.txt").read().split()
    return float(u) + float(s), float(e), int(m) / 1024
ours, theirs = [], []
for _ in range(runs):
    ours.append(once(ours_cmd, f"{work}/ours.out"))
    theirs.append(once(scp_cmd, f"{work}/scp.out"))
co, ct = min(o[0] for o in ours), min(t[0] for t in theirs)
wo, wt = min(o[1] for o in ours), min(t[1] for t in theirs)
mo, mt = max(o[2] for o in ours), max(t[2] for t in theirs)
load = open("/proc/loadavg").read().split()[0]
print(f"copy of {mib} MiB from ssh:// beside scp, {runs} runs each, load {load}")
print(f"cpu (user+sys, best) ours {co:.2f} s scp {ct:.2f} s ratio {co / ct:.2f} (goal <= 1.2)")
print(f"wall (best) ours {wo:.2f} s scp {wt:.2f} s ratio {wo / wt:.2f}")
print(f"peak memory (max RSS) ours {mo:.1f} MiB scp {mt:.1f} MiB")
PY
