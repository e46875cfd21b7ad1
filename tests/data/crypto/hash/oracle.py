# Reference answers for the hash tests' differential runs. Reads one request
# per line ("op" and hex arguments) and writes one answer per line.
import base64
import hashlib
import hmac
import sys

try:
    from Cryptodome.Hash import keccak
except ImportError:
    keccak = None
try:
    import bcrypt
except ImportError:
    bcrypt = None

def answer(op, a):
    if op in ("sha1", "sha256", "sha384", "sha512", "md5"):
        return hashlib.new(op, a[0]).hexdigest()
    if op == "keccak256":
        return keccak.new(digest_bits=256, data=a[0]).hexdigest()
    if op == "hmac":
        return hmac.new(a[0], a[1], hashlib.sha256).hexdigest()
    if op == "pbkdf2":
        return hashlib.pbkdf2_hmac("sha256", a[0], a[1], int(a[2]), int(a[3])).hex()
    if op == "b64":
        return base64.b64encode(a[0]).decode()
    if op == "b64url":
        return base64.urlsafe_b64encode(a[0]).decode().rstrip("=")
    if op == "b64lines":
        return base64.encodebytes(a[0]).hex()
    if op == "bcrypt_check":
        return "1" if bcrypt.checkpw(a[0], a[1]) else "0"
    if op == "bcrypt_hash":
        return bcrypt.hashpw(a[0], a[1]).decode()
    if op == "bcrypt_kdf":
        return bcrypt.kdf(a[0], a[1], int(a[2]), int(a[3]), ignore_few_rounds=True).hex()
    raise ValueError(op)

for line in sys.stdin:
    parts = line.split()
    if not parts:
        continue
    op = parts[0]
    # Byte arguments are hex ("-" for none); the counts of pbkdf2 and
    # bcrypt_kdf are decimal.
    nbytes = 2 if op in ("pbkdf2", "bcrypt_kdf") else len(parts) - 1
    args = [bytes.fromhex(p) if p != "-" else b"" for p in parts[1:1 + nbytes]] + parts[1 + nbytes:]
    sys.stdout.write(answer(op, args) + "\n")
