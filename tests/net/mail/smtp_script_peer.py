#!/usr/bin/env python3
"""A scripted SMTP server on 127.0.0.1 for one connection: it sends the
greeting, then answers each line the client sends (and each message after
DATA) with the next reply of the script, whatever the line says. Every
line it reads goes to the log, a message as "<data N bytes>".

    smtp_script_peer.py PORT_FILE LOG_FILE CONFIG_JSON

CONFIG_JSON: greeting (bytes to send first), replies (a list; an item is
the bytes to send, null for silence until the client goes, or
{"send": bytes, "tls": true} to send and then take a TLS handshake, or
{"send": bytes, "trickle": true} to send, read the ClientHello and answer
it with a handshake record one byte every 50 ms), cert and key for that
handshake. When the replies run out the server
closes the connection. It ends when its standard input closes.
"""
import json
import os
import socket
import ssl
import sys
import threading
import time

port_file, log_file, config = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])
log = open(log_file, "w")


def note(text):
    log.write(text + "\n")
    log.flush()


def serve(conn):
    reader = conn.makefile("rb")
    conn.sendall(config.get("greeting", "220 script ready\r\n").encode("latin-1"))
    expect_data = False
    for reply in config.get("replies", []):
        if expect_data:
            size = 0
            while True:
                line = reader.readline()
                if not line:
                    return
                if line == b".\r\n":
                    break
                size += len(line)
            note("<data %d bytes>" % size)
            expect_data = False
        else:
            line = reader.readline()
            if not line:
                return
            text = line.decode("latin-1").rstrip("\r\n")
            note(text)
        if reply is None:
            while reader.readline():
                pass
            return
        if isinstance(reply, dict):
            conn.sendall(reply["send"].encode("latin-1"))
            if reply.get("trickle"):
                head = reader.read(5)
                note("<hello %d bytes>" % len(reader.read(int.from_bytes(head[3:5], "big"))))
                end = time.time() + 60
                for b in bytes([22, 3, 3, 0x40, 0]) + bytes([2]) * 16384:
                    if time.time() > end:
                        break
                    conn.sendall(bytes([b]))
                    time.sleep(0.05)
                return
            if reply.get("tls"):
                ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
                ctx.load_cert_chain(config["cert"], config["key"])
                conn = ctx.wrap_socket(conn, server_side=True)
                reader = conn.makefile("rb")
                note("<tls>")
            continue
        conn.sendall(reply.encode("latin-1"))
        if text.upper() == "DATA" and reply.startswith("354"):
            expect_data = True


def main():
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    with open(port_file + ".part", "w") as f:
        f.write(str(server.getsockname()[1]))
    os.rename(port_file + ".part", port_file)

    def accept():
        conn, _ = server.accept()
        try:
            serve(conn)
        except (OSError, ssl.SSLError) as e:
            note("<error %s>" % e)
        finally:
            note("<closed>")
            conn.close()

    threading.Thread(target=accept, daemon=True).start()
    sys.stdin.read()


main()
