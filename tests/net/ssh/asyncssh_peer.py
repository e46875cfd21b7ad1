# A second SSH server for the client's tests, written on another code base
# than sshd: asyncssh on 127.0.0.1 with a fresh Ed25519 host key. It writes
# its port and host key fingerprint to the port file, and ends when its
# standard input closes.
#   asyncssh_peer.py PORT_FILE AUTHORIZED_KEYS
#
# The user name picks how the session channel is opened:
#   pktN   the channel announces a maximum packet of N bytes
#   win0   the channel opens with a window of 0, widened to 4096 bytes once
#          the command has started
#   other  a window of 2 MiB and a maximum packet of 32768
# and three more are slow to answer: "noopen" never answers a channel open,
# "noexec" never the exec request, "slow" answers each of them 2.5 s late;
# from the sign-in on they send a keepalive request every second, or, with
# "-ignore" after the name, an IGNORE message every half second. "noauth"
# never answers the first sign-in request, silent, or with "-ignore" sending
# an IGNORE message every half second from that request on. Forwarded TCP
# channels are taken (the server connects to the target itself).
# Commands:
#   cat          echoes standard input; at its end writes to standard error
#                "chunks N largest M" about the data packets that came in
#   keepalive N  sends N keepalive@openssh.com requests wanting a reply, one
#                after the other, writing "tick" between them; then prints
#                how many were answered with a failure and exits 0
#   anything     prints "out:" + command, "err" on standard error, exits 7
import asyncio
import os
import sys

import asyncssh

MSG_IGNORE = 2
MSG_CHANNEL_OPEN = 90
MSG_CHANNEL_WINDOW_ADJUST = 93
LATE = 2.5
MSG_REQUEST_FAILURE = 82
WIDENED_WINDOW = 4096


class Session(asyncssh.SSHServerSession):
    def __init__(self, conn, user):
        self.conn, self.user = conn, user
        self.chan = None
        self.command = ""
        self.chunks = 0
        self.largest = 0

    def connection_made(self, chan):
        self.chan = chan

    def exec_requested(self, command):
        self.command = command
        # None leaves the request unanswered, for now or for good.
        if self.user.startswith("slow"):
            asyncio.get_running_loop().call_later(LATE, self.chan._report_response, True)
            return None
        return None if self.user.startswith("noexec") else True

    def session_started(self):
        if self.user == "win0":
            asyncio.get_running_loop().call_later(0.1, self.widen)
        if self.command.startswith("keepalive "):
            asyncio.ensure_future(self.keepalive(int(self.command.split()[1])))
        elif self.command != "cat":
            self.chan.write(("out:" + self.command + "\n").encode())
            self.chan.write_stderr(b"err\n")
            self.chan.exit(7)

    def widen(self):
        chan = self.chan
        chan._init_recv_window = chan._recv_window = WIDENED_WINDOW
        chan.send_packet(MSG_CHANNEL_WINDOW_ADJUST, asyncssh.packet.UInt32(WIDENED_WINDOW))

    async def keepalive(self, count):
        failed = 0
        for _ in range(count):
            kind, _ = await self.conn._make_global_request(b"keepalive@openssh.com")
            failed += kind == MSG_REQUEST_FAILURE
            self.chan.write(b"tick\n")
        self.chan.write(f"answered {failed}\n".encode())
        self.chan.exit(0)

    def data_received(self, data, datatype):
        self.chunks += 1
        self.largest = max(self.largest, len(data))
        if self.command == "cat":
            self.chan.write(data)

    def eof_received(self):
        if self.command != "cat":
            return True
        self.chan.write_stderr(f"chunks {self.chunks} largest {self.largest}\n".encode())
        self.chan.exit(0)
        return True


class Server(asyncssh.SSHServer):
    def connection_made(self, conn):
        self.conn = conn
        self.user = ""
        self.closed = False
        self.gone = asyncio.Event()

    def connection_lost(self, exc):
        self.closed = True
        self.gone.set()

    async def begin_auth(self, username):
        self.user = username
        if username.startswith("noauth"):
            # The request waits here, unanswered, until the client leaves.
            if username.endswith("-ignore"):
                asyncio.ensure_future(self.chatter(True))
            await self.gone.wait()
        return True

    def auth_completed(self):
        # Opens go nowhere or wait: the handler table of this connection alone.
        handlers = dict(self.conn._packet_handlers)
        if self.user.startswith("noopen"):
            handlers[MSG_CHANNEL_OPEN] = lambda *args: None
        elif self.user.startswith("slow"):
            opened = handlers[MSG_CHANNEL_OPEN]
            handlers[MSG_CHANNEL_OPEN] = lambda *args: asyncio.get_running_loop().call_later(LATE, opened, *args)
        self.conn._packet_handlers = handlers
        if self.user.startswith(("noopen", "noexec", "slow")):
            asyncio.ensure_future(self.chatter(self.user.endswith("-ignore")))

    async def chatter(self, ignore):
        while not self.closed:
            if ignore:
                self.conn.send_packet(MSG_IGNORE, asyncssh.packet.String(b""))
                await asyncio.sleep(0.5)
            else:
                await self.conn._make_global_request(b"keepalive@openssh.com")
                await asyncio.sleep(1)

    def connection_requested(self, dest_host, dest_port, orig_host, orig_port):
        return True

    def session_requested(self):
        chan = self.conn.create_server_channel(encoding=None)
        if self.user.startswith("pkt"):
            chan._recv_pktsize = int(self.user[3:])
        elif self.user == "win0":
            chan._init_recv_window = chan._recv_window = 0
        return chan, Session(self.conn, self.user)


async def main():
    port_file, authorized = sys.argv[1], sys.argv[2]
    key = asyncssh.generate_private_key("ssh-ed25519")
    server = await asyncssh.listen("127.0.0.1", 0, server_host_keys=[key], authorized_client_keys=authorized,
                                   server_factory=Server, line_editor=False)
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
