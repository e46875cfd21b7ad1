#!/usr/bin/python3
"""Makes DNS messages with name compression, some of them damaged, and prints
each with what dnspython reads from it, one per line:
    <hex>\t<ERR | SKIP | records joined by '|'>
A record is type,owner-hex,target-hex,address."""
import random
import sys

import dns.message
import dns.name
import dns.opcode
import dns.rdataclass
import dns.rdatatype
import dns.rrset

rng = random.Random(int(sys.argv[1]) if len(sys.argv) > 1 else 1)
count = int(sys.argv[2]) if len(sys.argv) > 2 else 3000
ALPHA = "abcdefghijklmnopqrstuvwxyz0123456789_-"
BASES = ["local", "example.com", "_tcp.local", "_udp.local", "lan"]


def label():
    return "".join(rng.choice(ALPHA) for _ in range(rng.randint(1, 12)))


def name():
    parts = [label() for _ in range(rng.randint(0, 3))]
    return dns.name.from_text(".".join(parts + [rng.choice(BASES)]) + ".")


def record(msg):
    owner = name()
    kind = rng.choice(["A", "PTR", "TXT", "AAAA", "SRV", "A"])
    if kind == "A":
        data = ".".join(str(rng.randint(0, 255)) for _ in range(4))
    elif kind == "PTR":
        data = name().to_text()
    elif kind == "TXT":
        data = '"%s"' % label()
    elif kind == "AAAA":
        data = "fe80::%x" % rng.randint(1, 65535)
    else:
        data = "0 0 %d %s" % (rng.randint(1, 65535), name().to_text())
    return dns.rrset.from_text(owner, 120, "IN", kind, data)


def make():
    m = dns.message.Message(id=rng.randint(0, 65535))
    m.flags = 0x8400
    for _ in range(rng.randint(0, 2)):
        m.question.append(dns.rrset.RRset(name(), dns.rdataclass.IN, dns.rdatatype.PTR))
    for section in (m.answer, m.authority, m.additional):
        for _ in range(rng.randint(0, 3)):
            section.append(record(m))
    return bytearray(m.to_wire())


def damage(w):
    how = rng.randint(0, 3)
    if how == 0 and len(w) > 1:
        del w[rng.randint(1, len(w) - 1):]
    elif how == 1 and len(w) > 0:
        for _ in range(rng.randint(1, 4)):
            w[rng.randrange(len(w))] = rng.randint(0, 255)
    elif how == 2 and len(w) > 12:
        i = rng.randrange(12, len(w))
        w[i] = 0xC0 | rng.randint(0, 1)
    return w


def raw(n):
    return b".".join(n.labels[:-1] if n.labels and n.labels[-1] == b"" else n.labels).hex()


def describe(w):
    try:
        m = dns.message.from_wire(bytes(w), ignore_trailing=True, one_rr_per_rrset=True)
    except Exception:
        return "ERR"
    if m.opcode() != dns.opcode.QUERY or m.edns >= 0 or m.had_tsig:
        return "SKIP"
    out = []
    for section in (m.answer, m.authority, m.additional):
        for rrset in section:
            if rrset.rdclass != dns.rdataclass.IN:
                return "SKIP"
            for rd in rrset:
                target = address = ""
                if rrset.rdtype == dns.rdatatype.PTR:
                    target = raw(rd.target)
                elif rrset.rdtype == dns.rdatatype.A:
                    address = rd.address
                out.append("%d,%s,%s,%s" % (rrset.rdtype, raw(rrset.name), target, address))
    return "|".join(out)


for i in range(count):
    w = make()
    if i % 2:
        w = damage(w)
    print("%s\t%s" % (bytes(w).hex(), describe(w)))
