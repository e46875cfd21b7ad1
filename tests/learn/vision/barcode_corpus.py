#!/usr/bin/python3
# Makes the barcode corpus: clean symbols drawn by qrencode and zint, and
# the same symbols turned, shrunk, put in perspective, and blurred with
# noise. Writes grey PNGs and manifest.tsv into the folder argv[1]:
#   file  format  text-as-hex  kind  source  zbar-ok
# where zbar-ok says whether zbarimg reads the picture's symbol exactly
# (with -Sbinary for QR, as a new user would find it needs).
import os, random, subprocess, sys
import numpy as np
import cv2

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
rng = random.Random(1151)
nrng = np.random.default_rng(1151)
rows = []


def run(cmd, data=None):
    return subprocess.run(cmd, input=data, capture_output=True, check=True).stdout


def load_grey(path):
    return cv2.imread(path, cv2.IMREAD_GRAYSCALE)


def zbar_reads(path, fmt, text):
    qr = fmt == 'qr'
    cmd = ['zbarimg', '-q', '--raw']
    if qr:
        cmd += ['-Sdisable', '-Sqrcode.enable', '-Sbinary']
    else:
        cmd += ['-Sqrcode.disable']
    try:
        got = subprocess.run(cmd + [path], capture_output=True, timeout=60).stdout
    except subprocess.TimeoutExpired:
        return False
    want = text
    # zbar reports a UPC-A symbol as the EAN-13 it is, with its leading 0.
    wants = [want, b'0' + want] if fmt == 'upca' else [want]
    # zbar hands QR bytes as they are; ours are UTF-8 after the Latin-1 rule.
    lines = got.split(b'\n')
    for i in range(len(lines)):
        for j in range(i + 1, len(lines) + 1):
            chunk = b'\n'.join(lines[i:j])
            cand = [chunk]
            try:
                cand.append(chunk.decode('latin-1').encode('utf-8'))
            except Exception:
                pass
            if any(w in cand for w in wants):
                return True
    return False


def add(name, img, fmt, text, kind, source):
    path = os.path.join(out, name)
    cv2.imwrite(path, img, [cv2.IMWRITE_PNG_COMPRESSION, 9])
    ok = zbar_reads(path, fmt, text)
    rows.append((name, fmt, text.hex(), kind, source, '1' if ok else '0'))


def pad(img, m):
    return cv2.copyMakeBorder(img, m, m, m, m, cv2.BORDER_CONSTANT, value=255)


def rotated(img, deg):
    h, w = img.shape
    c = (w / 2, h / 2)
    M = cv2.getRotationMatrix2D(c, deg, 1.0)
    cos, sin = abs(M[0, 0]), abs(M[0, 1])
    nw, nh = int(h * sin + w * cos), int(h * cos + w * sin)
    M[0, 2] += nw / 2 - c[0]
    M[1, 2] += nh / 2 - c[1]
    return cv2.warpAffine(img, M, (nw, nh), flags=cv2.INTER_LINEAR, borderValue=255)


def perspective(img):
    h, w = img.shape
    src = np.float32([[0, 0], [w, 0], [w, h], [0, h]])
    dst = np.float32([[0.08 * w, 0.05 * h], [0.95 * w, 0], [w, h], [0, 0.9 * h]])
    H = cv2.getPerspectiveTransform(src, dst)
    return cv2.warpPerspective(img, H, (w, h), flags=cv2.INTER_LINEAR, borderValue=255)


def blur_noise(img):
    b = cv2.GaussianBlur(img, (0, 0), 0.8).astype(np.float32)
    b += nrng.normal(0, 8, b.shape).astype(np.float32)
    return np.clip(b, 0, 255).astype(np.uint8)


def variants(stem, img, fmt, text, source):
    add(stem + '-clean.png', img, fmt, text, 'clean', source)
    add(stem + '-rot30.png', rotated(img, 30), fmt, text, 'rot30', source)
    add(stem + '-rot75.png', rotated(img, 75), fmt, text, 'rot75', source)
    h, w = img.shape
    add(stem + '-scale60.png', cv2.resize(img, (int(w * 0.6), int(h * 0.6)), interpolation=cv2.INTER_AREA), fmt, text,
        'scale60', source)
    add(stem + '-persp.png', perspective(img), fmt, text, 'perspective', source)
    add(stem + '-blurnoise.png', blur_noise(img), fmt, text, 'blur_noise', source)


