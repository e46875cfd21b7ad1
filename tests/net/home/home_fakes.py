#!/usr/bin/python3
"""Stand-ins for the devices a LAN sweep meets, run inside a test namespace.
    home_fakes.py MODE ADDRESS DIR
MODE is ssdp, mdns, govee or kasa; ADDRESS is the peer's own address. Every
request heard is appended to DIR/MODE.log as one line of hex; DIR/MODE.ready
appears once the sockets are open."""
import os
import select
import socket
import struct
import sys
import time

mode, me, out = sys.argv[1], sys.argv[2], sys.argv[3]


def log(data):
    with open(os.path.join(out, mode + ".log"), "a") as f:
        f.write(data.hex() + "\n")


def ready():
    open(os.path.join(out, mode + ".ready"), "w").close()


def multicast(group, port):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("0.0.0.0", port))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                 socket.inet_aton(group) + socket.inet_aton(me))
    return s


def labels(name):
    return b"".join(bytes([len(p)]) + p.encode() for p in name.split("."))


def mdns_answer():
    # The first record's owner spells the services name at offset 12, and its
    # "local" label sits at offset 35: every later name points into it.
    head = struct.pack(">6H", 0, 0x8400, 0, 2, 0, 2)
    services = labels("_services._dns-sd._udp.local") + b"\0"
    http = b"\x05_http\x04_tcp\xc0\x23"
    printer = b"\x08_printer\x04_tcp\xc0\x23"
    m = head + services + b"\x00\x0c\x00\x01" + struct.pack(">IH", 10, len(http)) + http
    m += b"\xc0\x0c\x00\x0c\x00\x01" + struct.pack(">IH", 10, len(printer)) + printer
    m += b"\x05other\xc0\x23\x00\x01\x80\x01" + struct.pack(">IH", 10, 4) + socket.inet_aton("10.77.0.99")
    m += b"\x03nas\xc0\x23\x00\x01\x80\x01" + struct.pack(">IH", 10, 4) + socket.inet_aton(me)
    return m


def run_ssdp():
    s = multicast("239.255.255.250", 1900)
    ready()
    while True:
        data, peer = s.recvfrom(9000)
        log(data)
        s.sendto(b"HTTP/1.1 200 OK\r\nSERVER:   Linux/5 UPnP/1.0 fake/1  \r\n"
                 b"LOCATION: http://%s:8080/desc.xml \r\nST: upnp:rootdevice\r\n\r\n" % me.encode(), peer)
        # Two datagrams sent back to back can arrive swapped when the sender
        # moves to another processor between them; the later answer must be later.
        time.sleep(0.2)
        s.sendto(b"HTTP/1.1 200 OK\r\nSERVER: second\r\nLOCATION: /second.xml\r\n\r\n", peer)


def run_mdns():
    s = multicast("224.0.0.251", 5353)
    ready()
    while True:
        data, peer = s.recvfrom(9000)
        log(data)
        s.sendto(mdns_answer(), peer)


def run_govee():
    import json
    scan = multicast("239.255.255.250", 4001)
    cmd = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    cmd.bind(("0.0.0.0", 4003))
    stranger = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    stranger.bind(("10.77.0.201", 0))
    ready()
    reply = {"msg": {"cmd": "scan", "data": {"ip": me, "device": "1F:80:C5:32:32:36:72:4E",
                                              "sku": "H6076", "wifiVersionSoft": "1.02.03"}}}
    status = {"msg": {"cmd": "devStatus", "data": {"onOff": 1, "brightness": 42,
                                                  "color": {"r": 300, "g": 7, "b": 255},
                                                  "colorTemInKelvin": 2700}}}
    while True:
        for s in select.select([scan, cmd], [], [])[0]:
            data, peer = s.recvfrom(9000)
            log(data)
            if s is scan:
                scan.sendto(json.dumps(reply).encode(), (peer[0], 4002))
            elif b"devStatus" in data:
                stranger.sendto(json.dumps({"msg": {"cmd": "devStatus", "data": {"onOff": 0}}}).encode(),
                                (peer[0], 4002))
                cmd.sendto(b'{"msg":{"cmd":"devStatus","data":{"brightness":1}}}', (peer[0], 4002))
                cmd.sendto(b"not json", (peer[0], 4002))
                cmd.sendto(json.dumps(status).encode(), (peer[0], 4002))


def kasa_encrypt(plain):
    key, out = 171, bytearray()
    for p in plain:
        key = p ^ key
        out.append(key)
    return bytes(out)


def kasa_decrypt(cipher):
    key, out = 171, bytearray()
    for c in cipher:
        out.append(c ^ key)
        key = c
    return bytes(out)


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def run_kasa():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((me, 9999))
    s.listen(8)
    ready()
    while True:
        conn, _ = s.accept()
        head = read_exact(conn, 4)
        if head is None:
            conn.close()
            continue
        body = read_exact(conn, struct.unpack(">I", head)[0]) or b""
        log(head + body)
        plain = kasa_decrypt(body)
        if plain == b"zero":
            conn.sendall(b"\0\0\0\0")
        elif plain == b"cut":
            conn.sendall(struct.pack(">I", 10) + b"abc")
        elif plain == b"silent":
            select.select([conn], [], [], 5)
        elif plain == b"big":
            conn.sendall(struct.pack(">I", 65537))
        else:
            answer = kasa_encrypt(b'{"echo":' + plain + b"}" if plain != b"abc" else b"abc")
            conn.sendall(struct.pack(">I", len(answer)) + answer)
        conn.close()


{"ssdp": run_ssdp, "mdns": run_mdns, "govee": run_govee, "kasa": run_kasa}[mode]()
