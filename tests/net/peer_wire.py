"""What the loopback peers of peers.py and stalled_peers.py share: telling
the test their port and what they saw, reading an HTTP head, and websocket
frames and keys.
"""
import base64
import hashlib
import os
import struct
import threading

_log_lock = threading.Lock()


def log(logfile, line):
    with _log_lock:
        with open(logfile, "a") as f:
            f.write(line + "\n")


def announce(portfile, port):
    # Written whole under another name first, so the test never reads half.
    tmp = portfile + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(port))
    os.replace(tmp, portfile)


def read_head(c):
    data = b""
    while b"\r\n\r\n" not in data:
        part = c.recv(1)
        if not part:
            return None
        data += part
    return data.decode("latin-1")


def accept_key(key):
    return base64.b64encode(hashlib.sha1((key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest()).decode()


def frame(opcode, payload, fin=True, mask=None):
    b0 = (0x80 if fin else 0) | opcode
    n = len(payload)
    mbit = 0x80 if mask else 0
    if n <= 125:
        head = bytes([b0, mbit | n])
    elif n <= 65535:
        head = bytes([b0, mbit | 126]) + struct.pack(">H", n)
    else:
        head = bytes([b0, mbit | 127]) + struct.pack(">Q", n)
    if mask:
        payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        head += mask
    return head + payload
