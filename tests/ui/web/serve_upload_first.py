#!/usr/bin/env python3
"""POSTs of a body past the server's limit with python3's http.client, which
sends the whole body before it reads anything: the status each one reads
(or the error it ends in), one line per try.

Usage: serve_upload_first.py PORT BYTES TRIES"""
import http.client
import sys

port, size, tries = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
body = b"u" * size
for _ in range(tries):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    try:
        c.request("POST", "/", body=body, headers={"Content-Type": "application/octet-stream"})
        print(c.getresponse().status)
    except OSError as e:
        print(type(e).__name__)
    finally:
        c.close()
