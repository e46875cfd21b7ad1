# Sourced by the SSH benchmarks (POSIX sh): loopback_sshd WORK [sftp] starts
# one sshd on a free port of 127.0.0.1 with a fresh host key (WORK/host,
# WORK/host.pub), taking the keys in WORK/authorized_keys, which the caller
# wrote; sets port and server (its pid), and waits until it listens.
loopback_sshd() {
    ssh-keygen -q -N '' -t ed25519 -f "$1/host" >/dev/null
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
    cat > "$1/sshd_config" <<CONF
ListenAddress 127.0.0.1
Port $port
HostKey $1/host
PidFile none
UsePAM no
StrictModes no
PasswordAuthentication no
KbdInteractiveAuthentication no
AuthorizedKeysFile $1/authorized_keys
CONF
    if [ "${2:-}" = sftp ]; then echo "Subsystem sftp internal-sftp" >> "$1/sshd_config"; fi
    # Run as root, sshd wants its privilege-separation folder, which a machine
    # without the ssh service (a container) lacks.
    if [ "$(id -u)" = 0 ]; then mkdir -p /run/sshd; fi
    /usr/sbin/sshd -D -e -f "$1/sshd_config" 2>"$1/sshd.log" </dev/null &
    server=$!
    for i in $(seq 300); do grep -q "Server listening" "$1/sshd.log" 2>/dev/null && break; sleep 0.1; done
    grep -q "Server listening" "$1/sshd.log" || { echo "sshd did not start:"; cat "$1/sshd.log"; exit 1; }
}
