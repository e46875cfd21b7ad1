#!/usr/bin/env python3
"""Visitors of a loopback port from loopback addresses of the caller's choice,
so that one machine stands for several clients.

Usage: from_address.py hold PORT ADDR:COUNT...  COUNT connections from each
                                                ADDR, each a whole head and the
                                                start of a body that never
                                                comes, kept until stdin ends
       from_address.py drip PORT GAP ADDR:COUNT...  COUNT heads from each ADDR
                                                that never end: a byte every GAP
                                                seconds, a closed one made
                                                again, until stdin ends
       from_address.py linger PORT GAP ADDR:COUNT...  COUNT connections from
                                                each ADDR, each a head past any
                                                body limit (answered 413) and
                                                then a byte every GAP seconds,
                                                a closed one made again, until
                                                stdin ends
       from_address.py size|ext|trailer PORT GAP ADDR:COUNT...  COUNT
                                                chunked POSTs from each ADDR
                                                whose chunk-size line,
                                                extension or trailer line gets
                                                a byte every GAP seconds, a
                                                closed one made again, until
                                                stdin ends
       from_address.py idle PORT GAP ADDR:COUNT...  COUNT connections from
                                                each ADDR that send nothing, one
                                                the server ended made again
                                                every GAP seconds, until stdin
                                                ends
       from_address.py ask PORT ADDR            one GET / from ADDR; prints
                                                the whole answer"""
import socket
import sys
import threading
import time

STARTED = b"POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 20000\r\n\r\nab"
CHUNKED = b"POST /up HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
# What each chunked trickle sends after its head, and the byte it drips.
TRICKLES = {"size": (b"", b"0"), "ext": (b"5;", b"a"), "trailer": (b"5\r\nhello\r\n0\r\n", b"a")}


def connect(address, port):
    s = socket.socket()
    s.settimeout(10)
    s.bind((address, 0))
    s.connect(("127.0.0.1", port))
    return s


mode, port = sys.argv[1], int(sys.argv[2])
if mode == "hold":
    held = []
    for item in sys.argv[3:]:
        address, count = item.rsplit(":", 1)
        for _ in range(int(count)):
            held.append(connect(address, port))
            held[-1].sendall(STARTED)
    sys.stdin.read()
    for s in held:
        s.close()
elif mode in ("drip", "linger") or mode in TRICKLES:
    gap, ended = float(sys.argv[3]), threading.Event()
    slots = []
    for item in sys.argv[4:]:
        address, count = item.rsplit(":", 1)
        slots += [[address, None] for _ in range(int(count))]

    def drip():
        head = b"GET / HTTP/1.1\r\nHost: x\r\nX-Never: " + b"a" * 60000
        at = 0
        while not ended.is_set():
            for slot in slots:
                try:
                    if slot[1] is None:
                        slot[1] = connect(slot[0], port)
                        if mode == "linger":
                            slot[1].sendall(b"POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 999999999\r\n\r\n")
                            continue
                        if mode in TRICKLES:
                            slot[1].sendall(CHUNKED + TRICKLES[mode][0])
                            continue
                    if mode in TRICKLES:
                        slot[1].sendall(TRICKLES[mode][1])
                    else:
                        slot[1].sendall(head[at % len(head):at % len(head) + 1])
                except OSError:
                    if slot[1] is not None:
                        slot[1].close()
                    slot[1] = None
            at += 1
            ended.wait(gap)

    dripper = threading.Thread(target=drip)
    dripper.start()
    sys.stdin.read()
    ended.set()
    dripper.join()
    for slot in slots:
        if slot[1] is not None:
            slot[1].close()
elif mode == "idle":
    import resource
    import select
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    gap, ended = float(sys.argv[3]), threading.Event()
    slots = []
    for item in sys.argv[4:]:
        address, count = item.rsplit(":", 1)
        slots += [[address, None] for _ in range(int(count))]

    def ready(sock):
        p = select.poll()
        p.register(sock, select.POLLIN)
        return bool(p.poll(0))

    def hold():
        while not ended.is_set():
            for slot in slots:
                try:
                    if slot[1] is None:
                        slot[1] = connect(slot[0], port)
                    elif ready(slot[1]) and not slot[1].recv(1):
                        slot[1].close()
                        slot[1] = None
                except OSError:
                    if slot[1] is not None:
                        slot[1].close()
                    slot[1] = None
            ended.wait(gap)

    holder = threading.Thread(target=hold)
    holder.start()
    sys.stdin.read()
    ended.set()
    holder.join()
    for slot in slots:
        if slot[1] is not None:
            slot[1].close()
else:
    s = connect(sys.argv[3], port)
    s.settimeout(10)
    s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
    got = b""
    while True:
        piece = s.recv(65536)
        if not piece:
            break
        got += piece
    sys.stdout.write(got.decode("latin-1"))
