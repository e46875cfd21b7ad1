# A relay on 127.0.0.1 for one connection to a server on 127.0.0.1, that
# holds what the server sends first for a while: an honest server behind a
# slow path. It writes its port to the port file, takes one connection,
# connects on to the target at once, and passes the client's bytes straight
# on; the server's bytes wait HOLD seconds from the accept, then flow too.
# It ends when either side ends, or once nothing has passed either way for
# IDLE seconds after the hold (a client that keeps its session open).
#   held_proxy.py PORT_FILE TARGET_PORT HOLD
import socket
import sys
import threading
import time

from one_connection import accept_one

IDLE = 5.0
last = time.monotonic()


def pipe(src, dst, start):
    global last
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            last = time.monotonic()
            delay = start - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            dst.sendall(data)
            last = time.monotonic()
    except OSError:
        pass
    for s in (src, dst):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def main():
    port_file, target, hold = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
    client = accept_one(port_file)
    client.settimeout(None)
    release = time.monotonic() + hold
    server = socket.create_connection(("127.0.0.1", target), timeout=10)
    server.settimeout(None)
    ways = [threading.Thread(target=pipe, args=(client, server, 0), daemon=True),
            threading.Thread(target=pipe, args=(server, client, release), daemon=True)]
    for w in ways:
        w.start()
    while any(w.is_alive() for w in ways):
        now = time.monotonic()
        if now > release and now - max(last, release) > IDLE:
            break
        time.sleep(0.1)
    for s in (client, server):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
    client.close()
    server.close()


if __name__ == "__main__":
    main()
