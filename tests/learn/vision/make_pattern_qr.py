#!/usr/bin/python3
# Makes QR symbols in front of repeating patterns: checkerboards of several
# square sizes and contrasts (over the whole frame or only a quarter of it,
# away from the symbol), gingham, grids of dots, brick walls, and tiled
# floors seen by a phone (perspective, blur, noise, JPEG). The symbol keeps
# its white quiet zone; the pattern fills the rest of an 800x600 frame.
# Usage: make_pattern_qr.py FOLDER [COUNT [SEED]]
# Writes grey PNGs and manifest.tsv into FOLDER:
#   file  text-as-hex  kind  zbar-ok
# where zbar-ok says whether zbarimg reads the picture's text exactly.
import os, random, subprocess, sys
import numpy as np
import cv2

sys.dont_write_bytecode = True  # no cache of the helper in the source tree
from qr_pictures import qrencode, random_text, write_manifest, zbar_reads

out = sys.argv[1]
count = int(sys.argv[2]) if len(sys.argv) > 2 else 120
seed = int(sys.argv[3]) if len(sys.argv) > 3 else 4901
os.makedirs(out, exist_ok=True)
rng = random.Random(seed)
nrng = np.random.default_rng(seed)
W, H = 800, 600
MENU = b'https://example.com/menu?table=12'


def menu_symbol():
    # The symbol as a user would make it: 4-pixel modules, a 6-module margin.
    cmd = ['qrencode', '-o', '-', '-t', 'PNG', '-s', '4', '-m', '6', '-l', 'M']
    png = subprocess.run(cmd, input=MENU, capture_output=True, check=True).stdout
    return cv2.imdecode(np.frombuffer(png, np.uint8), cv2.IMREAD_GRAYSCALE)


def levels(contrast):
    mid = rng.uniform(90 + contrast / 2, 255 - contrast / 2) if contrast < 160 else 128
    return mid - contrast / 2, mid + contrast / 2


