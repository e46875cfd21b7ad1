#!/usr/bin/env python3
"""The other end of a node link, written from the wire format alone.

Connects to 127.0.0.1:PORT and plays one scenario; prints what it saw.
  frames PORT                 print the hex of every byte received until EOF
  sealed PORT KEYHEX          responder side of a sealed link (see cmd_sealed)
  hello-initiate PORT TOKEN [short]
  hello-respond PORT TOKEN MODE
"""
import hashlib
import os
import socket
import struct
import sys
import zlib

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305

KEY_LABEL = b"ovex node key v1"
INITIATOR = b"ovex node hello initiator"
RESPONDER = b"ovex node hello responder"
ROUNDS = 16384
SESSION_COUNTER = 1


def chacha_block(key, counter, nonce12):
    enc = Cipher(algorithms.ChaCha20(key, struct.pack("<I", counter) + nonce12), mode=None).encryptor()
    return enc.update(bytes(64))


def link_key(token):
    key = bytearray(32)
    for i, b in enumerate(token):
        key[i % 32] ^= (b + i // 32) % 256
    for r in range(ROUNDS):
        block = chacha_block(bytes(key), r, KEY_LABEL[:12])
        for i in range(32):
            key[i] ^= block[i]
    return bytes(key)


def session_key(lk, ni, nr):
    n = bytes(a ^ b for a, b in zip(ni[:12], nr[:12]))
    block = chacha_block(lk, SESSION_COUNTER, n)
    return bytes(a ^ b for a, b in zip(lk, block[:32]))


def read_exact(sock, n):
    out = b""
    while len(out) < n:
        chunk = sock.recv(n - len(out))
        if not chunk:
            raise EOFError
        out += chunk
    return out


def read_frame(sock):
    head = read_exact(sock, 9)
    assert head[:4] == b"OVXN", head
    (length,) = struct.unpack("<I", head[5:9])
    return head[4], read_exact(sock, length)


def frame(kind, payload):
    return b"OVXN" + bytes([kind]) + struct.pack("<I", len(payload)) + payload


def seal(key, direction, counter, plaintext, kind=0x7E):
    nonce = bytes([direction]) + struct.pack("<Q", counter) + bytes(3)
    aad = bytes([direction]) + struct.pack("<Q", counter)
    return frame(kind, struct.pack("<Q", counter) + ChaCha20Poly1305(key).encrypt(nonce, plaintext, aad))


def open_sealed(key, direction, payload):
    counter = struct.unpack("<Q", payload[:8])[0]
    nonce = bytes([direction]) + struct.pack("<Q", counter) + bytes(3)
    aad = bytes([direction]) + struct.pack("<Q", counter)
    return counter, ChaCha20Poly1305(key).decrypt(nonce, payload[8:], aad)


def raw_deflate(data):
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def connect(port):
    return socket.create_connection(("127.0.0.1", int(port)))


def cmd_frames(port):
    s = connect(port)
    data = b""
    while True:
        chunk = s.recv(65536)
        if not chunk:
            break
        data += chunk
    print(data.hex())


def cmd_sealed(port, keyhex):
    """The C++ side is the initiator (direction 1). It sends three messages;
    this side reports them, then sends its own row of messages as direction 2."""
    key = bytes.fromhex(keyhex)
    s = connect(port)
    for _ in range(3):
        kind, payload = read_frame(s)
        counter, plain = open_sealed(key, 1, payload)
        if kind == 0x7D:
            size = struct.unpack("<I", plain[:4])[0]
            plain = zlib.decompressobj(-15).decompress(plain[4:])
            assert len(plain) == size
        print("%02x %d %d %d %s" % (kind, counter, plain[0], len(plain) - 1, hashlib.sha256(plain[1:]).hexdigest()[:16]))
    big = b"x" * 40000
    packed = struct.pack("<I", 1 + len(big)) + raw_deflate(b"\x01" + big)
    wrong_size = struct.pack("<I", 2 + len(big)) + raw_deflate(b"\x01" + big)
    out = [
        seal(key, 2, 1, b"\x01a"),
        seal(key, 2, 2, b"\x01b"),
        seal(key, 2, 5, b"\x01c"),
        seal(key, 2, 5, b"\x01dup"),
        seal(key, 2, 4, b"\x01old"),
        seal(key, 2, 6, packed, 0x7D),
        seal(key, 2, 7, wrong_size, 0x7D),
        seal(key, 1, 8, b"\x01reflected"),
        seal(key, 2, 9, b"\x02end"),
    ]
    s.sendall(b"".join(out))
    s.shutdown(socket.SHUT_WR)
    try:
        read_exact(s, 1)
    except EOFError:
        pass


def values_and_extra(plain):
    a, b = struct.unpack("<QQ", plain[:16])
    return "%d %d %s" % (a, b, plain[16:].hex())


def cmd_hello_initiate(port, token, mode="ok"):
    s = connect(port)
    lk = link_key(token.encode())
    ni = os.urandom(16)
    plain = struct.pack("<QQ", 11, 22) + b"extra"
    payload = ni + ChaCha20Poly1305(lk).encrypt(ni[:12], plain, INITIATOR)
    if mode == "short":
        payload = payload[:47]
    s.sendall(frame(112, payload))
    try:
        kind, reply = read_frame(s)
    except EOFError:
        print("closed")
        return
    assert kind == 113 and len(reply) >= 48
    nr = reply[:16]
    answer = ChaCha20Poly1305(lk).decrypt(nr[:12], reply[16:], RESPONDER)
    print(session_key(lk, ni, nr).hex(), values_and_extra(answer))


def cmd_hello_respond(port, token, mode):
    s = connect(port)
    kind, hello = read_frame(s)
    assert kind == 112
    refusals = {
        "refuse-empty": b"",
        "refuse-zero": bytes([0]) + struct.pack("<Q", 2) + b"ok",
        "refuse-kind4": bytes([4]) + struct.pack("<Q", 5) + b"hello",
        "refuse-kind99": bytes([99]) + struct.pack("<Q", 2) + b"no",
        "refuse-long": bytes([4]) + struct.pack("<Q", 2**64 - 1) + b"text",
    }
    if mode in refusals:
        s.sendall(frame(127, refusals[mode]))
        return
    lk = link_key(token.encode())
    ni = hello[:16]
    plain = ChaCha20Poly1305(lk).decrypt(ni[:12], hello[16:], INITIATOR)
    if mode == "wrong-key":
        lk = link_key(b"another token")
    nr = os.urandom(16)
    reply = nr + ChaCha20Poly1305(lk).encrypt(nr[:12], struct.pack("<QQ", 33, 44) + b"back", RESPONDER)
    if mode == "short":
        reply = reply[:47]
    s.sendall(frame(113, reply))
    print(session_key(link_key(token.encode()), ni, nr).hex(), values_and_extra(plain))
    try:
        read_exact(s, 1)
    except EOFError:
        pass


if __name__ == "__main__":
    cmd = sys.argv[1]
    args = sys.argv[2:]
    {"frames": cmd_frames, "sealed": cmd_sealed, "hello-initiate": cmd_hello_initiate,
     "hello-respond": cmd_hello_respond}[cmd](*args)
