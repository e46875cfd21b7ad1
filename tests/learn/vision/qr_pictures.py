# What the QR picture makers share: random texts that fill a symbol, drawing
# one with qrencode, asking zbarimg whether it reads a picture, and the
# manifest they write.
import os, subprocess
import numpy as np
import cv2

BYTES = 'abcdefghijklmnopqrstuvwxyz0123456789 .,;!?'
# Bytes a symbol of versions 1 to 5 holds at each level.
BYTE_ROOM = {'L': (17, 32, 53, 78, 106), 'M': (14, 26, 42, 62, 84), 'Q': (11, 20, 32, 46, 60), 'H': (7, 14, 24, 34, 44)}


def random_text(rng, version):
    # A level, and a text filling half to all of what that level holds.
    level = rng.choice('LMQH')
    room = BYTE_ROOM[level][version - 1]
    return level, ''.join(rng.choice(BYTES) for _ in range(rng.randint(room // 2, room))).encode()


def qrencode(data, version, level, scale):
    cmd = ['qrencode', '-o', '-', '-t', 'PNG', '-8', '-s', str(scale), '-m', '4', '-v', str(version), '-l', level]
    png = subprocess.run(cmd, input=data, capture_output=True, check=True).stdout
    img = cv2.imdecode(np.frombuffer(png, np.uint8), cv2.IMREAD_GRAYSCALE)
    return img, (img.shape[0] // scale - 8 - 17) // 4


def zbar_reads(path, text):
    cmd = ['zbarimg', '-q', '--raw', '-Sdisable', '-Sqrcode.enable', '-Sbinary', path]
    try:
        got = subprocess.run(cmd, capture_output=True, timeout=60).stdout
    except subprocess.TimeoutExpired:
        return False
    return text in got.split(b'\n') or got.rstrip(b'\n') == text


def write_manifest(out, rows):
    # Rows end with zbar-ok, '1' or '0'.
    with open(os.path.join(out, 'manifest.tsv'), 'w') as f:
        for r in rows:
            f.write('\t'.join(r) + '\n')
    print(sum(r[-1] == '1' for r in rows), 'of', len(rows), 'read by zbarimg')
