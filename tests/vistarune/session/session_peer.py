#!/usr/bin/python3
"""An independent peer for the session tests, written from the wire rules
with python3-cryptography. Modes:
  ids                    stdin: hex seeds, one a line; prints seed public id number
"""
import hashlib
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "..", "..", "..", "src", "vistarune", "session", "labels.h")


def read_labels():
    text = open(SOURCE, encoding="ascii").read()
    return {m.group(1): m.group(2).encode("ascii")
            for m in re.finditer(r'k(\w+)\[\] = "([^"]*)";', text)}


LABELS = read_labels()
ALPHABET = "abcdefghjkmnpqrstuvwxyz23456789"


def machine_id(public):
    n = int.from_bytes(hashlib.sha256(LABELS["MachineId"] + public).digest(), "big")
    out = ""
    for _ in range(20):
        n, r = divmod(n, 31)
        out += ALPHABET[r]
    return out


def machine_number(mid):
    h = hashlib.sha256(LABELS["MachineNumber"] + mid.encode("ascii")).digest()
    return str(int.from_bytes(h[:8], "big") % 9000000000 + 1000000000)


def public_of(seed):
    from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
    from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat
    return Ed25519PrivateKey.from_private_bytes(seed).public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)


def mode_ids():
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        pub = public_of(bytes.fromhex(line))
        mid = machine_id(pub)
        print(line, pub.hex(), mid, machine_number(mid))


if __name__ == "__main__":
    {"ids": mode_ids}[sys.argv[1]]()
