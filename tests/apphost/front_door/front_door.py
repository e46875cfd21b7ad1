#!/usr/bin/env python3
"""`velth app run` of the app beside this script, tried as a new user would:
settings and a secret given with --dir, the report lines, then its front door
over raw sockets (gzip, sizes, HEAD, favicon, 413, the upgrade header, event
keep-alives, a websocket), to http.client (a 413 read after a whole upload)
and in headless chromium. Prints "ok" or fails.

Usage: front_door.py VELTH_EXE"""
import base64
import gzip
import http.client
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

velth = sys.argv[1]
here = os.path.dirname(os.path.abspath(__file__))
failures = []


def check(what, ok, got=None):
    if not ok:
        failures.append(f"{what}: got {got!r}")


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def raw(port, data, timeout=10):
    """Sends bytes, reads until the server closes; the whole answer."""
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    s.sendall(data)
    out = b""
    while True:
        try:
            piece = s.recv(65536)
        except socket.timeout:
            break
        if not piece:
            break
        out += piece
    s.close()
    return out


def split(answer):
    head, _, body = answer.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = [tuple(x.split(": ", 1)) for x in lines[1:]]
    return lines[0], headers, body


def header(headers, name):
    vals = [v for k, v in headers if k.lower() == name.lower()]
    return vals[-1] if vals else None


def get(port, path, extra="", method="GET"):
    return split(raw(port, f"{method} {path} HTTP/1.1\r\nHost: x\r\n{extra}\r\n".encode()))


