#!/usr/bin/python3
"""An independent relay client for the relay tests, written from the wire
rules with python3's socket, hmac and struct. Every mode prints one result a
line. Modes (host is 127.0.0.1 unless given with --host):
  frames PORT KEY               first frames of L = 0, 8193 and 8192
  wrongkey PORT COUNT           COUNT openings with a wrong proof
  lookup PORT KEY TEXT...       a "Q" of the texts ("-" for an empty one)
  register PORT KEY SEEDHEX     registers with an Ed25519 seed; prints the
                                answer, then waits for a line on stdin
  sessions PORT KEY ID COUNT    COUNT viewer requests for the id, each closed
                                right after it is sent; then one more, read
  connections PORT COUNT        COUNT connections that take their nonce and
                                stay; then one more
"""
import hashlib
import hmac
import os
import re
import socket
import struct
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
LABELS = os.path.join(HERE, "..", "..", "..", "src", "vistarune", "relay", "relay_labels.h")
HOST = "127.0.0.1"


def read_labels():
    text = open(LABELS, encoding="ascii").read()
    return {m.group(1): m.group(2).encode("ascii")
            for m in re.finditer(r'k(\w+) = "([^"]*)";', text)}


L = read_labels()


def proof(key, nonce, kind, body):
    return hmac.new(key, L["Proof"] + nonce + kind + body, hashlib.sha256).digest()


def recv_exact(s, n):
    data = b""
    while len(data) < n:
        part = s.recv(n - len(data))
        if not part:
            return None
        data += part
    return data


def read_frame(s):
    head = recv_exact(s, 5)
    if head is None:
        return None
    (length,) = struct.unpack("<I", head[:4])
    body = recv_exact(s, length - 1)
    return head[4:5], body


def frame(kind, payload):
    return struct.pack("<I", len(payload) + 1) + kind + payload


def opened(port):
    s = socket.create_connection((HOST, port), timeout=10)
    got = read_frame(s)
    assert got and got[0] == b"N" and len(got[1]) == 16, got
    return s, got[1]


def opened_many(port, count):
    """count openings at once: the relay listens 60 ms for HTTP on each
    before its nonce, so one at a time would take minutes."""
    socks = [socket.create_connection((HOST, port), timeout=10) for _ in range(count)]
    out = []
    for s in socks:
        got = read_frame(s)
        assert got and got[0] == b"N" and len(got[1]) == 16, got
        out.append((s, got[1]))
    return out


def closed_silently(s):
    """True when the peer ends the stream without sending anything more."""
    try:
        return s.recv(1) == b""
    except ConnectionResetError:
        return True


def first(port, key, kind, body, wait=10):
    s, nonce = opened(port)
    s.settimeout(wait)
    s.sendall(frame(kind, proof(key, nonce, kind, body) + body))
    return s, read_frame(s)


def span(b):
    return struct.pack("<Q", len(b)) + b


def mode_frames(port, key):
    for length in (0, 8193):
        s, _ = opened(port)
        s.sendall(struct.pack("<I", length) + b"Q")
        print("L=%d %s" % (length, "closed" if closed_silently(s) else "answered"))
    # 8192: a "Q" whose proof covers all 8191 payload bytes, asking nothing.
    s, nonce = opened(port)
    body = b"\x00" + b"\x55" * (8191 - 32 - 1)
    s.sendall(frame(b"Q", proof(key, nonce, b"Q", body) + body))
    got = read_frame(s)
    print("L=8192 %s" % ("answer " + got[0].decode() + " " + got[1].hex() if got else "closed"))


def mode_wrongkey(port, count):
    for i in range(count):
        s = socket.create_connection((HOST, port), timeout=10)
        got = read_frame(s)
        if got is None:
            print("%d silent" % (i + 1))
            continue
        nonce = got[1]
        body = b"\x00"
        s.sendall(frame(b"Q", proof(b"not the relay key!", nonce, b"Q", body) + body))
        answer = read_frame(s)
        print("%d %s %s" % (i + 1, answer[0].decode(), answer[1].decode()) if answer else "%d closed" % (i + 1))


def mode_lookup(port, key, texts):
    body = bytes([len(texts)]) + b"".join(span(b"" if t == "-" else t.encode()) for t in texts)
    _, got = first(port, key, b"Q", body)
    kind, payload = got
    print("type", kind.decode(), "count", payload[0])
    pos = 1
    while pos < len(payload):
        (n,) = struct.unpack("<Q", payload[pos:pos + 8])
        print("answer", payload[pos + 8:pos + 8 + n].decode() or "-")
        pos += 8 + n


def mode_register(port, key, seed_hex):
    from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
    from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat
    secret = Ed25519PrivateKey.from_private_bytes(bytes.fromhex(seed_hex))
    public = secret.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)
    s, nonce = opened(port)
    body = public + secret.sign(L["Statement"] + nonce)
    s.sendall(frame(b"H", proof(key, nonce, b"H", body) + body))
    got = read_frame(s)
    print(got[0].decode(), got[1].decode())
    sys.stdout.flush()
    sys.stdin.readline()


def mode_sessions(port, key, mid, count):
    body = mid.encode() + b"\x00"
    left = count
    while left:
        batch = opened_many(port, min(left, 500))
        for s, nonce in batch:
            s.sendall(frame(b"V", proof(key, nonce, b"V", body) + body))
        for s, _ in batch:
            s.close()
        left -= len(batch)
    print("sent", count)


def mode_view(port, key, mid):
    body = mid.encode() + b"\x00"
    _, got = first(port, key, b"V", body, wait=60)
    print("then", got[0].decode(), got[1].decode() if got[0] == b"E" else got[1].hex())


def mode_connections(port, count):
    start = time.time()
    held = [s for s, _ in opened_many(port, count)]
    print("served", len(held), "in %.1f s" % (time.time() - start))
    s = socket.create_connection((HOST, port), timeout=10)
    print("extra", "closed without a byte" if closed_silently(s) else "served")
    for h in held:
        h.close()


if __name__ == "__main__":
    args = sys.argv[1:]
    if args[:1] == ["--host"]:
        HOST = args[1]
        args = args[2:]
    mode, rest = args[0], args[1:]
    port = int(rest[0])
    if mode == "frames":
        mode_frames(port, rest[1].encode())
    elif mode == "wrongkey":
        mode_wrongkey(port, int(rest[1]))
    elif mode == "lookup":
        mode_lookup(port, rest[1].encode(), rest[2:])
    elif mode == "register":
        mode_register(port, rest[1].encode(), rest[2])
    elif mode == "sessions":
        mode_sessions(port, rest[1].encode(), rest[2], int(rest[3]))
    elif mode == "view":
        mode_view(port, rest[1].encode(), rest[2])
    elif mode == "connections":
        mode_connections(port, int(rest[1]))
    else:
        sys.exit(64)
