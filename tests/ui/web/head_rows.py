#!/usr/bin/env python3
"""Request heads at the edges of HTTP/1.1, sent raw to a web server on
loopback (the serve command or an app's front door), each on a connection of
its own, and the uploads of clients that wait for 100 Continue.

The server runs routes `GET /api` ("api"), `GET /api/x` (its path and
query), `GET /echo` (its X-A field) and `POST /up` (its body's length).

`heads`: one line for each row whose answer is not the one wanted (its
status, its body where one is wanted, within 5 s, and the connection closed
after it), then "done".
`continue`: curl -T of 10 MB with curl's own Expect, waiting up to 60 s
for the 100; node's http client sending its body on 'continue'; a raw
client that waits for the 100 before its body, and one whose length is past
any limit, answered 413 with no 100 first.

Usage: head_rows.py PORT heads|continue"""
import os
import socket
import subprocess
import sys
import tempfile
import time

port, mode = int(sys.argv[1]), sys.argv[2]
HOST = "Host: 127.0.0.1:%d\r\n" % port

# (what, raw request, wanted status line, wanted body or None)
rows = [
    ("an ordinary GET", "GET /api HTTP/1.1\r\n" + HOST + "\r\n", "HTTP/1.1 200 OK", "api"),
    ("no Host at all", "GET /api HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", "api"),
    ("an HTTP/1.0 GET", "GET /api HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK", "api"),
    ("a 65,536-byte header value", "GET /api HTTP/1.1\r\n" + HOST + "X-Big: " + "a" * 65536 + "\r\n\r\n",
     "HTTP/1.1 431 Request Header Fields Too Large", None),
    ("many cookies past the limit", "GET /api HTTP/1.1\r\n" + HOST +
     "".join("Cookie: c%d=%s\r\n" % (i, "v" * 1000) for i in range(70)) + "\r\n",
     "HTTP/1.1 431 Request Header Fields Too Large", None),
    ("a 70,000-byte target", "GET /" + "a" * 70000 + " HTTP/1.1\r\n" + HOST + "\r\n", "HTTP/1.1 414 URI Too Long",
     None),
    ("a head ended by bare LFs", "GET /api HTTP/1.1\nHost: x\n\n", "HTTP/1.1 400 Bad Request", None),
    ("LF headers under a CRLF line", "GET /api HTTP/1.1\r\nHost: x\nX-A: 1\n\n", "HTTP/1.1 400 Bad Request", None),
    ("a head ending CRLF LF", "GET /api HTTP/1.1\r\nHost: x\r\n\n", "HTTP/1.1 400 Bad Request", None),
    ("a bare LF after the request line", "GET /api HTTP/1.1\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request", None),
    ("an absolute-form target", "GET http://y:81/api/x?q=1 HTTP/1.1\r\nHost: y:81\r\n\r\n", "HTTP/1.1 200 OK",
     "/api/x q=1"),
    ("a target of no form", "GET api HTTP/1.1\r\n" + HOST + "\r\n", "HTTP/1.1 400 Bad Request", None),
    ("get in small letters", "get /api HTTP/1.1\r\n" + HOST + "\r\n", "HTTP/1.1 501 Not Implemented", None),
    ("post in small letters", "post /up HTTP/1.1\r\n" + HOST + "Content-Length: 2\r\n\r\nhi",
     "HTTP/1.1 501 Not Implemented", None),
    ("two Host lines", "GET /api HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "HTTP/1.1 400 Bad Request", None),
    ("a Host with a blank inside", "GET /api HTTP/1.1\r\nHost: a b\r\n\r\n", "HTTP/1.1 400 Bad Request", None),
    ("HTTP/2.0", "GET /api HTTP/2.0\r\n" + HOST + "\r\n", "HTTP/1.1 505 HTTP Version Not Supported", None),
    ("X-A twice", "GET /echo HTTP/1.1\r\n" + HOST + "X-A: 1\r\nX-A: 2\r\n\r\n", "HTTP/1.1 200 OK", "1, 2"),
    ("a length past any limit, asking to continue",
     "POST /up HTTP/1.1\r\n" + HOST + "Expect: 100-continue\r\nContent-Length: 999999999999\r\n\r\n",
     "HTTP/1.1 413 Payload Too Large", None),
]


def one(raw, wait=20):
    """The whole answer, seconds until its first byte, and whether the server
    then ended the connection."""
    s = socket.create_connection(("127.0.0.1", port), timeout=wait)
    start = time.time()
    first = None
    try:
        s.sendall(raw.encode("latin-1"))
    except OSError:
        pass  # refused before all of it was taken: the answer still waits
    got, closed = b"", False
    try:
        while time.time() - start < wait:
            piece = s.recv(65536)
            if not piece:
                closed = True
                break
            if first is None:
                first = time.time() - start
            got += piece
    except OSError:
        closed = got != b""  # reset after the answer: ended too
    s.close()
    return got.decode("latin-1"), first, closed


def body_of(answer):
    return answer.split("\r\n\r\n", 1)[1] if "\r\n\r\n" in answer else ""


if mode == "heads":
    for what, raw, status, body in rows:
        got, first, closed = one(raw)
        line = got.split("\r\n", 1)[0] if got else "(no answer)"
        quick = first is not None and first < 5
        if line != status or (body is not None and body_of(got) != body) or not quick or not closed:
            print("%s: %s %r, within 5 s %s, closed %s; wanted %s" % (what, line, body_of(got)[:80], quick, closed,
                                                                       status))
    print("done")
elif mode == "continue":
    url = "http://127.0.0.1:%d/up" % port
    with tempfile.TemporaryDirectory() as folder:
        name = os.path.join(folder, "ten")
        with open(name, "wb") as f:
            f.write(b"z" * 10485760)
        # curl asks for 100 Continue itself for a body this large; a server
        # that never answers it would hold the upload the whole 60 s.
        r = subprocess.run(["curl", "-sS", "--max-time", "90", "--expect100-timeout", "60", "-X", "POST", "-T", name,
                            "-w", " %{http_code} %{time_total}", url], capture_output=True, text=True)
        words = r.stdout.split()
        quick = len(words) == 3 and float(words[2]) < 30
        print("curl -T of 10 MB:", " ".join(words[:2]), r.stderr.strip(), "well before the wait's end", quick)
    node = r"""
const http = require('http');
const body = Buffer.alloc(5, 'h');
const req = http.request({host: '127.0.0.1', port: PORT, method: 'POST', path: '/up',
                          headers: {'Expect': '100-continue', 'Content-Length': body.length}});
const timer = setTimeout(() => { console.log('no answer in 20 s'); process.exit(0); }, 20000);
let continued = false;
req.on('continue', () => { continued = true; req.end(body); });
req.on('response', (res) => {
  let text = '';
  res.on('data', (d) => { text += d; });
  res.on('end', () => { clearTimeout(timer); console.log('continued', continued, res.statusCode, text); });
});
req.on('error', (e) => { clearTimeout(timer); console.log('error', e.message); });
""".replace("PORT", str(port))
    r = subprocess.run(["node", "-e", node], capture_output=True, text=True)
    print("node's http on continue:", (r.stdout.strip() + " " + r.stderr.strip()).strip())
    s = socket.create_connection(("127.0.0.1", port), timeout=20)
    s.sendall(("POST /up HTTP/1.1\r\n" + HOST + "Expect: 100-continue\r\nContent-Length: 5\r\n\r\n").encode())
    interim = b""
    while not interim.endswith(b"\r\n\r\n"):
        piece = s.recv(1)
        if not piece:
            break
        interim += piece
    s.sendall(b"hello")
    final = b""
    while True:
        piece = s.recv(65536)
        if not piece:
            break
        final += piece
    s.close()
    print("raw, waiting for the 100:", interim.decode().strip(), "then", final.decode().split("\r\n", 1)[0],
          body_of(final.decode()))