def qrencode(data, version, level, eight_bit, scale):
    cmd = ['qrencode', '-o', '-', '-t', 'PNG', '-s', str(scale), '-m', '4', '-v', str(version), '-l', level]
    if eight_bit:
        cmd.append('-8')
    png = run(cmd, data)
    img = cv2.imdecode(np.frombuffer(png, np.uint8), cv2.IMREAD_GRAYSCALE)
    got = img.shape[0] // scale - 8
    return img, (got - 17) // 4


def fill(version, level, alphabet, eight_bit):
    # The longest text of this alphabet that still fits the version.
    pool = ''.join(rng.choice(alphabet) for _ in range(8000))
    lo, hi = 1, 8000
    while lo < hi:
        mid = (lo + hi + 1) // 2
        try:
            _, v = qrencode(pool[:mid].encode(), version, level, eight_bit, 1)
        except subprocess.CalledProcessError:
            v = 99
        if v == version:
            lo = mid
        else:
            hi = mid - 1
    return pool[:lo].encode()


NUM = '0123456789'
ALNUM = '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:'
BYTES = 'abcdefghijklmnopqrstuvwxyz0123456789 .,;!?'
levels = 'LMQH'
modes = [('numeric', NUM, False), ('alnum', ALNUM, False), ('byte', BYTES, True)]
for v in range(1, 41):
    level_list = levels if v in (1, 7, 10, 27, 40) else levels[v % 4]
    for level in level_list:
        mname, alphabet, eight = modes[(v + levels.index(level)) % 3]
        data = fill(v, level, alphabet, eight)
        img, got = qrencode(data, v, level, eight, 3 if v <= 20 else 2)
        assert got == v, (v, got)
        add('qr-v%02d%s-%s-clean.png' % (v, level, mname), img, 'qr', data, 'clean', 'qrencode')

texts = [('utf8', 'été ünïcödé ✓ 漢字'.encode('utf-8')), ('latin1', 'café crème à Noël'.encode('latin-1')),
         ('numeric', b'0012'), ('alnum', b'HELLO WORLD 42')]
for tag, data in texts:
    img, _ = qrencode(data, 2, 'M', tag in ('utf8', 'latin1'), 4)
    want = data.decode('latin-1').encode('utf-8') if tag == 'latin1' else data
    add('qr-%s-clean.png' % tag, img, 'qr', want, 'clean', 'qrencode')

for v, level in ((1, 'H'), (3, 'Q'), (5, 'M'), (8, 'L')):
    data = ('velth %d%s https://example.com/x?y=1' % (v, level)).encode()
    img, _ = qrencode(data, v, level, True, 5)
    variants('qr-t%02d%s' % (v, level), img, 'qr', data, 'qrencode')


def zint(kind, data, scale=1.5, esc=False):
    path = os.path.join(out, '.zint.png')
    cmd = ['zint', '-b', str(kind), '--notext', '--height=40', '--scale=%g' % scale, '-w', '10', '-o', path]
    if esc:
        cmd.append('--esc')
    run(cmd + ['-d', data])
    img = load_grey(path)
    os.remove(path)
    return pad(img, 12)


one_d = [
    ('c128-setb', 20, 'Hello, world!', 'code128', b'Hello, world!', False),
    ('c128-setc', 20, '1234567890123456', 'code128', b'1234567890123456', False),
    ('c128-seta', 20, 'AB\\tCD\\nEF', 'code128', b'AB\tCD\nEF', True),
    ('c128-fnc4', 20, 'été 128', 'code128', 'été 128'.encode('utf-8'), False),
    ('c39', 8, 'CODE-39 TEST', 'code39', b'CODE-39 TEST', False),
    ('ean13', 13, '590123412345', 'ean13', b'5901234123457', False),
    ('upca', 34, '03600029145', 'upca', b'036000291452', False),
    ('ean8', 13, '9638507', 'ean8', b'96385074', False),
]
for stem, kind, data, fmt, want, esc in one_d:
    variants(stem, zint(kind, data, esc=esc), fmt, want, 'zint')


# Symbols of versions 1 to 5 seen as a camera would: turned by any angle up
# to a quarter turn, tilted (one side shortened by up to a quarter), blurred
# and noisy. A separate generator keeps the pictures above unchanged.
srng = random.Random(3601)
snrng = np.random.default_rng(3601)


