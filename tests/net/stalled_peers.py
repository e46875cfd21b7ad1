"""Loopback peers that stop reading, for the tests of writes under a time-out.

usage: stalled_peers.py MODE PORTFILE LOGFILE [ARG]

Serves on 127.0.0.1 (a port of the system's choice, written to PORTFILE once
listening) until its standard input ends. Each connection is answered as far
as the protocol needs to get the client writing, and then nothing more is
read: the connection is held open, so the client's writes fill the windows
and wait. Every connection's receive window is kept small. A connection that
is only held is reset after HOLD seconds, so a client whose writes have no
bound fails late instead of hanging.

  deaf          reads nothing at all (an HTTP server that never takes the body)
  answer_once   reads the head of a connection's first request, answers it
                with a kept-alive 200, and reads nothing after
  tls_deaf, tls_answer_once
                ARG is a folder holding rsa.crt and rsa.key: a TLS handshake,
                then as deaf or answer_once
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
HOLD = 30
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


def trickle(c):
    while True:
        for b in b"220-still greeting\r\n":
            c.sendall(bytes([b]))
            time.sleep(0.2)


def ping_flood(c):
    block = frame(9, b"x" * 125) * 500
    while True:
        c.sendall(block)


def serve(c):
    mode = MODE
    try:
        if mode.startswith("tls_"):
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(os.path.join(ARG, "rsa.crt"), os.path.join(ARG, "rsa.key"))
            c = ctx.wrap_socket(c, server_side=True)
            mode = mode[len("tls_"):]
        if mode == "answer_once":
            if not answer_once(c):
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


def dial(port):
    c = socket.create_connection(("127.0.0.1", port))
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


def main():
    if MODE == "ws_clients":
        def run():
            try:
                ws_clients()
            except OSError as e:
                log("failed: %s" % e)

        announce(0)
        threading.Thread(target=run, daemon=True).start()
        sys.stdin.read()
        return
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    # Set before listening, so accepted connections start with a small window.
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, SMALL)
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
