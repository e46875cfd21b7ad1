"""A scripted MySQL-protocol server for the login and answer paths a real
server will not show on demand. Serves one connection, writes its port to
PORT_FILE and what it checked to LOG_FILE.

usage: fake_mysql.py MODE PORT_FILE LOG_FILE"""
import hashlib
import os
import socket
import struct
import sys
import time

MODE, PORT_FILE, LOG_FILE = sys.argv[1], sys.argv[2], sys.argv[3]
PASSWORD = b"pw"
log = open(LOG_FILE, "a", buffering=1)


def packet(seq, payload):
    return struct.pack("<I", len(payload))[:3] + bytes([seq & 255]) + payload


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        part = conn.recv(n - len(data))
        if not part:
            raise EOFError
        data += part
    return data


def read_packet(conn):
    head = read_exact(conn, 4)
    n = head[0] | head[1] << 8 | head[2] << 16
    return head[3], read_exact(conn, n)


def lenenc_str(b):
    assert len(b) < 251
    return bytes([len(b)]) + b


def native(nonce):
    a = hashlib.sha1(PASSWORD).digest()
    c = hashlib.sha1(nonce[:20] + hashlib.sha1(a).digest()).digest()
    return bytes(x ^ y for x, y in zip(a, c))


def sha2(nonce):
    x = hashlib.sha256(PASSWORD).digest()
    z = hashlib.sha256(hashlib.sha256(x).digest() + nonce).digest()
    return bytes(p ^ q for p, q in zip(x, z))


NONCE = bytes(range(65, 85))  # 20 bytes
NONCE2 = bytes(range(97, 117))


def greeting(plugin, plugin_auth=True):
    caps = 0x0200 | 0x8000 | 0x2000 | 0x0001 | 0x0008 | 0x20000
    if plugin_auth:
        caps |= 0x80000
    g = b"\x0a" + b"5.7.0-fake\x00" + struct.pack("<I", 7) + NONCE[:8] + b"\x00"
    g += struct.pack("<H", caps & 0xFFFF) + b"\x2d" + struct.pack("<H", 2) + struct.pack("<H", caps >> 16)
    g += bytes([21]) + b"\x00" * 10 + NONCE[8:] + b"\x00"
    if plugin_auth:
        g += plugin.encode() + b"\x00"
    return g


def ok(seq, status=2):
    return packet(seq, b"\x00\x00\x00" + struct.pack("<HH", status, 0))


def column(seq, name, type_code=253):
    body = lenenc_str(b"def") + lenenc_str(b"") + lenenc_str(b"") + lenenc_str(b"") + lenenc_str(name) + lenenc_str(name)
    body += b"\x0c" + struct.pack("<HIBHB", 45, 80, type_code, 0, 0) + b"\x00\x00"
    return packet(seq, body)


def eof(seq, status=2):
    return packet(seq, b"\xfe\x00\x00" + struct.pack("<H", status))


def result_set(seq, names, rows, status=2, end=True):
    out = packet(seq, bytes([len(names)]))
    seq += 1
    for n in names:
        out += column(seq, n)
        seq += 1
    out += eof(seq)
    seq += 1
    for r in rows:
        out += packet(seq, b"".join(b"\xfb" if v is None else lenenc_str(v) for v in r))
        seq += 1
    if end:
        out += eof(seq, status)
        seq += 1
    return out, seq


def send_without_end(conn, block):
    # Until the client goes away, and 60 s at most.
    end = time.time() + 60
    try:
        while time.time() < end:
            conn.sendall(block)
    except OSError:
        pass
    log.write("client left\n")


def error_packet(seq, code, msg):
    return packet(seq, b"\xff" + struct.pack("<H", code) + b"#42S02" + msg)


def login(conn):
    first = "caching_sha2_password" if MODE.startswith("sha2") or MODE == "switch_native" else "mysql_native_password"
    conn.sendall(packet(0, greeting(first, MODE != "no_plugin_auth")))
    seq, resp = read_packet(conn)
    caps = struct.unpack("<I", resp[:4])[0]
    log.write("caps %08x\n" % caps)
    at = 32
    user_end = resp.index(b"\x00", at)
    log.write("user %s\n" % resp[at:user_end].decode())
    at = user_end + 1
    n = resp[at]
    auth = resp[at + 1:at + 1 + n]
    at += 1 + n
    if caps & 0x08:
        db_end = resp.index(b"\x00", at)
        log.write("db %s\n" % resp[at:db_end].decode())
        at = db_end + 1
    plugin = resp[at:resp.index(b"\x00", at)].decode()
    log.write("plugin %s len %d\n" % (plugin, n))
    expected = sha2(NONCE) if first == "caching_sha2_password" else native(NONCE)
    log.write("first answer %s\n" % ("right" if auth == expected else "wrong"))
    seq += 1
    if MODE == "sha2_fast":
        conn.sendall(packet(seq, b"\x01\x03") + ok(seq + 1))
    elif MODE == "sha2_full":
        conn.sendall(packet(seq, b"\x01\x04"))
    elif MODE in ("switch_native", "switch_sha2"):
        name = b"mysql_native_password" if MODE == "switch_native" else b"caching_sha2_password"
        conn.sendall(packet(seq, b"\xfe" + name + b"\x00" + NONCE2 + b"\x00"))
        seq, answer = read_packet(conn)
        want = native(NONCE2) if MODE == "switch_native" else sha2(NONCE2)
        log.write("switched answer %s\n" % ("right" if answer == want else "wrong"))
        seq += 1
        if MODE == "switch_sha2":
            conn.sendall(packet(seq, b"\x01\x03"))
            seq += 1
        conn.sendall(ok(seq))
    elif MODE == "switch_unknown":
        conn.sendall(packet(seq, b"\xfedialog\x00abc"))
    elif MODE == "switch_four":
        for i in range(4):
            conn.sendall(packet(seq, b"\xfemysql_native_password\x00" + NONCE2 + b"\x00"))
            seq, _ = read_packet(conn)
            log.write("answer %d\n" % (i + 1))
            seq += 1
    else:
        conn.sendall(ok(seq))