work = tempfile.mkdtemp(prefix="velth-front-door-")
proc = None
try:
    app = os.path.join(work, "shop")
    os.mkdir(app)
    port = free_port()
    for name in ("app.vl", "main.vl"):
        text = open(os.path.join(here, name)).read().replace("18099", str(port))
        open(os.path.join(app, name), "w").write(text)

    r = subprocess.run([velth, "app", "set", "shop", "GREETING=hello", "--dir", app], capture_output=True, text=True)
    check("set", r.returncode == 0 and r.stdout == f"shop: settings changed in {app}/.velth; restart `velth app run` to use them\n", r)
    r = subprocess.run([velth, "app", "secret", "shop", "TOKEN", "--dir", app], input="t0k\r\n", capture_output=True, text=True)
    check("secret", r.returncode == 0 and "secrets changed" in r.stdout, r)
    r = subprocess.run([velth, "app", "secret", "shop", "EMPTY", "--dir", app], input="\r\n", capture_output=True, text=True)
    check("empty secret", r.returncode == 1 and r.stderr == "velth app: no value on stdin for EMPTY\n", r)
    r = subprocess.run([velth, "app", "set", "shop", "A=1", "B", "--dir", app], capture_output=True, text=True)
    check("set usage", r.returncode == 64 and r.stderr == "velth app set APP KEY=VALUE... --dir DIR\n", r)
    r = subprocess.run([velth, "app", "set", "Shop 2", "A=1", "--dir", app], capture_output=True, text=True)
    check("app name", r.returncode == 64 and r.stderr == "velth app: not an app name: Shop 2\n", r)
    r = subprocess.run([velth, "app", "set", "shop", "DROP=1", "--dir", app], capture_output=True, text=True)
    r = subprocess.run([velth, "app", "unset", "shop", "DROP", "NEVER", "--dir", app], capture_output=True, text=True)
    settings = json.load(open(os.path.join(app, ".velth", "apps", "shop", "settings.json")))
    check("unset", r.returncode == 0 and settings == {"GREETING": "hello"}, (r, settings))
    for name in ("machine.key", "apps/shop/secrets.sealed"):
        mode = os.stat(os.path.join(app, ".velth", name)).st_mode & 0o777
        check(name + " mode", mode == 0o600, oct(mode))

    proc = subprocess.Popen([velth, "app", "run", app], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    report = [proc.stdout.readline().rstrip("\n") for _ in range(3)]
    check("report", report[0].startswith("shop: version ") and report[0].endswith(" (first deploy)")
          and report[1:] == ["  started; healthy", "  running"], report)
    version = report[0].split()[2]

    status, headers, body = get(port, "/env")
    check("env", body == f"shop {version} hello t0k".encode(), body)

    # Compression: the Vary header whenever it could be compressed.
    rows = [
        ("/json1024", "gzip", True, True),
        ("/json1024", "gzip;q=0, *", True, False),
        ("/json1024", "*;q=0.5", True, True),
        ("/json1024", "x-gzip", True, True),
        ("/json1024", "identity", True, False),
        ("/json1024", None, True, False),
        ("/html1023", "gzip", False, False),
    ]
    for path, accept, vary, gz in rows:
        status, headers, body = get(port, path, f"Accept-Encoding: {accept}\r\n" if accept else "")
        check(f"{path} {accept} vary", (header(headers, "Vary") == "Accept-Encoding") == vary, headers)
        check(f"{path} {accept} gzip", (header(headers, "Content-Encoding") == "gzip") == gz, headers)
        check(f"{path} {accept} length", header(headers, "Content-Length") == str(len(body)), headers)
        plain = gzip.decompress(body) if gz else body
        check(f"{path} {accept} body", plain == b"a" * (1024 if path == "/json1024" else 1023), len(plain))

    status, headers, body = get(port, "/sized", method="HEAD")
    check("HEAD", status == "HTTP/1.1 200 OK" and header(headers, "Content-Length") == "1024" and body == b"", (status, headers, body))
    for target in ("/favicon.ico", "/favicon.ico?x=1"):
        answer = raw(port, f"GET {target} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
        check(target, answer == b"HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", answer)

    too_large = b"HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
    body64 = b"b" * 64
    status, headers, body = split(raw(port, b"POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 64\r\n\r\n" + body64))
    check("64 bytes", body == body64, body)
    began = time.time()
    answer = raw(port, b"POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 65\r\n\r\n")
    check("413 declared", answer == too_large, answer)
    check("413 then the end at once", time.time() - began < 3, time.time() - began)
    # python3's http.client sends the whole body before it reads: the
    # lingering close drains 20 MB, so it reads the 413 every time.
    body20 = b"u" * 20000000
    statuses = []
    for _ in range(8):
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        try:
            c.request("POST", "/echo", body=body20)
            statuses.append(c.getresponse().status)
        except OSError as e:
            statuses.append(type(e).__name__)
        c.close()
    check("413 read after a whole upload", statuses == [413] * 8, statuses)
    chunked = b"POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + b"20\r\n" + b"c" * 32 + b"\r\n"
    answer = raw(port, chunked + b"21\r\n" + b"c" * 33 + b"\r\n0\r\n\r\n")
    check("413 chunked", answer == too_large, answer)
    status, headers, body = split(raw(port, chunked + b"20\r\n" + b"c" * 32 + b"\r\n0\r\n\r\n"))
    check("64 chunked", body == b"c" * 64, body)

    status, headers, body = get(port, "/headers", "X-Velth-Upgrade: forged\r\nX-Other: kept\r\n")
    seen = json.loads(body)
    check("upgrade stripped", "x-velth-upgrade" not in seen and seen.get("x-other") == "kept", seen)

    answer = raw(port, b"GET /chunks HTTP/1.1\r\nHost: x\r\n\r\n")
    # Written as it comes: one head without a length, the body ended by the close.
    check("chunks", answer.startswith(b"HTTP/1.1 200 OK\r\n") and b"Content-Length" not in answer
          and answer.endswith(b"\r\nConnection: close\r\n\r\none\ntwo\n"), answer)

    # A websocket the app takes over.
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    key = base64.b64encode(os.urandom(16)).decode()
    s.sendall(f"GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n".encode())
    got = b""
    while b"welcome" not in got:
        piece = s.recv(4096)
        if not piece:
            break
        got += piece
    s.close()
    check("websocket", got.startswith(b"HTTP/1.1 101 ") and b"\x81\x07welcome" in got, got)

    # The page in a real browser.
    exe = shutil.which("chromium-headless-shell") or shutil.which("chromium")
    dom = subprocess.run([exe, "--headless", "--no-sandbox", "--disable-gpu", "--dump-dom", f"http://127.0.0.1:{port}/"],
                         capture_output=True, text=True, timeout=60)
    check("browser", "hello from shop" in dom.stdout, dom.stdout[-400:] + dom.stderr[-400:])

    # An event stream with nothing new hears a keep-alive after 15 s.
    s = socket.create_connection(("127.0.0.1", port), timeout=25)
    s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nAccept: text/event-stream\r\n\r\n")
    got, start = b"", time.time()
    while b": keepalive\n\n" not in got and time.time() - start < 22:
        piece = s.recv(65536)
        if not piece:
            break
        got += piece
    waited = time.time() - start
    s.close()
    check("stream head", got.startswith(b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"), got[:200])
    check("keepalive", b": keepalive\n\n" in got and 14 <= waited <= 20, (waited, got[-100:]))

    # The run follows the app's log: what the app prints shows up there.
    status, headers, body = get(port, "/say?hi")
    check("say", body == b"ok", body)
    time.sleep(1.5)
    proc.terminate()
    out, err = proc.communicate(timeout=10)
    proc = None
    check("followed", any(line.endswith("  said hi") for line in out.splitlines()), out[-500:])
finally:
    if proc is not None:
        proc.kill()
        proc.wait()
    shutil.rmtree(work, ignore_errors=True)

if failures:
    for f in failures:
        print("FAIL", f)
    sys.exit(1)
print("ok")
