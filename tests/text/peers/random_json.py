#!/usr/bin/env python3
"""Random JSON documents and what python3 writes back for each.

usage: random_json.py COUNT SEED > cases
Each case is the document, then json.dumps of json.loads of it (compact,
ensure_ascii=False, lone surrogates passed through as UTF-8 would spell
them), each preceded by its byte length in 10 decimal digits."""
import json
import random
import sys

SPACE = [" ", "\t", "\n", "\r"]


def ws(r):
    return "".join(r.choice(SPACE) for _ in range(r.choice([0, 0, 0, 1, 2])))


def number(r):
    kind = r.randrange(4)
    if kind == 0:
        n = r.randrange(-10**r.randrange(1, 25), 10**r.randrange(1, 25))
        return str(n) if n != 0 else "0"
    # repr of a float is what python3 writes back for it.
    f = r.uniform(-1, 1) * 10 ** r.randrange(-30, 30)
    if f == 0:
        return "0.5"
    return repr(f)


def string_body(r):
    out = []
    for _ in range(r.randrange(0, 12)):
        k = r.randrange(10)
        if k < 4:
            out.append(r.choice("abcxyz019 /:-_"))
        elif k == 4:
            out.append(r.choice(['\\"', "\\\\", "\\/", "\\b", "\\f", "\\n", "\\r", "\\t"]))
        elif k == 5:
            out.append("\\u%04x" % r.randrange(0, 0xD800))
        elif k == 6:
            cp = r.randrange(0x10000, 0x110000) - 0x10000
            hi, lo = 0xD800 + (cp >> 10), 0xDC00 + (cp & 0x3FF)
            fmt = r.choice(["\\u%04x\\u%04x", "\\u%04X\\u%04X"])
            out.append(fmt % (hi, lo))
        elif k == 7:
            out.append(r.choice(["é", "ж", "中", "😀", "\x7f"]))
        elif k == 8:
            out.append("\\u%04x" % r.randrange(0xD800, 0xE000))  # a lone surrogate
        else:
            out.append("\\u%04x" % r.randrange(0, 0x20))
    return '"' + "".join(out) + '"'


def value(r, depth):
    k = r.randrange(8 if depth < 5 else 5)
    if k == 0:
        return r.choice(["true", "false", "null"])
    if k in (1, 2):
        return number(r)
    if k in (3, 4):
        return string_body(r)
    if k in (5, 6):
        keys = [string_body(r) for _ in range(r.randrange(0, 6))]
        members = []
        # Only the outermost object grows past the reader's hashed-lookup size.
        for _ in range(r.randrange(0, 24 if depth == 0 else 4)):
            key = r.choice(keys) if keys and r.random() < 0.3 else string_body(r)
            members.append(ws(r) + key + ws(r) + ":" + value(r, depth + 1) + ws(r))
        return "{" + ws(r) + ",".join(members) + "}"
    items = [value(r, depth + 1) for _ in range(r.randrange(0, 4))]
    return "[" + ws(r) + ",".join(items) + ws(r) + "]"


def main():
    count, seed = int(sys.argv[1]), int(sys.argv[2])
    r = random.Random(seed)
    out = sys.stdout.buffer
    for _ in range(count):
        doc = ws(r) + value(r, 0) + ws(r)
        back = json.dumps(json.loads(doc), separators=(",", ":"), ensure_ascii=False)
        for text in (doc, back):
            data = text.encode("utf-8", "surrogatepass")
            out.write(b"%010d" % len(data))
            out.write(data)


main()
