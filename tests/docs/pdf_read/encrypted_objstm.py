#!/usr/bin/env python3
"""Writes an RC4-encrypted (revision 2) PDF whose catalog lies inside an
encrypted object stream, described by a cross-reference stream. Usage:
encrypted_objstm.py OUT USER_PASSWORD"""
import hashlib
import struct
import sys

PAD = bytes.fromhex("28BF4E5E4E758A4164004E56FFFA01082E2E00B6D0683E802F0CA9FE6453697A")


def rc4(key, data):
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) & 255
        s[i], s[j] = s[j], s[i]
    out = bytearray()
    a = b = 0
    for c in data:
        a = (a + 1) & 255
        b = (b + s[a]) & 255
        s[a], s[b] = s[b], s[a]
        out.append(c ^ s[(s[a] + s[b]) & 255])
    return bytes(out)


def pad(pw):
    return (pw + PAD)[:32]


out_path, user = sys.argv[1], sys.argv[2].encode()
owner = b"owner"
file_id = b"0123456789abcdef"
P = -4
O = rc4(hashlib.md5(pad(owner)).digest()[:5], pad(user))
key = hashlib.md5(pad(user) + O + struct.pack("<i", P) + file_id).digest()[:5]
U = rc4(key, PAD)


def obj_key(num):
    return hashlib.md5(key + struct.pack("<i", num)[:3] + b"\0\0").digest()[:10]


def hexs(b):
    return b"<" + b.hex().encode() + b">"


packed = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
          b"<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>"]
header = b""
body = b""
for i, o in enumerate(packed):
    header += b"%d %d " % (i + 1, len(body))
    body += o + b" "
objstm = header + body
content = b"BT (inside an encrypted object stream) Tj ET"

f = bytearray(b"%PDF-1.5\n")
offsets = {}


def put(num, text):
    offsets[num] = len(f)
    f.extend(b"%d 0 obj\n" % num + text + b"\nendobj\n")


enc4 = rc4(obj_key(4), content)
put(4, b"<< /Length %d >>\nstream\n" % len(enc4) + enc4 + b"\nendstream")
enc5 = rc4(obj_key(5), objstm)
put(5, b"<< /Type /ObjStm /N 3 /First %d /Length %d >>\nstream\n" % (len(header), len(enc5)) + enc5 + b"\nendstream")
put(6, b"<< /Filter /Standard /V 1 /R 2 /O " + hexs(O) + b" /U " + hexs(U) + b" /P %d >>" % P)
xref_at = len(f)
rows = struct.pack(">BIH", 0, 0, 65535)
for i in range(3):
    rows += struct.pack(">BIH", 2, 5, i)
rows += struct.pack(">BIH", 1, offsets[4], 0) + struct.pack(">BIH", 1, offsets[5], 0)
rows += struct.pack(">BIH", 1, offsets[6], 0) + struct.pack(">BIH", 1, xref_at, 0)
f.extend(b"7 0 obj\n<< /Type /XRef /Size 8 /W [1 4 2] /Root 1 0 R /Encrypt 6 0 R /ID [" + hexs(file_id) + hexs(file_id) +
         b"] /Length %d >>\nstream\n" % len(rows) + rows + b"\nendstream\nendobj\nstartxref\n%d\n%%%%EOF\n" % xref_at)
open(out_path, "wb").write(f)
