#!/usr/bin/env python3
"""A server on 127.0.0.1 that takes connections and never reads from them.

deaf_peer.py PORTFILE HOLD MODE [CERT KEY]

Writes its port to PORTFILE once it listens and ends when its standard input
closes. MODE deaf reads nothing; answer-once reads the head of a
connection's first request, answers it with a kept-alive 200, and reads
nothing after. Each connection is then held HOLD seconds and reset, so a
client whose writes have no bound fails late instead of hanging. With CERT
and KEY the TLS handshake comes first.
"""
import os, socket, ssl, struct, sys, threading, time

PORTFILE, HOLD, MODE = sys.argv[1], float(sys.argv[2]), sys.argv[3]
CERT, KEY = (sys.argv[4], sys.argv[5]) if len(sys.argv) > 5 else (None, None)


def end_with_stdin():
    def watch():
        sys.stdin.read()
        os._exit(0)
    threading.Thread(target=watch, daemon=True).start()


def hold(c, context):
    try:
        if context:
            c = context.wrap_socket(c, server_side=True)
        if MODE == "answer-once":
            got = b""
            while b"\r\n\r\n" not in got:
                piece = c.recv(4096)
                if not piece:
                    break
                got += piece
            c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
        time.sleep(HOLD)
        c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except (OSError, ssl.SSLError):
        pass
    c.close()


def main():
    context = None
    if CERT:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(CERT, KEY)
    ls = socket.socket()
    ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    # A small receive window, taken over by every accepted socket: the
    # client's writes stall after little more than its own send buffer.
    ls.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
    ls.bind(("127.0.0.1", 0))
    ls.listen(16)
    tmp = PORTFILE + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(ls.getsockname()[1]))
    os.replace(tmp, PORTFILE)
    end_with_stdin()
    while True:
        c, _ = ls.accept()
        threading.Thread(target=hold, args=(c, context), daemon=True).start()


main()
