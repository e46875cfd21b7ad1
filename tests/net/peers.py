"""Loopback peers for the socket, stream, event-stream and websocket tests.

usage: peers.py MODE PORTFILE LOGFILE [ARG]

Serves on 127.0.0.1 (a port of the system's choice, written to PORTFILE once
listening) until its standard input ends, so the test that started it ends
it by closing the pipe. What a peer wants the test to see goes to LOGFILE,
one line at a time. The ws_client mode is a client instead: ARG is the
websocket port to dial, and it ends by itself; so does ws_ping_client,
which upgrades and then sends pings without end.
"""
import asyncio
import functools
import os
import socket
import struct
import sys
import threading
import time

sys.dont_write_bytecode = True  # no cache of the helper in the source tree
import peer_wire
from peer_wire import accept_key, frame, read_head

MODE, PORTFILE, LOGFILE = sys.argv[1], sys.argv[2], sys.argv[3]
ARG = sys.argv[4] if len(sys.argv) > 4 else ""
log = functools.partial(peer_wire.log, LOGFILE)
announce = functools.partial(peer_wire.announce, PORTFILE)
def end_with_stdin():
    def watch():
        sys.stdin.read()
        os._exit(0)
    threading.Thread(target=watch, daemon=True).start()


def tcp_server(handle):
    ls = socket.socket()
    ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ls.bind(("127.0.0.1", 0))
    ls.listen(16)
    announce(ls.getsockname()[1])
    while True:
        c, _ = ls.accept()
        threading.Thread(target=handle, args=(c,), daemon=True).start()


def echo(c):
    while True:
        d = c.recv(65536)
        if not d:
            break
        c.sendall(d)
    c.close()


def silent(c):
    time.sleep(3600)


def closing(c):
    if ARG:
        c.sendall(ARG.encode())
    c.close()


def chunked(parts):
    return b"".join(b"%x\r\n" % len(p) + p + b"\r\n" for p in parts if p) + b"0\r\n\r\n"


EVENTS = (b": a comment\r\nid: 7\r\nevent: tick\r\nretry: 500\r\ndata: one\r\n\r\n"
          b"data: two\r\ndata:three\r\n\r\n"
          b"data:\r\n\r\n"
          b"\r\n"
          b"data: cr\rinside\r\n\r\n"
          b"data: unfinished\r\n")


def sse(c):
    head = read_head(c)
    if head is None:
        return
    log(head.replace("\r\n", "|"))
    path = head.split(" ")[1]
    if path.startswith("/crlf"):
        # Chunk borders fall inside lines and between CR and LF.
        body = EVENTS
        cuts = [3, 17, 18, 30, 31, 44, 60, 61, 75, 90]
        parts, last = [], 0
        for cut in cuts:
            parts.append(body[last:cut])
            last = cut
        parts.append(body[last:])
        c.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n")
        for p in parts:
            c.sendall(b"%x;ext=1\r\n" % len(p) + p + b"\r\n")
            time.sleep(0.01)
        c.sendall(b"0\r\n\r\n")
    elif path.startswith("/lf"):
        c.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n")
        c.sendall(EVENTS.replace(b"\r\n", b"\n"))
    elif path.startswith("/404"):
        c.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 12\r\n\r\nno such feed")
    elif path.startswith("/slow"):
        time.sleep(2)
        c.sendall(b"HTTP/1.1 200 OK\r\n\r\n")
    elif path.startswith("/flood"):
        c.sendall(b"HTTP/1.1 200 OK\r\n\r\n" + b"".join(b"data: %d\n\n" % i for i in range(10050)))
        log("flooded")
        time.sleep(30)
    elif path.startswith("/longline"):
        # One event, then a line that passes the client's 16 MiB bound.
        c.sendall(b"HTTP/1.1 200 OK\r\n\r\ndata: first\n\n")
        try:
            for _ in range(17):
                c.sendall(b"x" * (1 << 20))
        except OSError:
            pass
    elif path.startswith("/longevent"):
        c.sendall(b"HTTP/1.1 200 OK\r\n\r\ndata: first\n\n")
        try:
            for _ in range(17):
                c.sendall(b"data: " + b"y" * (1 << 20) + b"\n")
        except OSError:
            pass
    elif path.startswith("/longsize"):
        c.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                  b"d\r\ndata: first\n\n\r\n")
        try:
            for _ in range(17):
                c.sendall(b"1" * (1 << 20))
        except OSError:
            pass
    elif path.startswith("/quiet"):
        c.sendall(b"HTTP/1.1 200 OK\r\n\r\ndata: first\n\n")
        time.sleep(30)
    c.close()