def serve(conn):
    login(conn)
    while True:
        try:
            _, q = read_packet(conn)
        except EOFError:
            return
        if q[:1] == b"\x01":
            log.write("quit\n")
            return
        sql = q[1:].decode()
        log.write("query %s\n" % sql)
        if sql == "COMMIT" and MODE == "refuse_commit":
            conn.sendall(error_packet(1, 1180, b"Got error during COMMIT"))
        elif sql == "SELECT bye":
            return
        elif sql.startswith("SELECT") or sql.startswith("CALL"):
            pass
        else:
            conn.sendall(ok(1))
            continue
        if sql == "COMMIT" and MODE == "refuse_commit":
            continue
        if MODE == "multi_result" and sql == "CALL p()":
            first, seq = result_set(1, [b"a"], [[b"1"]], status=2 | 8)
            second, seq = result_set(seq, [b"b"], [[b"2"], [b"3"]], status=2 | 8)
            conn.sendall(first + second + ok(seq))
        elif MODE == "hostile" and sql == "SELECT huge":
            # 2^40 columns announced, then definitions without end.
            conn.sendall(packet(1, b"\xfe" + struct.pack("<Q", 1 << 40)))
            send_without_end(conn, b"".join(column(2 + i, b"c") for i in range(1000)))
            return
        elif MODE == "hostile" and sql == "SELECT endless":
            # One column, then rows without end.
            out, seq = result_set(1, [b"n"], [], end=False)
            conn.sendall(out)
            send_without_end(conn, b"".join(packet(seq + i, lenenc_str(b"row")) for i in range(1000)))
            return
        elif MODE == "hostile" and sql == "SELECT slow rows":
            # One column, then three rows, each well inside a read time-out
            # of one second, all of them well past it.
            out, seq = result_set(1, [b"n"], [], end=False)
            conn.sendall(out)
            for i in range(3):
                time.sleep(0.6)
                conn.sendall(packet(seq + i, lenenc_str(b"%d" % i)))
            conn.sendall(eof(seq + 3))
            continue
        elif MODE == "hostile" and sql == "SELECT slow":
            # Three columns, each well inside a read time-out of one second,
            # all of them well past it.
            conn.sendall(packet(1, b"\x03"))
            for i in range(3):
                time.sleep(0.6)
                conn.sendall(column(2 + i, b"c%d" % i))
            conn.sendall(eof(5) + packet(6, lenenc_str(b"1") + lenenc_str(b"2") + lenenc_str(b"3")) + eof(7))
            continue
        elif MODE == "hostile" and sql == "SELECT most":
            # The largest column count a result may have.
            body = packet(1, b"\xfc" + struct.pack("<H", 4096))
            body += b"".join(column(2 + i, b"c%d" % i) for i in range(4096))
            body += eof(2 + 4096) + packet(3 + 4096, lenenc_str(b"v") * 4096) + eof(4 + 4096)
            conn.sendall(body)
        elif MODE == "error_after_rows" and sql == "SELECT rows":
            part, seq = result_set(1, [b"x", b"y"], [[b"1", None], [b"2", b"two"]], end=False)
            conn.sendall(part + error_packet(seq, 1317, b"Query execution was interrupted"))
        else:
            out, _ = result_set(1, [b"echo"], [[sql.encode()]])
            conn.sendall(out)


srv = socket.socket()
srv.bind(("127.0.0.1", 0))
srv.listen(1)
with open(PORT_FILE + ".tmp", "w") as f:
    f.write(str(srv.getsockname()[1]))
os.rename(PORT_FILE + ".tmp", PORT_FILE)
srv.settimeout(30)
conn, _ = srv.accept()
try:
    serve(conn)
except (EOFError, OSError):
    log.write("client left\n")
log.write("end\n")
conn.close()
