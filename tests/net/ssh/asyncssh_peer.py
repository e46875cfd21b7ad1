# A second SSH server for the client's tests, written on another code base
# than sshd: asyncssh on 127.0.0.1 with a fresh Ed25519 host key. It writes
# its port and host key fingerprint to the port file, and ends when its
# standard input closes.
#   asyncssh_peer.py PORT_FILE AUTHORIZED_KEYS
import asyncio
import os
import sys

import asyncssh


async def handle(process):
    command = process.command or ""
    if command == "cat":
        data = await process.stdin.read()
        process.stdout.write(data)
        process.exit(0)
    else:
        process.stdout.write(("out:" + command + "\n").encode())
        process.stderr.write(b"err\n")
        process.exit(7)


async def main():
    port_file, authorized = sys.argv[1], sys.argv[2]
    key = asyncssh.generate_private_key("ssh-ed25519")
    server = await asyncssh.listen("127.0.0.1", 0, server_host_keys=[key], authorized_client_keys=authorized,
                                   process_factory=handle, encoding=None)
    port = server.sockets[0].getsockname()[1]
    fingerprint = key.convert_to_public().get_fingerprint("sha256")
    with open(port_file + ".tmp", "w") as f:
        f.write(f"{port} {fingerprint}")
    os.rename(port_file + ".tmp", port_file)
    loop = asyncio.get_running_loop()
    ended = asyncio.Event()
    loop.add_reader(sys.stdin.fileno(), lambda: ended.set() if not os.read(sys.stdin.fileno(), 1024) else None)
    await ended.wait()
    server.close()


if __name__ == "__main__":
    asyncio.run(main())