def read_frame(c):
    def exact(n):
        data = b""
        while len(data) < n:
            d = c.recv(n - len(data))
            if not d:
                return None
            data += d
        return data
    h = exact(2)
    if h is None:
        return None
    n = h[1] & 0x7F
    if n == 126:
        n = struct.unpack(">H", exact(2))[0]
    elif n == 127:
        n = struct.unpack(">Q", exact(8))[0]
    key = exact(4) if h[1] & 0x80 else None
    payload = exact(n) if n else b""
    if key:
        payload = bytes(b ^ key[i % 4] for i, b in enumerate(payload))
    return h[0] & 0x0F, bool(h[1] & 0x80), payload


# Frames RFC 6455 makes a protocol error, each sent alone.
FAULTS = {
    "/bigping": frame(9, b"p" * 126),
    "/fragping": frame(9, b"p", fin=False),
    "/rsv": bytes([0xC1, 1]) + b"x",
    "/badutf8": frame(1, b"caf\xc3"),
    "/badutf8frag": frame(1, b"caf\xc3", fin=False) + frame(0, b"\xa9\xff"),
    "/close999": frame(8, struct.pack(">H", 999)),
    "/close1005": frame(8, struct.pack(">H", 1005)),
    "/close2000": frame(8, struct.pack(">H", 2000)),
    "/close5000": frame(8, struct.pack(">H", 5000)),
    "/closeone": frame(8, b"\x03"),
    "/badreason": frame(8, struct.pack(">H", 1000) + b"\xff"),
}
FLOOD_SECONDS = 60


def send_without_end(c, first, block):
    # Until the other end goes away, or the time is up.
    end = time.time() + FLOOD_SECONDS
    try:
        c.sendall(first)
        while time.time() < end:
            c.sendall(block)
    except OSError:
        pass


def log_closes(c):
    # Reads frames until the other end goes; logs only its close frames.
    try:
        while True:
            f = read_frame(c)
            if f is None:
                break
            if f[0] == 8:
                log("%d %s %s" % (f[0], "masked" if f[1] else "plain", f[2].hex()))
    except OSError:
        pass