def checkerboard(square, contrast, quarter=False, turn=0.0):
    lo, hi = levels(contrast)
    y, x = np.mgrid[0:H, 0:W].astype(np.float32)
    if turn:
        c, s = np.cos(turn), np.sin(turn)
        x, y = c * x + s * y, -s * x + c * y
    cell = (np.floor(x / square) + np.floor(y / square)) % 2
    bg = np.where(cell == 0, lo, hi).astype(np.float32)
    if quarter:
        # Only the top-left quarter is patterned; the rest is plain.
        plain = np.full((H, W), hi, np.float32)
        plain[:H // 2, :W // 2] = bg[:H // 2, :W // 2]
        bg = plain
    return bg


def gingham(band, contrast):
    # Two crossing sets of translucent bands: three tones, the crossings darkest.
    y, x = np.mgrid[0:H, 0:W]
    top = rng.uniform(200, 245)
    d = contrast / 2
    return (top - d * ((x // band) % 2) - d * ((y // band) % 2)).astype(np.float32)


def dots(spacing, radius, contrast):
    lo, hi = levels(contrast)
    y, x = np.mgrid[0:H, 0:W].astype(np.float32)
    ox, oy = rng.uniform(0, spacing), rng.uniform(0, spacing)
    dx = (x - ox) % spacing - spacing / 2
    dy = (y - oy) % spacing - spacing / 2
    return np.where(dx * dx + dy * dy <= radius * radius, lo, hi).astype(np.float32)


def brick(bw, bh, mortar, contrast):
    lo, hi = levels(contrast)
    y, x = np.mgrid[0:H, 0:W]
    row = y // bh
    xs = x + (row % 2) * (bw // 2)
    joint = ((y % bh) < mortar) | ((xs % bw) < mortar)
    # Mortar light between dark bricks, or dark between light ones.
    if rng.random() < 0.5:
        lo, hi = hi, lo
    return np.where(joint, lo, hi).astype(np.float32)


def paste(bg, sym, x, y):
    h, w = sym.shape
    bg[y:y + h, x:x + w] = sym
    return bg


def place(bg, sym):
    h, w = sym.shape
    return paste(bg, sym.astype(np.float32), rng.randint(0, W - w), rng.randint(0, H - h))


def floor_scene(sym):
    # Square tiles with grout, in one tone or two, the symbol lying on them;
    # the whole seen from a phone held at a slant, a little turned.
    tile = rng.choice([24, 32, 40, 56, 72])
    grout = rng.randint(2, 5)
    big = np.zeros((H * 2, W * 2), np.float32)
    y, x = np.mgrid[0:H * 2, 0:W * 2]
    two = rng.random() < 0.6
    a, b = rng.uniform(150, 230), rng.uniform(60, 140)
    cell = ((x // tile) + (y // tile)) % 2
    big[:] = np.where(cell == 0, a, b if two else a)
    gline = rng.uniform(20, 90) if rng.random() < 0.7 else rng.uniform(220, 250)
    big[((x % tile) < grout) | ((y % tile) < grout)] = gline
    h, w = sym.shape
    cx, cy = W - w // 2 + rng.randint(-80, 80), H - h // 2 + rng.randint(-60, 60)
    big[cy - h // 2:cy - h // 2 + h, cx - w // 2:cx - w // 2 + w] = sym
    # A camera above the floor tilted by up to 40 degrees: the far side shrinks.
    src = np.float32([[cx - 300, cy - 260], [cx + 300, cy - 260], [cx + 300, cy + 260], [cx - 300, cy + 260]])
    tilt = rng.uniform(0.0, 0.35)
    turn = np.radians(rng.uniform(-25, 25))
    dst = np.float32([[W / 2 - 300 * (1 - tilt), 50], [W / 2 + 300 * (1 - tilt), 50], [W / 2 + 320, 560],
                      [W / 2 - 320, 560]])
    c, s = np.cos(turn), np.sin(turn)
    dst = (dst - [W / 2, H / 2]) @ np.float32([[c, s], [-s, c]]) + [W / 2, H / 2]
    M = cv2.getPerspectiveTransform(src, np.float32(dst))
    pic = cv2.warpPerspective(big, M, (W, H), flags=cv2.INTER_LINEAR, borderValue=200)
    # Light falling off across the floor.
    gy, gx = np.mgrid[0:H, 0:W].astype(np.float32)
    pic *= 1 - rng.uniform(0, 0.3) * (gx / W if rng.random() < 0.5 else gy / H)
    return pic


def finish(pic, blur, noise):
    if blur > 0:
        pic = cv2.GaussianBlur(pic, (0, 0), blur)
    if noise > 0:
        pic = pic + nrng.normal(0, noise, pic.shape).astype(np.float32)
    return np.clip(pic, 0, 255).astype(np.uint8)


rows = []
menu = menu_symbol()
i = 0
# The reported case: the menu symbol on full checkerboards, 8 to 64 pixel
# squares, contrast 160 and 70.
for square in (8, 12, 16, 24, 32, 48, 64):
    for contrast in (160, 70):
        if i >= count:
            break
        pic = finish(place(checkerboard(square, contrast), menu), 0, 0)
        rows.append(('pat%03d-check%d-c%d.png' % (i, square, contrast), MENU, 'checkerboard', pic))
        i += 1
kinds = ['checkerboard', 'quarter', 'turned', 'gingham', 'dots', 'brick', 'floor']
while i < count:
    kind = kinds[i % len(kinds)]
    v = rng.randint(1, 5)
    level, data = random_text(rng, v)
    scale = rng.randint(3, 6) if kind != 'floor' else rng.randint(4, 7)
    sym, got = qrencode(data, v, level, scale)
    assert got == v, (i, v, got)
    contrast = rng.choice([40, 70, 110, 160, 200])
    if kind == 'checkerboard':
        bg = checkerboard(rng.randint(6, 64), contrast)
    elif kind == 'quarter':
        bg = checkerboard(rng.randint(6, 64), contrast, quarter=True)
    elif kind == 'turned':
        bg = checkerboard(rng.randint(8, 48), contrast, turn=np.radians(rng.uniform(5, 40)))
    elif kind == 'gingham':
        bg = gingham(rng.randint(6, 40), contrast)
    elif kind == 'dots':
        sp = rng.randint(8, 40)
        bg = dots(sp, rng.uniform(0.2, 0.4) * sp, contrast)
    elif kind == 'brick':
        bh = rng.randint(8, 30)
        bg = brick(bh * 2 + rng.randint(0, bh), bh, rng.randint(1, 4), contrast)
    if kind == 'floor':
        pic = finish(floor_scene(sym.astype(np.float32)), rng.uniform(0.5, 1.2), rng.uniform(1, 4))
        if rng.random() < 0.5:
            ok, jpg = cv2.imencode('.jpg', pic, [cv2.IMWRITE_JPEG_QUALITY, rng.randint(70, 92)])
            pic = cv2.imdecode(jpg, cv2.IMREAD_GRAYSCALE)
    else:
        pic = finish(place(bg, sym), rng.choice([0, 0, 0.6, 0.9]), rng.choice([0, 0, 2]))
    rows.append(('pat%03d-%s-v%d-m%d.png' % (i, kind, v, scale), data, kind, pic))
    i += 1

manifest = []
for name, data, kind, pic in rows:
    path = os.path.join(out, name)
    cv2.imwrite(path, pic, [cv2.IMWRITE_PNG_COMPRESSION, 9])
    manifest.append((name, data.hex(), kind, '1' if zbar_reads(path, data) else '0'))
write_manifest(out, manifest)
