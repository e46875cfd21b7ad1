#!/usr/bin/python3
"""An independent peer for the session tests, written from the wire rules
with python3-cryptography. Modes:
  ids                    stdin: hex seeds, one a line; prints seed public id number
  machine SID SEED VIEWER_PORT   plays the machine against a viewer Session
  viewer SID MACHINE_ID          plays the viewer against a machine Session
  live SID SEED VIEWER_PORT      a machine that answers probes and sends
                                 keepalives until stopped; prints "pid N"
  forward                        joins the first two TCP connections to its
                                 port, splitting every chunk in two writes
Both session modes print "port N" first, then "ok WHAT" or "fail WHAT" lines,
"got HEX" for the lane-0 message received, and "done".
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


def hmac256(key, msg):
    import hmac
    return hmac.new(key, msg, hashlib.sha256).digest()


def raw(pub):
    from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat
    return pub.public_bytes(Encoding.Raw, PublicFormat.Raw)


def derive(sid, viewer_eph, machine_eph, identity, own_private, peer_public):
    from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PublicKey
    h = hashlib.sha256(LABELS["Transcript"] + sid + viewer_eph + machine_eph + identity).digest()
    shared = own_private.exchange(X25519PublicKey.from_public_bytes(peer_public))
    material = hmac256(h, shared)
    return h, hmac256(material, LABELS["ViewerKey"]), hmac256(material, LABELS["MachineKey"])


def seal(key, sid, number, plaintext):
    from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
    n6 = number.to_bytes(6, "little")
    header = b"\xa1" + sid + b"\x03" + n6
    return header + ChaCha20Poly1305(key).encrypt(n6 + bytes(6), plaintext, header)


def unseal(key, d):
    from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
    header = d[:16]
    try:
        return int.from_bytes(d[10:16], "little"), ChaCha20Poly1305(key).decrypt(d[10:16] + bytes(6), d[16:], header)
    except Exception:
        return None, None


def frames(plain):
    """(type, fields) of every frame the peer wrote."""
    out, i = [], 0
    while i < len(plain):
        t = plain[i]
        i += 1
        if t == 0:
            break
        if t == 1:
            n = plain[i + 12]
            out.append((1, int.from_bytes(plain[i:i + 8], "little")))
            i += 13 + 8 * n
        elif t == 2:
            lane = plain[i]
            msg, off, total = (int.from_bytes(plain[i + 1 + 4 * k:i + 5 + 4 * k], "little") for k in range(3))
            n = int.from_bytes(plain[i + 13:i + 15], "little")
            out.append((2, (lane, msg, off, total, plain[i + 15:i + 15 + n])))
            i += 15 + n
        elif t in (3, 4):
            out.append((t, int.from_bytes(plain[i:i + 4], "little")))
            i += 4
        elif t == 5:
            n = int.from_bytes(plain[i + 5:i + 7], "little")
            i += 7 + n
        elif t == 6:
            n = int.from_bytes(plain[i:i + 8], "little")
            out.append((6, plain[i + 8:i + 8 + n]))
            i += 8 + n
        elif t == 7:
            out.append((7, None))
        else:
            break
    return out


def piece(lane, msg, data):
    return (bytes([2, lane]) + msg.to_bytes(4, "little") + bytes(4) + len(data).to_bytes(4, "little")
            + len(data).to_bytes(2, "little") + data)


def probe(number):
    return bytes([3]) + number.to_bytes(4, "little")


class Peer:
    def __init__(self, sid):
        import socket
        import time
        self.time = time
        self.sid = sid
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.deadline = time.monotonic() + 20
        self.failed = False
        self.answers = {}      # probe number -> how often the session answered it
        self.message = None    # the lane-0 message from the session
        self.key_in = None
        print("port", self.sock.getsockname()[1], flush=True)

    def check(self, what, good):
        print("ok" if good else "fail", what, flush=True)
        self.failed |= not good

    def receive(self, seconds):
        """Datagrams for up to `seconds`, as (bytes, address)."""
        end = min(self.time.monotonic() + seconds, self.deadline)
        while True:
            left = end - self.time.monotonic()
            if left <= 0:
                return
            self.sock.settimeout(left)
            try:
                d, a = self.sock.recvfrom(4096)
            except OSError:
                return
            if len(d) >= 10 and d[0] == 0xA1 and d[1:9] == self.sid:
                yield d, a

    def take_sealed(self, d):
        """Opens a sealed datagram of the session; notes probe answers and lane-0 pieces."""
        if d[9] != 3 or self.key_in is None:
            return None
        number, plain = unseal(self.key_in, d)
        if plain is None:
            return None
        self.largest_size = max(getattr(self, "largest_size", 0), len(d))
        for t, f in frames(plain):
            if t == 4:
                self.answers[f] = self.answers.get(f, 0) + 1
            if t == 2 and f[0] == 0 and f[2] == 0 and len(f[4]) == f[3]:
                self.message = f[4]
        return number

    def listen(self, seconds):
        for d, a in self.receive(seconds):
            self.take_sealed(d)

    def replays(self, send):
        """Probes under chosen packet numbers, some sent twice: each answered once."""
        sent = {}
        for n in [10, 10]:
            sent[n] = send(n)
        self.listen(0.4)
        self.check("a replayed datagram is handled once", self.answers.get(10) == 1)
        # More ranges than are kept, then two of them merged by a number in a gap.
        for n in range(100, 240, 2):
            sent[n] = send(n)
        self.listen(0.4)
        send(113)
        self.listen(0.2)
        self.check("the newest probes are answered", self.answers.get(238) == 1 and self.answers.get(113) == 1)
        self.sock.sendto(sent[100], self.addr)
        self.sock.sendto(sent[10], self.addr)
        self.listen(0.4)
        self.check("after ranges merge a forgotten number stays refused",
                   self.answers.get(100) == 1 and self.answers.get(10) == 1)


def mode_machine():
    from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
    from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey
    sid = bytes.fromhex(sys.argv[2])
    identity = Ed25519PrivateKey.from_private_bytes(bytes.fromhex(sys.argv[3]))
    me = Peer(sid)
    me.addr = ("127.0.0.1", int(sys.argv[4]))
    hello = None
    for d, a in me.receive(5):
        if d[9] == 1:
            hello = d
            break
    me.check("hello of 1100 bytes", hello is not None and len(hello) == 1100 and hello[42:] == bytes(1058))
    if hello is None:
        return
    eph = X25519PrivateKey.generate()
    eph_pub = raw(eph.public_key())
    viewer_eph = hello[10:42]

    def answer(signer, spoil=False):
        pub = raw(signer.public_key())
        h, vk, mk = derive(sid, viewer_eph, eph_pub, pub, eph, viewer_eph)
        sig = bytearray(signer.sign(LABELS["Answer"] + h))
        if spoil:
            sig[5] ^= 1
        return b"\xa1" + sid + b"\x02" + eph_pub + pub + bytes(sig), vk, mk

    good, vk, mk = answer(identity)
    me.check("answer of 138 bytes", len(good) == 138)
    impostor, _, _ = answer(Ed25519PrivateKey.generate())
    forged, _, _ = answer(identity, spoil=True)
    me.key_in = vk
    for bad in (impostor, forged):
        me.sock.sendto(bad, me.addr)
        sealed = [d for d, a in me.receive(0.5) if d[9] == 3]
        me.check("a wrong answer is not taken", not sealed)
    me.sock.sendto(good, me.addr)
    first = None
    for d, a in me.receive(3):
        if d[9] == 3:
            first = me.take_sealed(d)
            if first is not None:
                break
    me.check("the viewer's first sealed datagram is number 1", first == 1)
    number = [0]

    def send(n=None, body=None):
        if n is None:
            number[0] += 1
            n = number[0]
        d = seal(mk, sid, n, body if body is not None else probe(n))
        me.sock.sendto(d, me.addr)
        return d

    send(1, piece(0, 0, b"from the machine"))
    number[0] = 1
    me.replays(send)
    me.listen(2)
    print("got", (me.message or b"").hex(), flush=True)
    me.check("sealed datagrams stay within 1190 bytes", getattr(me, "largest_size", 0) <= 1190)


def mode_viewer():
    from cryptography.exceptions import InvalidSignature
    from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey
    from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey
    sid = bytes.fromhex(sys.argv[2])
    want_id = sys.argv[3]
    me = Peer(sid)
    me.addr = None
    for d, a in me.receive(5):
        if d[9] == 4:
            me.check("opening of 10 bytes", len(d) == 10)
            me.addr = a
            break
    if me.addr is None:
        me.check("the machine sends openings", False)
        return
    eph = X25519PrivateKey.generate()
    eph_pub = raw(eph.public_key())
    hello = b"\xa1" + sid + b"\x01" + eph_pub + bytes(1100 - 42)
    answers = []
    for attempt in range(2):
        me.sock.sendto(hello, me.addr)
        for d, a in me.receive(2):
            if d[9] == 2:
                answers.append(d)
                break
    me.check("two answers to the same hello", len(answers) == 2)
    if not answers:
        return
    ans = answers[0]
    me.check("answer of 138 bytes", len(ans) == 138)
    me.check("the same hello gets the same answer", len(answers) == 2 and answers[0] == answers[1])
    identity = ans[42:74]
    me.check("the machine id matches", machine_id(identity) == want_id)
    h, vk, mk = derive(sid, eph_pub, ans[10:42], identity, eph, ans[10:42])
    try:
        Ed25519PublicKey.from_public_bytes(identity).verify(ans[74:138], LABELS["Answer"] + h)
        me.check("the answer's signature verifies", True)
    except InvalidSignature:
        me.check("the answer's signature verifies", False)
    me.key_in = mk
    number = [0]

    def send(n=None, body=None):
        if n is None:
            number[0] += 1
            n = number[0]
        d = seal(vk, sid, n, body if body is not None else probe(n))
        me.sock.sendto(d, me.addr)
        return d

    send(1, piece(0, 0, b"from the viewer"))
    me.replays(send)
    me.listen(2)
    print("got", (me.message or b"").hex(), flush=True)
    me.check("sealed datagrams stay within 1190 bytes", getattr(me, "largest_size", 0) <= 1190)


def mode_live():
    from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
    from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey
    sid = bytes.fromhex(sys.argv[2])
    identity = Ed25519PrivateKey.from_private_bytes(bytes.fromhex(sys.argv[3]))
    me = Peer(sid)
    print("pid", os.getpid(), flush=True)
    me.deadline = me.time.monotonic() + 60
    me.addr = ("127.0.0.1", int(sys.argv[4]))
    eph = X25519PrivateKey.generate()
    eph_pub = raw(eph.public_key())
    pub = raw(identity.public_key())
    mk = None
    number = 0
    last = 0
    while me.time.monotonic() < me.deadline:
        for d, a in me.receive(0.1):
            if d[9] == 1 and mk is None:
                h, vk, mk = derive(sid, d[10:42], eph_pub, pub, eph, d[10:42])
                me.key_in = vk
                me.sock.sendto(b"\xa1" + sid + b"\x02" + eph_pub + pub + identity.sign(LABELS["Answer"] + h), a)
            elif d[9] == 3 and mk is not None:
                n, plain = unseal(me.key_in, d)
                for t, f in frames(plain or b""):
                    if t == 3:
                        number += 1
                        me.sock.sendto(seal(mk, sid, number, bytes([4]) + f.to_bytes(4, "little")), a)
        if mk is not None and me.time.monotonic() - last > 0.5:
            last = me.time.monotonic()
            number += 1
            me.sock.sendto(seal(mk, sid, number, bytes([7])), me.addr)


def mode_forward():
    import socket
    import threading
    import time
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(4)
    server.settimeout(20)
    print("port", server.getsockname()[1], flush=True)
    a, _ = server.accept()
    b, _ = server.accept()

    def pump(src, dst):
        dst.sendall(b"\x00\x00")  # a keepalive frame first: it must change nothing
        while True:
            try:
                chunk = src.recv(65536)
            except OSError:
                break
            if not chunk:
                break
            # Two writes with a pause between: frames arrive cut across reads.
            half = max(1, len(chunk) // 2 - 1)
            try:
                dst.sendall(chunk[:half])
                time.sleep(0.002)
                dst.sendall(chunk[half:])
            except OSError:
                break
        try:
            dst.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    threads = [threading.Thread(target=pump, args=(a, b)), threading.Thread(target=pump, args=(b, a))]
    for t in threads:
        t.daemon = True
        t.start()
    # Ends when both sides have closed, or after a minute.
    end = time.monotonic() + 60
    for t in threads:
        t.join(max(0, end - time.monotonic()))


if __name__ == "__main__":
    {"ids": mode_ids, "machine": mode_machine, "viewer": mode_viewer, "live": mode_live,
     "forward": mode_forward}[sys.argv[1]]()
    try:
        print("done", flush=True)
    except BrokenPipeError:
        pass
