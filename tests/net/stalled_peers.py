"""Loopback peers that stop reading, or read slowly, for the tests of writes
under a time-out.

usage: stalled_peers.py MODE PORTFILE LOGFILE [ARG]

Serves on 127.0.0.1 (a port of the system's choice, written to PORTFILE once
listening) until its standard input ends. Each connection is answered as far
as the protocol needs to get the client writing, and then nothing more is
read: the connection is held open, so the client's writes fill the windows
and wait. Every connection's receive window is kept small. A connection that
is only held is reset after HOLD seconds, so a client whose writes have no
bound fails late instead of hanging.

  deaf          reads nothing at all (an HTTP server that never takes the body)
                deaf, mysql_deaf and smtp_deaf with a number as ARG first
                take that many bytes at full speed, then nothing
  answer_once   reads the head of a connection's first request, answers it
                with a kept-alive 200, and reads nothing after
  refuse_early  reads a request's head, answers 413 at once (the body is
                too large), and reads nothing after
  continue_refuse
                reads a request's head, answers "100 Continue", takes 64 KiB
                of the body, then answers 413 and closes
  answer_early  reads a request's head, answers 200 at once and closes
  continue_count
                reads a request's head, answers "100 Continue", then as
                count (below)
  halves        answers a request's head with 200 and a body without a
                length: "first half;", then ARG seconds later "second
                half", then closes
  continue_trickle, continue_flood
                read a request's head, then answer "100 Continue" over and
                over, every 0.3 s or as fast as they can, and read nothing
  tls_deaf, tls_answer_once, tls_smtp_deaf, tls_refuse_early,
  tls_continue_refuse, tls_answer_early, tls_continue_count
                ARG is a folder holding rsa.crt and rsa.key: a TLS handshake,
                then as the mode without "tls_"
  ws_deaf       answers the websocket upgrade, then reads nothing
  ws_ping_flood answers the upgrade, then sends pings without end and reads
                nothing
  mysql_deaf    a MySQL greeting, the login taken and answered OK, then
                nothing read
  smtp_deaf     SMTP up to the 354 after DATA, then nothing read
  smtp_trickle  a 220- greeting that never ends, one byte every 0.2 s
  ws_clients    a client instead: ARG is a websocket port. The first client
                upgrades and stops reading; a second one upgrades, sends
                "ping?" and logs "served" when its echo comes back.

Slow readers take a little at a time but never stop: for the first SLOW_FOR
seconds, SLOW_STEP bytes every 0.1 s (16 KB, or 4 KB where said), then as
fast as they can, so a row ends in a few seconds.

  slow, tls_slow
                an HTTP server that reads a request's Content-Length body
                slowly and answers 200 with the count of body bytes taken
  slow_tail, tls_slow_tail
                as slow, and the body's last SLOW_TAIL bytes slowly again
  ws_slow       answers the websocket upgrade, then reads slowly, counts
                whole messages and logs "took N messages" when the close
                frame comes
  ws_slow_client
                a client: ARG is a websocket port; it upgrades, then as
                ws_slow
  slow_get      a client: ARG is PORT/PATH. It asks for the path, reads the
                answer 4 KB every 0.1 s for 10 s, and at its end logs
                "took N of M", the body bytes taken and the Content-Length

Steady readers never speed up:

  steady_proxy  ARG is RATE:PORT[:LIMIT]. Each connection is relayed to PORT
                on 127.0.0.1 (a real server), the client's bytes at RATE
                bytes a second through a small window, the server's at full
                speed; at the end of the client's stream it logs "took N".
                With LIMIT it reads nothing more once it has taken LIMIT of
                the client's bytes, logs "stopped reading" and holds the
                connection as the deaf modes do
  count, tls_count
                an HTTP server (ARG as for tls_deaf) that reads a request's
                Content-Length body at full speed and answers 200 with the
                count of body bytes taken
  mysql_answer  as mysql_deaf to the login, then reads each statement at
                full speed, answers OK and logs "took N", its bytes

Steady readers keep one pace however late they are woken: for SECONDS they
have taken RATE bytes a second, read every 0.1 s, then all the rest at once.

  ws_steady_client
                ARG is "PORT RATE SECONDS": a websocket client that upgrades
                with the system's own window, then reads at that pace, and
                logs "took N messages" at the close frame
  steady_get    ARG is "PORT/PATH RATE SECONDS": as slow_get, at that pace
  still_get     ARG is PORT/PATH: asks for the path and reads nothing. Once
                the server's end of the connection is no longer established
                (it gave the answer up and closed) it logs "cut after S s",
                the seconds since the answer's head came, reads the rest and
                logs "took N of M"
"""
import functools
import os
import socket
import ssl
import struct
import sys
import threading
import time

