#!/usr/bin/env python3
"""Uploads one body to a server on loopback and prints the CPU seconds the
server's process spent on it (user + system, from /proc), then the answer's
status and body. The body is 10 MB of 'b' by Content-Length, or the same
bytes in chunks of CHUNK bytes each.

Usage: upload.py PID PORT PATH plain|chunked [CHUNK] [MB]"""
import os
import socket
import sys

pid, port, path, mode = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
chunk = int(sys.argv[5]) if len(sys.argv) > 5 else 1
size = (int(sys.argv[6]) if len(sys.argv) > 6 else 10) * 1000 * 1000
tick = os.sysconf("SC_CLK_TCK")


def cpu():
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / tick  # utime, stime


if mode == "plain":
    head = f"POST {path} HTTP/1.1\r\nHost: x\r\nContent-Length: {size}\r\n\r\n".encode()
    wire = [b"b" * size]
else:
    head = f"POST {path} HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n".encode()
    one = b"%x\r\n" % chunk + b"b" * chunk + b"\r\n"
    block = one * max(1, 65536 // len(one))
    per_block = chunk * (len(block) // len(one))
    wire = []
    left = size
    while left >= per_block:
        wire.append(block)
        left -= per_block
    while left > 0:
        n = min(chunk, left)
        wire.append(b"%x\r\n" % n + b"b" * n + b"\r\n")
        left -= n
    wire.append(b"0\r\n\r\n")

before = cpu()
s = socket.create_connection(("127.0.0.1", port), timeout=120)
s.sendall(head)
for piece in wire:
    s.sendall(piece)
answer = b""
while True:
    got = s.recv(65536)
    if not got:
        break
    answer += got
s.close()
after = cpu()
status = answer.split(b"\r\n", 1)[0].decode("latin-1")
body = answer.partition(b"\r\n\r\n")[2][:40].decode("latin-1")
print(f"{after - before:.3f} {status} {body}")
