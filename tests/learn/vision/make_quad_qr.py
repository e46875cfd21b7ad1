#!/usr/bin/python3
# Makes QR symbols of versions 1 to 5 seen under a general perspective: each
# of the symbol's four corners moved on its own, by up to a quarter of the
# symbol's side in a random direction, the whole turned to any angle, with
# modules of 3 to 6 pixels and a blur of 0.6 to 1.0 pixel.
# Usage: make_quad_qr.py FOLDER [COUNT [SEED [small]]]
# With `small` the modules are 3 or 4 pixels and the pictures are kept to a
# few kilobytes: no noise, and the grey in 16 steps.
# Writes grey PNGs and manifest.tsv into FOLDER:
#   file  text-as-hex  version  module  blur  corners  zbar-ok
# where corners are the symbol's outer corners in the picture (top-left,
# top-right, bottom-right, bottom-left of the symbol, quiet zone excluded) as
# eight numbers joined by commas, and zbar-ok says whether zbarimg reads the
# picture's text exactly.
import os, random, sys
import numpy as np
import cv2

sys.dont_write_bytecode = True  # no cache of the helper in the source tree
from qr_pictures import qrencode, random_text, write_manifest, zbar_reads

out = sys.argv[1]
count = int(sys.argv[2]) if len(sys.argv) > 2 else 100
seed = int(sys.argv[3]) if len(sys.argv) > 3 else 3618
small = len(sys.argv) > 4 and sys.argv[4] == 'small'
os.makedirs(out, exist_ok=True)
rng = random.Random(seed)
nrng = np.random.default_rng(seed)

def quad_warp(img, scale):
    # The symbol's corners (quiet zone excluded), each moved by up to a
    # quarter of its side, then turned about the middle; the quiet zone
    # follows the same mapping.
    h, w = img.shape
    m = 4 * scale
    side = w - 2 * m
    src = np.float32([[m, m], [w - m, m], [w - m, h - m], [m, h - m]])
    dst = src.copy()
    for k in range(4):
        a = rng.uniform(0, 2 * np.pi)
        r = rng.uniform(0, side / 4)
        dst[k] += np.float32([r * np.cos(a), r * np.sin(a)])
    t = np.radians(rng.uniform(0, 360))
    c, s = np.cos(t), np.sin(t)
    dst = (dst - [w / 2, h / 2]) @ np.float32([[c, s], [-s, c]]) + [w / 2, h / 2]
    H = cv2.getPerspectiveTransform(src, np.float32(dst))
    full = np.float32([[0, 0], [w, 0], [w, h], [0, h]])
    seen = cv2.perspectiveTransform(full.reshape(-1, 1, 2), H).reshape(-1, 2)
    low = seen.min(axis=0) - 12
    H = np.array([[1, 0, -low[0]], [0, 1, -low[1]], [0, 0, 1]]) @ H
    size = tuple(int(v) + 12 for v in np.ceil(seen.max(axis=0) - low))
    # The warp puts pixel k's middle at k; the corners are given with pixel
    # k covering k .. k + 1.
    corners = cv2.perspectiveTransform((src - 0.5).reshape(-1, 1, 2), H).reshape(-1) + 0.5
    return cv2.warpPerspective(img, H, size, flags=cv2.INTER_LINEAR, borderValue=255), corners


rows = []
for i in range(count):
    v = 1 + i % 5
    level, data = random_text(rng, v)
    scale = 3 + (i // 5) % (2 if small else 4)
    img, got = qrencode(data, v, level, scale)
    assert got == v, (i, v, got)
    blur = rng.uniform(0.6, 1.0)
    pic, corners = quad_warp(img, scale)
    pic = pic.astype(np.float32)
    pic = cv2.GaussianBlur(pic, (0, 0), blur)
    if small:
        pic = np.round(np.clip(pic, 0, 255) / 17) * 17
    else:
        pic += nrng.normal(0, 2, pic.shape).astype(np.float32)
    pic = np.clip(pic, 0, 255).astype(np.uint8)
    name = 'qr-quad%03d-v%d-m%d.png' % (i, v, scale)
    path = os.path.join(out, name)
    cv2.imwrite(path, pic, [cv2.IMWRITE_PNG_COMPRESSION, 9])
    ok = zbar_reads(path, data)
    rows.append((name, data.hex(), str(v), str(scale), '%.2f' % blur, ','.join('%.2f' % c for c in corners), '1' if ok else '0'))

write_manifest(out, rows)
