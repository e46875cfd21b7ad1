#!/usr/bin/python3
"""A NAT-PMP router for the relay tests, run inside the router's namespace.
  fake_router.py MODE LISTEN_ADDRESS PUBLIC_ADDRESS
MODE: ok (maps the port asked for), refuse (result 2), moved (maps port+1),
noaddress (maps, never tells its address), dnat (maps as ok and forwards the
public port to the asker with an nft DNAT rule, as a real router would).
Prints "ready", then one line per request: "map udp|tcp PORT LIFETIME" or
"address".
"""
import socket
import struct
import subprocess
import sys
import time

mode, listen, public = sys.argv[1], sys.argv[2], sys.argv[3]
start = time.time()
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((listen, 5351))
if mode == "dnat":
    subprocess.run(["nft", "add chain ip nat pre { type nat hook prerouting priority -100; }"], check=True)
print("ready", flush=True)


def epoch():
    return int(time.time() - start)


while True:
    data, peer = s.recvfrom(64)
    if len(data) == 2 and data[0] == 0 and data[1] == 0:
        print("address", flush=True)
        if mode != "noaddress":
            s.sendto(struct.pack(">BBHI4s", 0, 128, 0, epoch(), socket.inet_aton(public)), peer)
    elif len(data) == 12 and data[0] == 0 and data[1] in (1, 2):
        _, op, _, internal, suggested, life = struct.unpack(">BBHHHI", data)
        print("map", "udp" if op == 1 else "tcp", internal, life, flush=True)
        code, external = 0, suggested
        if mode == "refuse":
            code, external = 2, 0
        elif mode == "moved":
            external = suggested + 1
        elif mode == "dnat":
            proto = "udp" if op == 1 else "tcp"
            subprocess.run(["nft", "add rule ip nat pre iifname wan %s dport %d dnat to %s:%d"
                            % (proto, external, peer[0], internal)], check=True)
        s.sendto(struct.pack(">BBHIHHI", 0, op + 128, code, epoch(), internal, external, life if code == 0 else 0),
                 peer)
