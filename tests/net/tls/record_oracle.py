#!/usr/bin/env python3
"""Seals and opens TLS records with python3-cryptography, one case a line:
op proto cipher key iv mac_key seq type data  (hex fields, '-' for none).
seal gives the record in hex; open gives 'type:plaintext' in hex, or 'fail'."""
import hashlib, hmac, os, sys
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM, ChaCha20Poly1305

def h(x): return b'' if x == '-' else bytes.fromhex(x)

def aead(cipher, key):
    if cipher == 'chacha': return ChaCha20Poly1305(key)
    return AESGCM(key[:16] if cipher == 'gcm128' else key)

def nonce_of(iv, seq):
    n = bytearray(iv)
    for i in range(8): n[4 + i] ^= (seq >> (56 - 8 * i)) & 0xff
    return bytes(n)

MAC = {'sha1': hashlib.sha1, 'sha256': hashlib.sha256, 'sha384': hashlib.sha384}

def mac_of(kind, key, seq, typ, content):
    m = MAC[kind]
    key = key[:m().digest_size]
    return hmac.new(key, seq.to_bytes(8, 'big') + bytes([typ, 3, 3]) + len(content).to_bytes(2, 'big') + content, m).digest()

def case(op, proto, cipher, key, iv, mac_key, seq, typ, data):
    key, iv, mac_key, data = h(key), h(iv), h(mac_key), h(data)
    seq, typ = int(seq), int(typ)
    if cipher.startswith('cbc'):
        bits, kind = cipher[3:].split('-')
        key = key[:int(bits) // 8]
        if op == 'seal':
            body = data + mac_of(kind, mac_key, seq, typ, data)
            p = 15 - len(body) % 16
            body += bytes([p]) * (p + 1)
            ivr = os.urandom(16)
            e = Cipher(algorithms.AES(key), modes.CBC(ivr)).encryptor()
            out = ivr + e.update(body) + e.finalize()
            return (bytes([typ, 3, 3]) + len(out).to_bytes(2, 'big') + out).hex()
        body = data[5:]
        d = Cipher(algorithms.AES(key), modes.CBC(body[:16])).decryptor()
        plain = d.update(body[16:]) + d.finalize()
        p = plain[-1]
        m = MAC[kind]().digest_size
        content, tag = plain[:len(plain) - p - 1 - m], plain[len(plain) - p - 1 - m:len(plain) - p - 1]
        if tag != mac_of(kind, mac_key, seq, data[0], content): return 'fail'
        return '%d:%s' % (data[0], content.hex())
    a = aead(cipher, key)
    explicit = proto == '12' and cipher != 'chacha'
    if op == 'seal':
        if proto == '13':
            inner = data + bytes([typ])
            header = bytes([23, 3, 3]) + (len(inner) + 16).to_bytes(2, 'big')
            return (header + a.encrypt(nonce_of(iv, seq), inner, header)).hex()
        ad = seq.to_bytes(8, 'big') + bytes([typ, 3, 3]) + len(data).to_bytes(2, 'big')
        if explicit:
            nonce = iv[:4] + seq.to_bytes(8, 'big')
            body = seq.to_bytes(8, 'big') + a.encrypt(nonce, data, ad)
        else:
            body = a.encrypt(nonce_of(iv, seq), data, ad)
        return (bytes([typ, 3, 3]) + len(body).to_bytes(2, 'big') + body).hex()
    header, body = data[:5], data[5:]
    try:
        if proto == '13':
            inner = a.decrypt(nonce_of(iv, seq), body, header).rstrip(b'\0')
            return '%d:%s' % (inner[-1], inner[:-1].hex())
        e = 8 if explicit else 0
        nonce = iv[:4] + body[:8] if explicit else nonce_of(iv, seq)
        ad = seq.to_bytes(8, 'big') + bytes([header[0], 3, 3]) + (len(body) - e - 16).to_bytes(2, 'big')
        return '%d:%s' % (header[0], a.decrypt(nonce, body[e:], ad).hex())
    except Exception:
        return 'fail'

for line in sys.stdin:
    if line.strip(): print(case(*line.split()))