sys.dont_write_bytecode = True  # no cache of the helper in the source tree
import peer_wire
from peer_wire import accept_key, frame, read_head

MODE, PORTFILE, LOGFILE = sys.argv[1], sys.argv[2], sys.argv[3]
ARG = sys.argv[4] if len(sys.argv) > 4 else ""
SMALL = 4096
STARTING = 65536  # the system doubles it: 128 KiB, where it starts by itself
HOLD = 30
SLOW_STEP = 16384
SLOW_FOR = 5.0
SLOW_TAIL = 1 << 20
held = []
log = functools.partial(peer_wire.log, LOGFILE)
announce = functools.partial(peer_wire.announce, PORTFILE)


def read_line(c):
    data = b""
    while not data.endswith(b"\n"):
        part = c.recv(1)
        if not part:
            return None
        data += part
    return data


def upgrade(c):
    head = read_head(c)
    if head is None:
        return False
    key = [l.split(":", 1)[1].strip() for l in head.split("\r\n") if l.lower().startswith("sec-websocket-key:")][0]
    c.sendall(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Accept: %s\r\n\r\n" % accept_key(key)).encode())
    return True


def mysql_packet(seq, payload):
    return struct.pack("<I", len(payload))[:3] + bytes([seq & 255]) + payload


def mysql_read(c):
    head = b""
    while len(head) < 4:
        part = c.recv(4 - len(head))
        if not part:
            return None
        head += part
    n = head[0] | head[1] << 8 | head[2] << 16
    body = b""
    while len(body) < n:
        part = c.recv(n - len(body))
        if not part:
            return None
        body += part
    return head[3], body


def mysql_login(c):
    nonce = bytes(range(65, 85))
    caps = 0x0200 | 0x8000 | 0x2000 | 0x0001 | 0x0008 | 0x20000 | 0x80000
    g = b"\x0a" + b"5.7.0-deaf\x00" + struct.pack("<I", 7) + nonce[:8] + b"\x00"
    g += struct.pack("<H", caps & 0xFFFF) + b"\x2d" + struct.pack("<H", 2) + struct.pack("<H", caps >> 16)
    g += bytes([21]) + b"\x00" * 10 + nonce[8:] + b"\x00" + b"mysql_native_password\x00"
    c.sendall(mysql_packet(0, g))
    got = mysql_read(c)
    if got is None:
        return False
    c.sendall(mysql_packet(got[0] + 1, b"\x00\x00\x00" + struct.pack("<HH", 2, 0)))
    return True


def smtp_to_data(c):
    c.sendall(b"220 deaf ready\r\n")
    while True:
        line = read_line(c)
        if line is None:
            return False
        word = line[:4].upper()
        if word == b"EHLO":
            c.sendall(b"250-deaf\r\n250 8BITMIME\r\n")
        elif word == b"DATA":
            c.sendall(b"354 go on\r\n")
            return True
        else:
            c.sendall(b"250 ok\r\n")


def answer_once(c):
    if read_head(c) is None:
        return False
    c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
    return True


def refuse_early(c):
    if read_head(c) is None:
        return False
    c.sendall(b"HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
    return True


CONTINUE = b"HTTP/1.1 100 Continue\r\n\r\n"


def answer_early(c, interim, status):
    """After a request's head: an interim 100 when asked, then 64 KiB of the
    body taken when there was one, the status answered and the connection
    closed with the rest of the body unread."""
    if read_head(c) is None:
        return
    # Sent at once, not held behind an unacknowledged record (TLS session
    # tickets) until the close, which would then drop it with the
    # connection's reset.
    c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    if interim:
        c.sendall(CONTINUE)
        read_slowly(c.recv, 65536)
    c.sendall(b"HTTP/1.1 %s\r\nContent-Length: 2\r\nConnection: close\r\n\r\nno" % status)
    c.close()


def interims(c, pause):
    if read_head(c) is None:
        return
    c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    block = CONTINUE * (1 if pause else 256)
    while True:
        c.sendall(block)
        time.sleep(pause)


def trickle(c):
    while True:
        for b in b"220-still greeting\r\n":
            c.sendall(bytes([b]))
            time.sleep(0.2)


def ping_flood(c):
    block = frame(9, b"x" * 125) * 500
    while True:
        c.sendall(block)


def slow_reader(c, step=SLOW_STEP, slow_for=SLOW_FOR):
    """recv() as a slow reader: small steps with pauses, then full speed."""
    started = time.monotonic()

    def recv(most):
        if time.monotonic() - started < slow_for:
            time.sleep(0.1)
            return c.recv(min(most, step))
        return c.recv(most)

    return recv


def read_slowly(recv, count):
    taken = 0
    while taken < count:
        part = recv(min(1 << 20, count - taken))
        if not part:
            break
        taken += len(part)
    return taken


def slow_http(c, tail, slow_for=SLOW_FOR, interim=False):
    head = read_head(c)
    if head is None:
        return
    if interim:
        c.sendall(CONTINUE)
    length = [int(l.split(":", 1)[1]) for l in head.split("\r\n") if l.lower().startswith("content-length:")]
    want = length[0] if length else 0
    taken = read_slowly(slow_reader(c, slow_for=slow_for), max(0, want - tail))
    # The client has written everything by now and waits for the answer.
    taken += read_slowly(slow_reader(c, slow_for=HOLD), want - taken)
    log("took %d" % taken)
    body = str(taken).encode()
    c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(body) + body)


def steady_relay(c):
    rate, port, *limit = (int(x) for x in ARG.split(":"))
    limit = limit[0] if limit else None
    up = socket.create_connection(("127.0.0.1", port))

    up.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def back():
        try:
            while True:
                part = up.recv(1 << 16)
                if not part:
                    break
                c.sendall(part)
        except OSError:
            pass
        try:
            c.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    threading.Thread(target=back, daemon=True).start()
    # A tenth of a second's worth at a time, kept to the rate over the whole
    # stream, so a late wake-up is made up without bursts past it.
    step = max(1, rate // 10)
    started = time.monotonic()
    taken = 0
    try:
        while True:
            early = started + taken / rate - time.monotonic()
            if early > 0:
                time.sleep(early)
            if limit is not None and taken >= limit:
                log("stopped reading")
                time.sleep(HOLD)
                return
            part = c.recv(step if limit is None else min(step, limit - taken))
            if not part:
                break
            taken += len(part)
            up.sendall(part)
    except OSError:
        pass
    log("took %d" % taken)
    try:
        up.shutdown(socket.SHUT_WR)
    except OSError:
        pass


def serve(c):
    mode = MODE
    try:
        if mode.startswith("tls_"):
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(os.path.join(ARG, "rsa.crt"), os.path.join(ARG, "rsa.key"))
            c = ctx.wrap_socket(c, server_side=True)
            mode = mode[len("tls_"):]
        if mode == "steady_proxy":
            steady_relay(c)
            return
        if mode in ("count", "continue_count"):
            slow_http(c, 0, slow_for=0, interim=mode == "continue_count")
            c.close()
            return
        if mode == "halves":
            if read_head(c) is not None:
                c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                c.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nfirst half;")
                time.sleep(float(ARG))
                c.sendall(b"second half")
            c.close()
            return
        if mode in ("continue_trickle", "continue_flood"):
            interims(c, 0.3 if mode == "continue_trickle" else 0)
            return
        if mode in ("continue_refuse", "answer_early"):
            answer_early(c, mode == "continue_refuse",
                         b"413 Payload Too Large" if mode == "continue_refuse" else b"200 OK")
            return
        if mode in ("slow", "slow_tail", "ws_slow"):
            if mode != "ws_slow":
                slow_http(c, SLOW_TAIL if mode == "slow_tail" else 0)
            elif upgrade(c):
                messages, closed = count_messages(slow_reader(c))
                log("took %d messages%s" % (messages, "" if closed else " and no close"))
            c.close()
            return
        if mode == "mysql_answer":
            if mysql_login(c):
                while (got := mysql_read(c)) is not None and got[1][:1] == b"\x03":
                    log("took %d" % (len(got[1]) - 1))
                    c.sendall(mysql_packet(got[0] + 1, b"\x00\x00\x00" + struct.pack("<HH", 2, 0)))
            c.close()
            return
        if mode == "answer_once":
            if not answer_once(c):
                return
        elif mode == "refuse_early":
            if not refuse_early(c):
                return
        elif mode in ("ws_deaf", "ws_ping_flood"):
            if not upgrade(c):
                return
        elif mode == "mysql_deaf":
            if not mysql_login(c):
                return
        elif mode == "smtp_deaf":
            if not smtp_to_data(c):
                return
        if ARG.isdigit():
            read_slowly(c.recv, int(ARG))
        held.append(c)
        log("stopped reading")
        if mode == "ws_ping_flood":
            ping_flood(c)
        elif mode == "smtp_trickle":
            trickle(c)
        else:
            time.sleep(HOLD)
            c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            held.remove(c)
            c.close()
    except (OSError, ssl.SSLError):
        pass


def dial(port, small_window=True):
    c = socket.create_connection(("127.0.0.1", port))
    if small_window:
        c.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, SMALL)
    c.sendall(("GET /chat HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
    if read_head(c) is None:
        raise OSError("no upgrade")
    return c


def ws_clients():
    port = int(ARG)
    deaf = dial(port)
    log("first upgraded")
    other = dial(port)
    log("second upgraded")
    other.sendall(frame(1, b"ping?", mask=b"\x01\x02\x03\x04"))
    want = frame(1, b"ping?")
    got = b""
    while len(got) < len(want):
        part = other.recv(len(want) - len(got))
        if not part:
            break
        got += part
    log("served" if got == want else "not served: %r" % got)
    time.sleep(0.5)
    deaf.close()
    other.close()


def count_messages(recv):
    """Whole messages (final frames, masked or not) until a close frame or
    the end of the stream; with whether the close frame came."""
    data = b""
    messages = 0

    def have(n):
        nonlocal data
        while len(data) < n:
            part = recv(1 << 20)
            if not part:
                return False
            data += part
        return True

    while have(2):
        n, at = data[1] & 127, 2
        if n == 126 and have(4):
            n, at = struct.unpack(">H", data[2:4])[0], 4
        elif n == 127 and have(10):
            n, at = struct.unpack(">Q", data[2:10])[0], 10
        if data[1] & 0x80:
            at += 4
        if not have(at + n):
            break
        fin, opcode = data[0] & 0x80, data[0] & 15
        data = data[at + n:]
        if opcode == 8:
            return messages, True
        if fin and opcode in (0, 1, 2):
            messages += 1
    return messages, False


def ws_slow_client():
    c = dial(int(ARG), small_window=False)
    log("upgraded")
    messages, closed = count_messages(slow_reader(c))
    log("took %d messages%s" % (messages, "" if closed else " and no close"))


def slow_get():
    port, path = ARG.split("/", 1)
    c = socket.create_connection(("127.0.0.1", int(port)))
    c.sendall(("GET /%s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n" % path).encode())
    head = read_head(c)
    if head is None:
        log("no answer")
        return
    length = [int(l.split(":", 1)[1]) for l in head.split("\r\n") if l.lower().startswith("content-length:")]
    want = length[0] if length else 0
    log("took %d of %d" % (read_slowly(slow_reader(c, 4096, 10.0), want), want))


def paced_reader(c, rate, slow_for):
    """recv() at `rate` bytes a second for `slow_for` seconds, then at full
    speed: each read takes what the pace allows by then, so a late wake-up
    is made up for, never turned into a stop."""
    started = time.monotonic()
    taken = 0

    def recv(most):
        nonlocal taken
        while True:
            elapsed = time.monotonic() - started
            if elapsed >= slow_for:
                part = c.recv(most)
                break
            allowed = int(rate * elapsed) - taken
            if allowed > 0:
                part = c.recv(min(most, allowed))
                break
            time.sleep(0.1)
        taken += len(part)
        return part

    return recv


def ws_steady_client():
    port, rate, seconds = ARG.split()
    c = dial(int(port), small_window=False)
    log("upgraded")
    messages, closed = count_messages(paced_reader(c, int(rate), float(seconds)))
    log("took %d messages%s" % (messages, "" if closed else " and no close"))


def ask(target):
    port, path = target.split("/", 1)
    c = socket.create_connection(("127.0.0.1", int(port)))
    c.sendall(("GET /%s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n" % path).encode())
    head = read_head(c)
    if head is None:
        return c, None
    length = [int(l.split(":", 1)[1]) for l in head.split("\r\n") if l.lower().startswith("content-length:")]
    return c, length[0] if length else 0


def steady_get():
    target, rate, seconds = ARG.split()
    c, want = ask(target)
    if want is None:
        log("no answer")
        return
    log("took %d of %d" % (read_slowly(paced_reader(c, int(rate), float(seconds)), want), want))


def server_end_established(c):
    """Whether the server's end of c is still an established connection, as
    the system's table of TCP connections says."""
    mine = "%08X:%04X" % (struct.unpack("<I", socket.inet_aton(c.getsockname()[0]))[0], c.getsockname()[1])
    theirs = "%08X:%04X" % (struct.unpack("<I", socket.inet_aton(c.getpeername()[0]))[0], c.getpeername()[1])
    with open("/proc/net/tcp") as table:
        for line in table.readlines()[1:]:
            f = line.split()
            if f[1] == theirs and f[2] == mine:
                return f[3] == "01"
    return False


def still_get():
    c, want = ask(ARG)
    if want is None:
        log("no answer")
        return
    came = time.monotonic()
    while server_end_established(c):
        time.sleep(0.2)
    log("cut after %.1f s" % (time.monotonic() - came))
    log("took %d of %d" % (read_slowly(c.recv, want), want))


def main():
    clients = {"ws_clients": ws_clients, "ws_slow_client": ws_slow_client, "slow_get": slow_get,
               "ws_steady_client": ws_steady_client, "steady_get": steady_get, "still_get": still_get}
    if MODE in clients:
        def run():
            try:
                clients[MODE]()
            except OSError as e:
                log("failed: %s" % e)

        announce(0)
        threading.Thread(target=run, daemon=True).start()
        sys.stdin.read()
        return
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    # Set before listening, so accepted connections start with a small window.
    # A slow reader keeps the size the system starts with, but fixed: grown
    # while it reads fast, its own buffer would hold the tail it reads slowly
    # where the client cannot see it.
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, STARTING if "slow" in MODE else SMALL)
    s.bind(("127.0.0.1", 0))
    s.listen(16)
    announce(s.getsockname()[1])

    def accept_all():
        while True:
            c, _ = s.accept()
            threading.Thread(target=serve, args=(c,), daemon=True).start()

    threading.Thread(target=accept_all, daemon=True).start()
    sys.stdin.read()


main()