def ws_ping_client():
    # Upgrades, then sends masked pings without end, reading what comes back.
    c = socket.create_connection(("127.0.0.1", int(ARG)))
    c.sendall(("GET /pings HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
    if read_head(c) is None:
        return
    log("upgraded")
    threading.Thread(target=send_without_end, args=(c, b"", frame(9, b"", mask=b"\x01\x02\x03\x04") * 1000),
                     daemon=True).start()
    log_closes(c)
    log("ended")


def ws_raw(c):
    head = read_head(c)
    if head is None:
        return
    key = [l.split(":", 1)[1].strip() for l in head.split("\r\n") if l.lower().startswith("sec-websocket-key:")][0]
    c.sendall(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Accept: %s\r\n\r\n" % accept_key(key)).encode())
    path = head.split(" ")[1]
    if path == "/masked":
        c.sendall(frame(1, b"hidden", mask=b"\x01\x02\x03\x04"))
    elif path == "/op3":
        c.sendall(frame(3, b"?"))
    elif path == "/emptyclose":
        c.sendall(frame(8, b""))
    elif path == "/frag":
        c.sendall(frame(1, b"Hel", fin=False) + frame(9, b"p!") + frame(0, b"lo ", fin=False) + frame(0, b"world"))
    elif path == "/slowfrag":
        c.sendall(frame(1, b"first ", fin=False))
        time.sleep(0.6)
        c.sendall(frame(0, b"second"))
    elif path == "/orphan":
        c.sendall(frame(0, b"x"))
    elif path in FAULTS:
        c.sendall(FAULTS[path])
    elif path == "/closemid":
        # Nothing read: a close while the client's large message is still
        # going, and the connection held open a while.
        time.sleep(0.3)
        c.sendall(frame(8, struct.pack(">H", 1009) + b"too big for me"))
        time.sleep(3)
        c.close()
        return
    elif path == "/pingmid":
        # A ping while the client's large message is still going (nothing
        # read until then), then each frame read back by kind and length,
        # until the client closes.
        time.sleep(0.3)
        c.sendall(frame(9, b"p!"))
        time.sleep(0.3)
        while True:
            f = read_frame(c)
            if f is None:
                break
            log("%d %s %s" % (f[0], "masked" if f[1] else "plain", f[2].hex() if len(f[2]) < 64 else len(f[2])))
        c.close()
        return
    elif path == "/deafpingflood":
        # Pings without end, and never a read of what comes back: answering
        # each one would fill this end's window and hold the client's write.
        c.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        send_without_end(c, b"", frame(9, b"") * 1000)
        c.close()
        return
    elif path in ("/pingflood", "/contflood"):
        # Frames that finish no message, without end; only what the client
        # closes with is logged.
        first = frame(1, b"a", fin=False) if path == "/contflood" else b""
        block = frame(9, b"") * 1000 if path == "/pingflood" else frame(0, b"", fin=False) * 1000
        threading.Thread(target=send_without_end, args=(c, first, block), daemon=True).start()
        log_closes(c)
        c.close()
        return
    # Everything the client sends back, until it closes.
    while True:
        f = read_frame(c)
        if f is None:
            break
        log("%d %s %s" % (f[0], "masked" if f[1] else "plain", f[2].hex()))
    c.close()


def ws_echo():
    import websockets

    async def handler(ws, path=None):
        try:
            async for m in ws:
                await ws.send(m)
        except websockets.ConnectionClosed:
            pass
        log("closed %s %s %s" % (ws.close_code, ws.close_reason, ws.subprotocol))

    async def main():
        async with websockets.serve(handler, "127.0.0.1", 0, subprotocols=["chat"], max_size=None,
                                    compression=None) as server:
            announce(server.sockets[0].getsockname()[1])
            await asyncio.Future()
    asyncio.run(main())


def ws_limited():
    # Takes messages of at most 64 KiB: a larger one is refused with 1009 as
    # soon as its frame header is read. A greeting goes first.
    import websockets

    async def handler(ws, path=None):
        await ws.send("hello")
        try:
            async for m in ws:
                await ws.send("got %d" % len(m))
        except websockets.ConnectionClosed:
            pass
        log("closed %s %s" % (ws.close_code, ws.close_reason))

    async def main():
        async with websockets.serve(handler, "127.0.0.1", 0, max_size=65536, compression=None) as server:
            announce(server.sockets[0].getsockname()[1])
            await asyncio.Future()
    asyncio.run(main())


def ws_client():
    import websockets

    async def main():
        async with websockets.connect("ws://127.0.0.1:%s/chat?room=1" % ARG, max_size=None,
                                      compression=None, subprotocols=["chat"]) as ws:
            log("protocol %s" % ws.subprotocol)
            for m in ["hello", b"\x00\x01\x02", "x" * 70000]:
                await ws.send(m)
                r = await ws.recv()
                log("%s %d %s" % (type(r).__name__, len(r), r == m))
            await ws.close(code=4001, reason="done")
            log("closed %s %s" % (ws.close_code, ws.close_reason))
    asyncio.run(main())


def cookie_mirror(c):
    # GET /set?<Set-Cookie, percent-encoded> answers with that header;
    # any other request gets the Cookie header it carried as its body.
    from urllib.parse import unquote
    head = read_head(c) or ""
    lines = head.split("\r\n")
    target = lines[0].split(" ")[1] if " " in lines[0] else "/"
    sent, extra = "", ""
    for line in lines[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "cookie":
            sent = value.strip()
    if target.startswith("/set?"):
        extra, sent = "Set-Cookie: " + unquote(target[5:]) + "\r\n", ""
    body = sent.encode("latin-1")
    c.sendall(("HTTP/1.1 200 OK\r\n" + extra + "Content-Length: %d\r\nConnection: close\r\n\r\n" %
               len(body)).encode("latin-1") + body)
    c.close()


def udp_echo():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    announce(s.getsockname()[1])
    while True:
        d, a = s.recvfrom(65535)
        s.sendto(d, a)


if MODE == "ws_client":
    announce(0)
    ws_client()
    sys.exit(0)
if MODE == "ws_ping_client":
    announce(0)
    ws_ping_client()
    sys.exit(0)
end_with_stdin()
if MODE == "tcp_echo":
    tcp_server(echo)
elif MODE == "tcp_silent":
    tcp_server(silent)
elif MODE == "tcp_close":
    tcp_server(closing)
elif MODE == "sse":
    tcp_server(sse)
elif MODE == "ws_raw":
    tcp_server(ws_raw)
elif MODE == "ws_echo":
    ws_echo()
elif MODE == "ws_limited":
    ws_limited()
elif MODE == "cookie_mirror":
    tcp_server(cookie_mirror)
elif MODE == "udp_echo":
    udp_echo()
