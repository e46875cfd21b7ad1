#!/bin/sh
# One command in a fresh process, the whole road of a connection: velth
# running ssh_exec("box", "true") beside `ssh box true`, with the same
# 300-line ssh_config, 2000-line known_hosts (half of it hashed), an agent
# holding 3 keys and one sshd on 127.0.0.1. Runs alternate, 20 of each; the
# figures are mean wall times and ours / ssh.
# Usage: bench/ssh/route.sh [VELTH] [RUNS]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
velth=${1:-${VELTH:-$here/../../build/bench/velth}}
runs=${2:-20}
[ -x "$velth" ] || { echo "velth not built at $velth"; exit 1; }
velth=$(cd "$(dirname "$velth")" && pwd)/$(basename "$velth")
work=$(mktemp -d)
server=""
agent=""
cleanup() {
    [ -n "$server" ] && kill "$server" 2>/dev/null
    [ -n "$agent" ] && kill "$agent" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
mkdir -p home/.ssh pd/ssh
: > pd/ssh/ssh_config
for k in "ed25519" "ecdsa -b 256" "rsa -b 3072"; do
    name=$(echo "$k" | cut -d' ' -f1)
    ssh-keygen -q -N '' -C "agent_$name" -t $k -f "key_$name" >/dev/null
done
cp key_ed25519.pub authorized_keys
. "$here/../common/loopback_sshd.sh"
loopback_sshd "$work"
eval "$(ssh-agent -s -a "$work/agent.sock")" >/dev/null
agent=$SSH_AGENT_PID
for name in ed25519 ecdsa rsa; do ssh-add -q "key_$name"; done
[ "$(ssh-add -l | wc -l)" = 3 ] || { echo "the agent does not hold 3 keys"; exit 1; }

python3 - "$work" "$port" <<'PY'
import base64, hashlib, hmac, os, random, struct, sys
work, port = sys.argv[1], int(sys.argv[2])
random.seed(7)
def blob(kind, body):
    s = lambda b: struct.pack('>I', len(b)) + b
    return base64.b64encode(s(kind) + s(body)).decode()
lines = []
for i in range(1999):
    name = f"host{i}.example.net"
    key = blob(b"ssh-ed25519", os.urandom(32))
    if i % 2:
        salt = os.urandom(20)
        mac = hmac.new(salt, name.encode(), hashlib.sha1).digest()
        lines.append(f"|1|{base64.b64encode(salt).decode()}|{base64.b64encode(mac).decode()} ssh-ed25519 {key}")
    else:
        lines.append(f"{name},10.{i // 250}.{i % 250}.1 ssh-ed25519 {key}")
host = open(f"{work}/host.pub").read().split()
lines.append(f"[127.0.0.1]:{port} {host[0]} {host[1]}")
open(f"{work}/home/.ssh/known_hosts", "w").write("\n".join(lines) + "\n")

cfg = ["# Hosts of the benchmark: many aliases, one of them real."]
i = 0
while len(cfg) < 300 - 14:
    cfg += [f"Host h{i} h{i}.example.net", f"  HostName 10.20.{i // 250}.{i % 250}", f"  User u{i}", f"  Port {2200 + i}"]
    i += 1
cfg += ["", "Host box", "  HostName 127.0.0.1", f"  Port {port}", "",
        "Host *", "  BatchMode yes", "  StrictHostKeyChecking yes",
        f"  UserKnownHostsFile {work}/home/.ssh/known_hosts",
        f"  GlobalKnownHostsFile {work}/pd/ssh/ssh_known_hosts",
        f"  IdentityFile {work}/home/.ssh/id_none", "  ServerAliveInterval 30",
        "  SendEnv LANG LC_*"]
cfg = cfg[:300]
assert len(cfg) == 300, len(cfg)
open(f"{work}/home/.ssh/config", "w").write("\n".join(cfg) + "\n")
PY
for i in $(seq 100); do grep -q "Server listening" sshd.log 2>/dev/null && break; sleep 0.1; done

cat > run.vl <<'VL'
let r = ssh_exec("box", "true")
print(r.code)
VL
python3 - "$work" "$velth" "$runs" <<'PY'
import os, subprocess, sys, time
work, velth, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
env = dict(os.environ, HOME=f"{work}/home", PROGRAMDATA=f"{work}/pd")
ours_cmd = [velth, f"{work}/run.vl"]
ssh_cmd = ["ssh", "-F", f"{work}/home/.ssh/config", "box", "true"]
def once(cmd, want):
    t = time.perf_counter()
    p = subprocess.run(cmd, env=env, capture_output=True, text=True, stdin=subprocess.DEVNULL)
    t = time.perf_counter() - t
    if p.returncode != 0 or p.stdout != want:
        sys.exit(f"{cmd[0]} failed ({p.returncode}): {p.stdout}{p.stderr}")
    return t
once(ours_cmd, "0\n"); once(ssh_cmd, "")  # warm the file cache
ours, theirs = [], []
for _ in range(runs):
    ours.append(once(ours_cmd, "0\n"))
    theirs.append(once(ssh_cmd, ""))
mo, mt = sum(ours) / runs, sum(theirs) / runs
print(f"fresh process, ssh_exec(\"box\", \"true\") vs ssh box true, {runs} runs each, "
      "300-line ssh_config, 2000-line known_hosts, 3-key agent")
print(f"ours mean {mo * 1000:.1f} ms (min {min(ours) * 1000:.1f}), "
      f"ssh mean {mt * 1000:.1f} ms (min {min(theirs) * 1000:.1f}), ratio {mo / mt:.2f} (goal <= 1.2)")
PY