def scene(img, deg, tilt, edge):
    # Maps the symbol picture onto a quad: the side `edge` (0 top, 1 right,
    # 2 bottom, 3 left) shortened by `tilt` of its length, then the whole
    # turned by `deg` about its centre, on a white field with room round it.
    h, w = img.shape
    src = np.float32([[0, 0], [w, 0], [w, h], [0, h]])
    dst = src.copy()
    a, b = edge, (edge + 1) % 4
    mid = (dst[a] + dst[b]) / 2
    dst[a] = mid + (dst[a] - mid) * (1 - tilt)
    dst[b] = mid + (dst[b] - mid) * (1 - tilt)
    t = np.radians(deg)
    R = np.float32([[np.cos(t), -np.sin(t)], [np.sin(t), np.cos(t)]])
    dst = (dst - [w / 2, h / 2]) @ R.T
    dst -= dst.min(axis=0) - 10
    size = tuple(int(v) + 10 for v in np.ceil(dst.max(axis=0)))
    H = cv2.getPerspectiveTransform(src, np.float32(dst))
    return cv2.warpPerspective(img, H, size, flags=cv2.INTER_LINEAR, borderValue=255)


def camera_noise(img, sigma_blur, sigma_noise, rng):
    b = img.astype(np.float32)
    if sigma_blur > 0:
        b = cv2.GaussianBlur(b, (0, 0), sigma_blur)
    b += rng.normal(0, sigma_noise, b.shape).astype(np.float32)
    return np.clip(b, 0, 255).astype(np.uint8)


# Bytes a symbol of versions 1 to 5 holds at each level.
BYTE_ROOM = {'L': (17, 32, 53, 78, 106), 'M': (14, 26, 42, 62, 84), 'Q': (11, 20, 32, 46, 60), 'H': (7, 14, 24, 34, 44)}
for i in range(50):
    v = 1 + i % 5
    level = srng.choice('LMQH')
    room = BYTE_ROOM[level][v - 1]
    data = ''.join(srng.choice(BYTES) for _ in range(srng.randint(room // 2, room))).encode()
    img, got = qrencode(data, v, level, True, srng.randint(3, 6))
    assert got == v, (i, v, got)
    deg, tilt, edge = srng.uniform(0, 90), srng.uniform(0, 0.25), srng.randrange(4)
    pic = camera_noise(scene(img, deg, tilt, edge), srng.uniform(0, 1.2), srng.uniform(0, 10), snrng)
    add('qr-scene%02d-v%d-r%02d-p%02d.png' % (i, v, round(deg), round(100 * tilt)), pic, 'qr', data, 'scene',
        'qrencode')

# Noise with no symbol in it: nothing may be read. zbar-ok says zbarimg
# reads nothing either.
for i in range(20):
    h, w = 240 + 40 * (i % 3), 320 + 40 * (i % 4)
    if i % 4 == 0:  # white noise
        pic = snrng.integers(0, 256, (h, w), dtype=np.uint8)
    elif i % 4 == 1:  # blotches of a few pixels
        small = snrng.integers(0, 256, (h // 4, w // 4)).astype(np.uint8)
        pic = cv2.resize(small, (w, h), interpolation=cv2.INTER_LINEAR)
    elif i % 4 == 2:  # black and white cells, like modules with no finders
        cells = (snrng.random((h // 5, w // 5)) < 0.5).astype(np.uint8) * 255
        pic = cv2.resize(cells, (w, h), interpolation=cv2.INTER_NEAREST)
    else:  # blurred noise with stripes across
        pic = camera_noise(snrng.integers(0, 256, (h, w), dtype=np.uint8), 1.5, 20, snrng)
        for x in range(0, w, 7):
            pic[:, x:x + 2] //= 3
    path = os.path.join(out, 'noise%02d.png' % i)
    cv2.imwrite(path, pic, [cv2.IMWRITE_PNG_COMPRESSION, 9])
    quiet = subprocess.run(['zbarimg', '-q', '--raw', path], capture_output=True, timeout=60).stdout == b''
    rows.append(('noise%02d.png' % i, 'none', '', 'noise', 'numpy', '1' if quiet else '0'))

with open(os.path.join(out, 'manifest.tsv'), 'w') as f:
    for r in rows:
        f.write('\t'.join(r) + '\n')
print(len(rows))
