#!/usr/bin/env python3
"""Requests whose framing readers could take two ways, sent raw to a web
server on loopback (the serve command or an app's front door), each on a
connection of its own: one line per request with the answer and whether the
server then closed the connection. With `uploads`, honest uploads to PATH
by curl as well: chunked at 40 KB/s and by Content-Length, each printed with
its answer's body and status.

Usage: framing_rows.py PORT rows|uploads [PATH]"""
import shlex
import socket
import subprocess
import sys
import time

port, mode = int(sys.argv[1]), sys.argv[2]
path = sys.argv[3] if len(sys.argv) > 3 else "/up"
HEAD = "POST %s HTTP/1.1\r\nHost: x\r\n" % path
SMUGGLED = "GET /hidden HTTP/1.1\r\nHost: x\r\n\r\n"
CHUNKED = HEAD + "Transfer-Encoding: chunked\r\n\r\n"

rows = [
    ("two lengths, 0 then 31", HEAD + "Content-Length: 0\r\nContent-Length: %d\r\n\r\n%s" % (len(SMUGGLED), SMUGGLED)),
    ("two lengths, 31 then 0", HEAD + "Content-Length: %d\r\nContent-Length: 0\r\n\r\n%s" % (len(SMUGGLED), SMUGGLED)),
    ("a blank before the colon", HEAD + "Transfer-Encoding : chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n"),
    ("a blank before the colon alone", HEAD + "Content-Length : 5\r\n\r\nhello"),
    ("a folded coding", HEAD + "X-A: a\r\n Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n"),
    ("a folded line with a tab", HEAD + "X-A: a\r\n\tb\r\nContent-Length: 0\r\n\r\n"),
    ("chunk size +5", CHUNKED + "+5\r\nhello\r\n0\r\n\r\n"),
    ("chunk size 0x5", CHUNKED + "0x5\r\nhello\r\n0\r\n\r\n"),
    ("chunk size ' 5'", CHUNKED + " 5\r\nhello\r\n0\r\n\r\n"),
    ("chunk size 5zz", CHUNKED + "5zz\r\nhello\r\n0\r\n\r\n"),
    ("chunk size -0", CHUNKED + "-0\r\n\r\n"),
    ("an empty size line", CHUNKED + "\r\nhello\r\n0\r\n\r\n"),
    ("junk after chunk data", CHUNKED + "5\r\nhelloXY\r\n0\r\n\r\n"),
    ("a bare LF after a size line", CHUNKED + "5\nhello\r\n0\r\n\r\n"),
    ("a length and chunked both", HEAD + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"),
    ("chunked and a length both", HEAD + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n"),
    ("a bare LF inside a header", HEAD + "X-A: a\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"),
    ("a bare CR inside a header", HEAD + "X-A: a\rTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"),
    ("a line with no colon", HEAD + "Transfer-Encoding chunked\r\n\r\n0\r\n\r\n"),
    ("a coding from HTTP/1.0", HEAD.replace("1.1", "1.0") + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n"),
]


def one(raw):
    """The whole answer, and whether the server ended the connection after it."""
    s = socket.create_connection(("127.0.0.1", port), timeout=20)
    s.sendall(raw.encode("latin-1"))
    got, closed = b"", False
    start = time.time()
    try:
        while time.time() - start < 20:
            piece = s.recv(65536)
            if not piece:
                closed = True
                break
            got += piece
    except OSError:
        closed = got != b""  # reset after the answer: ended too
    s.close()
    return got.decode("latin-1"), closed


if mode == "rows":
    for what, raw in rows:
        got, closed = one(raw)
        line = got.split("\r\n", 1)[0] if got else "(no answer)"
        whole = got == "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
        print("%s: %s%s, closed %s" % (what, line, "" if whole or not got else " (%r)" % got[:200], closed))
    print("done")
elif mode == "uploads":
    url = "http://127.0.0.1:%d%s" % (port, path)
    curl = ["curl", "-sS", "--max-time", "90", "-X", "POST", "-H", "Expect:", "-w", " %{http_code}"]
    chunked = subprocess.run("head -c 409600 /dev/zero | " + shlex.join(curl) +
                             " --limit-rate 40K -H 'Transfer-Encoding: chunked' -T - " + url,
                             shell=True, capture_output=True, text=True)
    print("chunked at 40 KB/s:", (chunked.stdout.strip() + " " + chunked.stderr.strip()).strip())
    plain = subprocess.run("head -c 409600 /dev/zero | " + shlex.join(curl) + " --data-binary @- " + url,
                           shell=True, capture_output=True, text=True)
    print("by Content-Length:", (plain.stdout.strip() + " " + plain.stderr.strip()).strip())
