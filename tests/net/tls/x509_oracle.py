#!/usr/bin/env python3
"""Reference readings of X.509 certificates, and odd certificates to read.

describe FILE   print every certificate of a PEM bundle or one DER file in
                the text form the C++ test prints, one block per certificate,
                each block ending in a line "--"
generate DIR    write hand-built certificates (DER) into DIR, encodings the
                usual tools do not produce (GeneralizedTime before 2050,
                BMPString names, a 6-byte iPAddress, P-224, ...)
"""
import datetime
import ipaddress
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, ed25519, padding, rsa
from cryptography.x509.oid import ExtensionOID, NameOID

SIG_CODES = {
    "1.2.840.10045.4.3.2": 0, "1.2.840.10045.4.3.3": 1, "1.2.840.113549.1.1.11": 2,
    "1.2.840.113549.1.1.12": 3, "1.2.840.113549.1.1.13": 4, "1.2.840.113549.1.1.10": 5,
}
CURVES = {"secp256r1": 0, "secp384r1": 1, "secp521r1": 2}
# The extensions the chain check acts on; any other marked critical refuses.
PROCESSED = {"2.5.29.17", "2.5.29.19", "2.5.29.37", "2.5.29.30", "2.5.29.15"}


def raw_value(attr):
    kind = getattr(attr, "_type", None)
    name = kind.name if kind is not None else "UTF8String"
    value = attr.value
    if isinstance(value, bytes):
        return value
    if name == "BMPString":
        return value.encode("utf-16-be")
    if name == "UniversalString":
        return value.encode("utf-32-be")
    if name == "T61String":
        return value.encode("latin-1")
    return value.encode("utf-8")


def first_cn(name):
    for rdn in name.rdns:
        for attr in rdn:
            if attr.oid == NameOID.COMMON_NAME:
                return raw_value(attr).hex()
    return ""


def int_hex(v):
    h = format(v, "x")
    return ("0" + h) if len(h) % 2 else h


def ns(dt):
    s = int(dt.timestamp())
    if s <= 0:
        return "0"
    if dt.year >= 2262:
        return "max"
    return str(s)


# Debian 12's python3-cryptography (38) has neither the _utc forms of the
# validity times nor a reader of whole PEM bundles; both are made here.
def valid_utc(cert, name):
    if hasattr(cert, name + "_utc"):
        return getattr(cert, name + "_utc")
    return getattr(cert, name).replace(tzinfo=datetime.timezone.utc)


def load_pem_bundle(data):
    if hasattr(x509, "load_pem_x509_certificates"):
        return x509.load_pem_x509_certificates(data)
    end = b"-----END CERTIFICATE-----"
    certs = []
    for block in data.split(end)[:-1]:
        start = block.find(b"-----BEGIN CERTIFICATE-----")
        if start >= 0:
            certs.append(x509.load_pem_x509_certificate(block[start:] + end + b"\n"))
    return certs


def describe(cert):
    out = ["subject=" + first_cn(cert.subject), "issuer=" + first_cn(cert.issuer)]
    out.append("sig=%d" % SIG_CODES.get(cert.signature_algorithm_oid.dotted_string, 6))
    try:
        exts = cert.extensions
    except ValueError:  # an entry the reader refuses, such as a 6-byte address
        exts = None
    if exts is None:
        out += ["dns=?", "ip=?", "ca=?", "eku=?", "ku=?", "pathlen=?", "critical=?"]
    else:
        try:
            san = exts.get_extension_for_oid(ExtensionOID.SUBJECT_ALTERNATIVE_NAME).value
            dns = san.get_values_for_type(x509.DNSName)
            ips = [ip.packed.hex() for ip in san.get_values_for_type(x509.IPAddress)]
        except x509.ExtensionNotFound:
            dns, ips = [], []
        out.append("dns=" + ",".join(dns))
        out.append("ip=" + ",".join(ips))
        try:
            ca = exts.get_extension_for_oid(ExtensionOID.BASIC_CONSTRAINTS).value.ca
        except x509.ExtensionNotFound:
            ca = False
        out.append("ca=%d" % int(bool(ca)))
        try:
            eku = exts.get_extension_for_oid(ExtensionOID.EXTENDED_KEY_USAGE).value
            allowed = any(o.dotted_string in ("1.3.6.1.5.5.7.3.1", "2.5.29.37.0") for o in eku)
            out.append("eku=%d" % int(allowed))
        except x509.ExtensionNotFound:
            out.append("eku=none")
        try:
            ku = exts.get_extension_for_oid(ExtensionOID.KEY_USAGE).value
            out.append("ku=%d" % int(ku.key_cert_sign))
        except x509.ExtensionNotFound:
            out.append("ku=none")
        try:
            length = exts.get_extension_for_oid(ExtensionOID.BASIC_CONSTRAINTS).value.path_length
        except x509.ExtensionNotFound:
            length = None
        out.append("pathlen=" + ("none" if length is None else str(length)))
        unprocessed = [e.oid.dotted_string for e in exts if e.critical and e.oid.dotted_string not in PROCESSED]
        out.append("critical=" + (unprocessed[0] if unprocessed else ""))
    key = cert.public_key()
    if isinstance(key, rsa.RSAPublicKey):
        nums = key.public_numbers()
        out.append("key=rsa:%s:%s" % (int_hex(nums.n), int_hex(nums.e)))
    elif isinstance(key, ec.EllipticCurvePublicKey) and key.curve.name in CURVES:
        point = key.public_bytes(serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint)
        out.append("key=ec%d:%s" % (CURVES[key.curve.name], point.hex()))
    else:
        out.append("key=none")
    out.append("not_before=" + ns(valid_utc(cert, "not_valid_before")))
    out.append("not_after=" + ns(valid_utc(cert, "not_valid_after")))
    return "\n".join(out) + "\n--\n"


