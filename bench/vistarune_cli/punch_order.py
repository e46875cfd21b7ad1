#!/usr/bin/python3
"""What the bed's two NAT routers let through, by the order of the first datagrams.
  punch_order.py PREFIX [ROUNDS]   (as root, with the bed PREFIX up)
One UDP socket in hosta and one in viewb learn their public addresses from a
reflector in relay, as a session's sockets do; then, for each order (hosta
first, viewb first, both from two threads at once), fresh sockets send five
datagrams each way to the other's public address, 50 ms apart, and the line
tells what arrived and from where. The bed's routers drop what reaches them
unasked, so every order passes. After `netbed.sh open-routers` the first
datagram of the side that starts leaves state in the far router for that
flow, and the far side's datagrams then leave from another port: nothing
passes unless the first datagrams cross between the routers.
"""
import ctypes
import os
import socket
import sys
import threading
import time

libc = ctypes.CDLL(None, use_errno=True)
CLONE_NEWNET = 0x40000000
prefix = sys.argv[1]
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
home = os.open("/proc/self/ns/net", os.O_RDONLY)


def enter(fd):
    if libc.setns(fd, CLONE_NEWNET) != 0:
        raise OSError(ctypes.get_errno(), "setns")


def socket_in(host, address):
    fd = os.open("/run/netns/%s-%s" % (prefix, host), os.O_RDONLY)
    enter(fd)
    os.close(fd)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((address, 0))
    s.settimeout(0.5)
    enter(home)
    return s


reflector = socket_in("relay", "192.0.2.10")


def public(s):
    s.sendto(b"?", reflector.getsockname())
    _, seen = reflector.recvfrom(64)
    return seen


def received(s):
    got = []
    s.setblocking(False)
    while True:
        try:
            data, peer = s.recvfrom(64)
        except BlockingIOError:
            return got
        got.append("%s from %s:%d" % (data.decode(), peer[0], peer[1]))


def attempt(order):
    h = socket_in("hosta", "10.1.0.2")
    v = socket_in("viewb", "10.2.0.2")
    hp, vp = public(h), public(v)
    if order == "both":
        gate = threading.Barrier(2)
        starts = [threading.Thread(target=lambda s=s, to=to, w=w: (gate.wait(), s.sendto(w, to)))
                  for s, to, w in ((h, vp, b"h0"), (v, hp, b"v0"))]
        for t in starts:
            t.start()
        for t in starts:
            t.join()
    else:
        first, to, word = (h, vp, b"h0") if order == "hosta" else (v, hp, b"v0")
        first.sendto(word, to)
        time.sleep(0.05)
    for i in range(1, 6):
        v.sendto(b"v%d" % i, hp)
        h.sendto(b"h%d" % i, vp)
        time.sleep(0.05)
    at_h, at_v = received(h), received(v)
    h.close()
    v.close()
    return "hosta %s:%d, viewb %s:%d: hosta got %d, viewb got %d%s" % (
        hp[0], hp[1], vp[0], vp[1], len(at_h), len(at_v), (" (" + at_h[0] + ")") if at_h else "")


for order in ("hosta", "viewb", "both"):
    passed = 0
    for _ in range(rounds):
        line = attempt(order)
        passed += " got 0," not in line and not line.endswith("got 0")
        print("%-5s first: %s" % (order, line))
    print("%-5s first: datagrams passed both ways in %d of %d" % (order, passed, rounds))
