# Sourced by the session benchmarks' scripts: bed_sshd WORK writes a host
# key, a client key trusted for root and an sshd_config in WORK for an SSH
# server in hosta (10.1.0.2, and loopback) and sets ssh_opts for clients
# that use that key.
bed_sshd() {
    local work=$1
    mkdir -p /run/sshd
    ssh-keygen -q -t ed25519 -N '' -f "$work/host_key"
    ssh-keygen -q -t ed25519 -N '' -f "$work/client_key"
    cp "$work/client_key.pub" "$work/authorized_keys"
    cat >"$work/sshd_config" <<CONF
Port 22
ListenAddress 127.0.0.1
ListenAddress 10.1.0.2
HostKey $work/host_key
PidFile $work/sshd.pid
AuthorizedKeysFile $work/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
Subsystem sftp internal-sftp
CONF
    ssh_opts=(-F /dev/null -i "$work/client_key" -o IdentitiesOnly=yes -o BatchMode=yes -o StrictHostKeyChecking=no
              -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR)
}