def cmd_describe(path):
    data = open(path, "rb").read()
    if b"-----BEGIN" in data:
        certs = load_pem_bundle(data)
    else:
        certs = [x509.load_der_x509_certificate(data)]
    sys.stdout.write("".join(describe(c) for c in certs))


# A small DER writer for the hand-built certificates.
def tlv(tag, content):
    n = len(content)
    if n < 0x80:
        head = bytes([n])
    else:
        b = n.to_bytes((n.bit_length() + 7) // 8, "big")
        head = bytes([0x80 | len(b)]) + b
    return bytes([tag]) + head + content


def seq(*parts):
    return tlv(0x30, b"".join(parts))


def oid(dotted):
    nums = [int(x) for x in dotted.split(".")]
    body = bytes([40 * nums[0] + nums[1]])
    for v in nums[2:]:
        chunk = [v & 0x7F]
        v >>= 7
        while v:
            chunk.append(0x80 | (v & 0x7F))
            v >>= 7
        body += bytes(reversed(chunk))
    return tlv(0x06, body)


def integer(v):
    b = v.to_bytes(max(1, (v.bit_length() + 8) // 8), "big")
    return tlv(0x02, b)


def name(*atvs):
    """atvs: (oid, tag, bytes) each in its own RDN."""
    return seq(*[tlv(0x31, seq(oid(o), tlv(t, v))) for o, t, v in atvs])


CN, O = "2.5.4.3", "2.5.4.10"


def cn(text):
    return name((CN, 0x0C, text.encode()))


def validity(nb, na):
    return seq(nb, na)


def utc(text):
    return tlv(23, text.encode())


def gen(text):
    return tlv(24, text.encode())


def extension(o, value, critical=False):
    parts = [oid(o)]
    if critical:
        parts.append(tlv(0x01, b"\xff"))
    parts.append(tlv(0x04, value))
    return seq(*parts)


def extensions(*exts):
    return tlv(0xA3, seq(*exts))


def spki(public_key):
    return public_key.public_bytes(serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)


SHA256_RSA = seq(oid("1.2.840.113549.1.1.11"), tlv(0x05, b""))
SHA1_RSA = seq(oid("1.2.840.113549.1.1.5"), tlv(0x05, b""))
PSS = seq(oid("1.2.840.113549.1.1.10"), seq(
    tlv(0xA0, seq(oid("2.16.840.1.101.3.4.2.1"))),
    tlv(0xA1, seq(oid("1.2.840.113549.1.1.8"), seq(oid("2.16.840.1.101.3.4.2.1")))),
    tlv(0xA2, integer(32))))
ECDSA = {"sha256": seq(oid("1.2.840.10045.4.3.2")), "sha384": seq(oid("1.2.840.10045.4.3.3")),
         "sha512": seq(oid("1.2.840.10045.4.3.4"))}
ED25519 = seq(oid("1.3.101.112"))


def sign(key, alg, tbs):
    if alg is SHA256_RSA:
        return key.sign(tbs, padding.PKCS1v15(), hashes.SHA256())
    if alg is SHA1_RSA:
        return key.sign(tbs, padding.PKCS1v15(), hashes.SHA1())
    if alg is PSS:
        return key.sign(tbs, padding.PSS(mgf=padding.MGF1(hashes.SHA256()), salt_length=32), hashes.SHA256())
    if alg is ED25519:
        return key.sign(tbs)
    for h, a in ECDSA.items():
        if alg is a:
            return key.sign(tbs, ec.ECDSA({"sha256": hashes.SHA256(), "sha384": hashes.SHA384(),
                                           "sha512": hashes.SHA512()}[h]))
    raise ValueError("no such algorithm")


def certificate(subject_key, signer_key, alg, subject=None, issuer=None, times=None, exts=b"", v1=False):
    subject = subject or cn("odd")
    issuer = issuer or subject
    times = times or validity(utc("240101000000Z"), utc("340101000000Z"))
    version = b"" if v1 else tlv(0xA0, integer(2))
    tbs = seq(version, integer(0x1234), alg, issuer, times, subject, spki(subject_key.public_key()), exts)
    return seq(tbs, alg, tlv(0x03, b"\x00" + sign(signer_key, alg, tbs)))


def san(*entries):
    return extension("2.5.29.17", seq(*entries))


def cmd_generate(folder):
    rsa_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    p256 = ec.generate_private_key(ec.SECP256R1())
    p384 = ec.generate_private_key(ec.SECP384R1())
    p521 = ec.generate_private_key(ec.SECP521R1())
    ed = ed25519.Ed25519PrivateKey.generate()
    ca_true = extension("2.5.29.19", seq(tlv(0x01, b"\xff")), critical=True)
    server_only = extension("2.5.29.37", seq(oid("1.3.6.1.5.5.7.3.1")))
    client_only = extension("2.5.29.37", seq(oid("1.3.6.1.5.5.7.3.2"), oid("1.3.6.1.5.5.7.3.4")))
    certs = {
        "rsa-san": certificate(rsa_key, rsa_key, SHA256_RSA, subject=cn("rsa.test"), exts=extensions(
            san(tlv(0x82, b"a.test"), tlv(0x82, b"*.b.test"), tlv(0x87, bytes([10, 0, 0, 1])),
                tlv(0x87, ipaddress.ip_address("2001:db8::1").packed)), server_only)),
        "p256-ca": certificate(p256, p256, ECDSA["sha256"], subject=cn("p256 root"), exts=extensions(ca_true)),
        "p384": certificate(p384, p256, ECDSA["sha384"], subject=cn("p384"), issuer=cn("p256 root")),
        "p521-sha512": certificate(p521, p521, ECDSA["sha512"], subject=cn("p521")),
        "ed25519": certificate(ed, ed, ED25519, subject=cn("ed")),
        "sha1-rsa": certificate(rsa_key, rsa_key, SHA1_RSA, subject=cn("old")),
        "pss": certificate(rsa_key, rsa_key, PSS, subject=cn("pss")),
        "v1": certificate(p256, p256, ECDSA["sha256"], subject=cn("version one"), v1=True),
        "bmp-cn": certificate(p256, p256, ECDSA["sha256"], subject=name((O, 0x0C, b"Org"), (CN, 0x1E, "wide".encode("utf-16-be")), (CN, 0x0C, b"second"))),
        "utc-49-50": certificate(p256, p256, ECDSA["sha256"], times=validity(utc("500101000000Z"), utc("491231235959Z"))),
        "gen-2038": certificate(p256, p256, ECDSA["sha256"], times=validity(gen("20380119031408Z"), gen("99991231235959Z"))),
        "client-usage": certificate(p256, p256, ECDSA["sha256"], subject=cn("client"), exts=extensions(client_only)),
        "ca-limits": certificate(rsa_key, rsa_key, SHA256_RSA, subject=cn("limits"), exts=extensions(
            extension("2.5.29.19", seq(tlv(0x01, b"\xff"), integer(3)), critical=True),
            extension("2.5.29.15", tlv(0x03, b"\x01\x82"), critical=True),
            extension("1.3.6.1.4.1.55555.300", tlv(0x05, b""), critical=True),
            extension("2.5.29.32", seq(seq(oid("2.5.29.32.0"))), critical=True))),
        "ip6-bytes": certificate(p256, p256, ECDSA["sha256"], exts=extensions(
            san(tlv(0x82, b"before.test"), tlv(0x87, bytes(6)), tlv(0x82, b"after.test")))),
    }
    p224 = ec.generate_private_key(ec.SECP224R1())
    certs["p224"] = certificate(p224, p256, ECDSA["sha256"])
    for label, der in certs.items():
        open("%s/%s.der" % (folder, label), "wb").write(der)


if __name__ == "__main__":
    {"describe": cmd_describe, "generate": cmd_generate}[sys.argv[1]](sys.argv[2])
