#!/usr/bin/env python3
"""Visitors of a loopback port from loopback addresses of the caller's choice,
so that one machine stands for several clients.

Usage: from_address.py hold PORT ADDR:COUNT...  COUNT silent connections from
                                                each ADDR, kept until stdin ends
       from_address.py ask PORT ADDR            one GET / from ADDR; prints
                                                the whole answer"""
import socket
import sys


def connect(address, port):
    s = socket.socket()
    s.bind((address, 0))
    s.connect(("127.0.0.1", port))
    return s


mode, port = sys.argv[1], int(sys.argv[2])
if mode == "hold":
    held = []
    for item in sys.argv[3:]:
        address, count = item.rsplit(":", 1)
        held += [connect(address, port) for _ in range(int(count))]
    sys.stdin.read()
    for s in held:
        s.close()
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
