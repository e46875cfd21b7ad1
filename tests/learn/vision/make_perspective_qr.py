#!/usr/bin/python3
# Makes QR symbols of versions 1 to 5 seen at a strong slant: one side of
# the symbol drawn at 0.6 to 0.72 of the length of the opposite side, the
# depth shortened a little as a camera would, turned a few degrees, and
# blurred by up to 1 pixel. Writes grey PNGs and manifest.tsv into the
# folder argv[1]:
#   file  text-as-hex  version  far-side  degrees-turned  blur  zbar-ok
# where zbar-ok says whether zbarimg reads the picture's text exactly.
import os, random, sys
import numpy as np
import cv2

sys.dont_write_bytecode = True  # no cache of the helper in the source tree
from qr_pictures import qrencode, random_text, write_manifest, zbar_reads

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
rng = random.Random(3617)
nrng = np.random.default_rng(3617)

def turn_about(deg, cx, cy):
    t = np.radians(deg)
    c, s = np.cos(t), np.sin(t)
    return np.array([[c, -s, cx - c * cx + s * cy], [s, c, cy - s * cx - c * cy], [0, 0, 1]])


def slanted(img, far, depth, edge, turn, roll):
    # The symbol turned by `turn` in its own plane, then its side `edge` (0
    # top, 1 right, 2 bottom, 3 left) shortened to `far` of its length about
    # its middle and moved toward the opposite side by (1 - depth) of the
    # symbol, then the whole rolled by `roll` as a camera would.
    h, w = img.shape
    src = np.float32([[0, 0], [w, 0], [w, h], [0, h]])
    dst = src.copy()
    a, b = edge, (edge + 1) % 4
    c, d = (edge + 2) % 4, (edge + 3) % 4
    mid = (dst[a] + dst[b]) / 2
    toward = (dst[c] + dst[d]) / 2 - mid
    dst[a] = mid + (dst[a] - mid) * far + toward * (1 - depth)
    dst[b] = mid + (dst[b] - mid) * far + toward * (1 - depth)
    H = turn_about(roll, w / 2, h / 2) @ cv2.getPerspectiveTransform(src, dst) @ turn_about(turn, w / 2, h / 2)
    seen = cv2.perspectiveTransform(src.reshape(-1, 1, 2), H).reshape(-1, 2)
    low = seen.min(axis=0) - 12
    H = np.array([[1, 0, -low[0]], [0, 1, -low[1]], [0, 0, 1]]) @ H
    size = tuple(int(v) + 12 for v in np.ceil(seen.max(axis=0) - low))
    return cv2.warpPerspective(img, H, size, flags=cv2.INTER_LINEAR, borderValue=255)


rows = []
for i in range(20):
    v = 1 + i % 5
    level, data = random_text(rng, v)
    img, got = qrencode(data, v, level, rng.randint(3, 5))
    assert got == v, (i, v, got)
    # Far sides spread evenly over 0.6 .. 0.72, each version seeing the range.
    far = 0.6 + 0.12 * i / 19
    depth = rng.uniform(0.85, 1.0)
    # Every other symbol turned a few degrees in its own plane (so the slant
    # no longer runs along its sides), every third one rolled.
    turn = rng.uniform(-6, 6) if i % 2 else 0.0
    roll = rng.uniform(-8, 8) if i % 3 == 0 else 0.0
    deg = turn + roll
    blur = rng.uniform(0.6, 1.0)
    pic = slanted(img, far, depth, rng.randrange(4), turn, roll).astype(np.float32)
    pic = cv2.GaussianBlur(pic, (0, 0), blur)
    pic += nrng.normal(0, 2, pic.shape).astype(np.float32)
    pic = np.clip(pic, 0, 255).astype(np.uint8)
    name = 'qr-slant%02d-v%d-f%02d-r%+d.png' % (i, v, round(100 * far), round(deg))
    path = os.path.join(out, name)
    cv2.imwrite(path, pic, [cv2.IMWRITE_PNG_COMPRESSION, 9])
    ok = zbar_reads(path, data)
    rows.append((name, data.hex(), str(v), '%.3f' % far, '%.1f' % deg, '%.2f' % blur, '1' if ok else '0'))

write_manifest(out, rows)
