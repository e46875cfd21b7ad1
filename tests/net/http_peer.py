#!/usr/bin/env python3
"""A loopback HTTP peer for the client tests and the download benchmark.

Usage: http_peer.py PORT_FILE. Listens on 127.0.0.1 (a port the system
picks, written to PORT_FILE) and serves until its standard input ends.

Routes (the request target decides the answer):
  /, /echo..., .../echo  200 with the exact request bytes (head and body) as body
  /r/B64[?opts]       the bytes that B64 (urlsafe base64) decodes to, verbatim;
                      opts: split=1 sends them one byte at a time, hold=1
                      keeps the connection open afterwards until the client
                      closes it, late=MS waits MS milliseconds first,
                      then=B64&pause=MS sends then's bytes too, MS
                      milliseconds after the first ones
  /hop/N              302 to /hop/N-1; /hop/0 echoes
  /code/C/N?to=PATH   status C with Location PATH (only the status line and
                      Location; N is ignored, it only makes paths differ)
  /z/MODE/B64         B64's bytes compressed by python: gzip, GZIP (the same
                      under an upper-case coding name), zlib, raw, badadler
                      (zlib with its checksum flipped), br (gzip bytes under
                      the name br), identity (plain)
  /bomb               a gzip body that inflates to 70 MiB of zeros
  /big/MODE/SIZE      SIZE bytes with Content-Length (cl), chunked (chunked)
                      or to the end of the connection (eof)
  /heads/N            200 with N header lines "X: y", then an empty body
  /interims/N         N interim 103 responses, then 200 with the body "done"
  /trailers/N         a chunked body "ab" followed by N trailer lines "X-T: 1"
  /members/N          Content-Encoding gzip: N gzip members, each 1 MiB of zeros
"""
import base64
import gzip
import socket
import sys
import threading
import time
import zlib

BIG = bytes(range(256)) * 4096  # 1 MiB of a repeating pattern
_bomb = None
_bomb_lock = threading.Lock()


def bomb():
    global _bomb
    with _bomb_lock:
        if _bomb is None:
            _bomb = gzip.compress(bytes(70 * 1024 * 1024), 9)
        return _bomb


def b64(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        piece = conn.recv(65536)
        if not piece:
            return None
        data += piece
    head, _, rest = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(rest) < length:
        piece = conn.recv(65536)
        if not piece:
            break
        rest += piece
    return head + b"\r\n\r\n", rest


def answer(status, body, headers=()):
    out = b"HTTP/1.1 %s\r\n" % status.encode()
    for name, value in headers:
        out += b"%s: %s\r\n" % (name.encode(), value.encode())
    out += b"Content-Length: %d\r\nConnection: close\r\n\r\n" % len(body)
    return out + body


def compressed(mode, payload):
    if mode in ("gzip", "GZIP", "br"):
        return gzip.compress(payload), mode
    if mode == "zlib":
        return zlib.compress(payload), "deflate"
    if mode == "raw":
        c = zlib.compressobj(6, zlib.DEFLATED, -15)
        return c.compress(payload) + c.flush(), "deflate"
    if mode == "badadler":
        z = bytearray(zlib.compress(payload))
        z[-1] ^= 0xFF
        return bytes(z), "deflate"
    return payload, "identity"


def send_big(conn, mode, size):
    if mode == "cl":
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % size)
    elif mode == "chunked":
        conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n")
    else:
        conn.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")
    view = memoryview(BIG)
    left = size
    while left > 0:
        n = min(left, len(BIG))
        if mode == "chunked":
            conn.sendall(b"%x\r\n" % n)
            conn.sendall(view[:n])
            conn.sendall(b"\r\n")
        else:
            conn.sendall(view[:n])
        left -= n
    if mode == "chunked":
        conn.sendall(b"0\r\n\r\n")


def serve(conn):
    try:
        got = read_request(conn)
        if got is None:
            return
        head, body = got
        target = head.split(b"\r\n", 1)[0].split(b" ")[1].decode("latin-1")
        path, _, query = target.partition("#")[0].partition("?")
        opts = dict(p.partition("=")[::2] for p in query.split("&") if p)
        parts = path.split("/")
        if path == "/" or path.startswith("/echo") or parts[-1] == "echo":
            conn.sendall(answer("200 OK", head + body))
        elif parts[1] == "r":
            raw = b64(parts[2])
            if opts.get("late"):
                time.sleep(int(opts["late"]) / 1000)
            if opts.get("split"):
                conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                for i in range(len(raw)):
                    conn.sendall(raw[i:i + 1])
            else:
                conn.sendall(raw)
            if opts.get("then"):
                time.sleep(int(opts.get("pause", "0")) / 1000)
                conn.sendall(b64(opts["then"]))
            if opts.get("hold"):
                while conn.recv(65536):
                    pass
        elif parts[1] == "hop":
            n = int(parts[2])
            if n == 0:
                conn.sendall(answer("200 OK", head + body))
            else:
                conn.sendall(answer("302 Found", b"", [("Location", "/hop/%d" % (n - 1))]))
        elif parts[1] == "code":
            conn.sendall(answer(parts[2] + " Moved", b"moved", [("Location", opts.get("to", "/echo"))]))
        elif parts[1] == "z":
            data, coding = compressed(parts[2], b64(parts[3]))
            conn.sendall(answer("200 OK", data, [("Content-Encoding", coding)]))
        elif parts[1] == "bomb":
            conn.sendall(answer("200 OK", bomb(), [("Content-Encoding", "gzip")]))
        elif parts[1] == "big":
            send_big(conn, parts[2], int(parts[3]))
        elif parts[1] == "heads":
            conn.sendall(b"HTTP/1.1 200 OK\r\n" + b"X: y\r\n" * int(parts[2]) +
                         b"Content-Length: 0\r\n\r\n")
        elif parts[1] == "interims":
            hint = b"HTTP/1.1 103 Early Hints\r\nLink: </s.css>; rel=preload\r\n\r\n"
            for _ in range(int(parts[2])):
                conn.sendall(hint)
            conn.sendall(answer("200 OK", b"done"))
        elif parts[1] == "members":
            member = gzip.compress(bytes(1 << 20), 9)
            conn.sendall(answer("200 OK", member * int(parts[2]), [("Content-Encoding", "gzip")]))
        elif parts[1] == "trailers":
            conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n")
            left = int(parts[2])
            while left > 0:
                n = min(left, 4096)
                conn.sendall(b"X-T: 1\r\n" * n)
                left -= n
            conn.sendall(b"\r\n")
        else:
            conn.sendall(answer("404 Not Found", b"no such route"))
    except OSError:
        pass
    finally:
        try:
            conn.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        conn.close()


def main():
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(128)
    with open(sys.argv[1] + ".tmp", "w") as f:
        f.write(str(listener.getsockname()[1]))
    import os
    os.replace(sys.argv[1] + ".tmp", sys.argv[1])

    def accept_loop():
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=serve, args=(conn,), daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()
    sys.stdin.read()  # the test ends the peer by closing this pipe


if __name__ == "__main__":
    main()
