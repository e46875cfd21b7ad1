"""Expected pixels of glyphs drawn one to one into a transparent buffer.

stdin: "W H COLOUR GAMMA [BACKGROUND]" then per glyph "X Y W H hexbytes".
Each coverage byte goes through the coverage gamma int((b/255)**g*255+0.5),
is scaled by the colour's alpha (0 meaning opaque), and blends in linear
light on a 2.2 power curve (alpha 255 where partly covered; the colour,
made opaque when its alpha byte is 0, where fully covered).
"""
import math
import sys

head = sys.stdin.readline().split()
w, h, colour, gamma = int(head[0]), int(head[1]), int(head[2], 16), float(head[3])
background = int(head[4], 16) if len(head) > 4 else 0
alpha = colour >> 24 or 255
solid = colour | 0xFF000000 if colour >> 24 == 0 else colour
lin = [math.floor((i / 255) ** 2.2 * 65535 + 0.5) for i in range(256)]
th = [min(65536, max(0, math.ceil(((j - 0.5) / 255) ** 2.2 * 65535))) for j in range(1, 256)]


def srgb(v):
    code = 0
    for j, t in enumerate(th, 1):
        if v >= t:
            code = j
    return code


px = [background] * (w * h)
for line in sys.stdin:
    x, y, gw, gh, data = line.split()
    x, y, gw, gh = int(x), int(y), int(gw), int(gh)
    data = bytes.fromhex(data)
    for j in range(gh):
        for i in range(gw):
            b = data[j * gw + i]
            c = int((b / 255) ** gamma * 255 + 0.5)
            if c <= 0:
                continue
            c = c * alpha // 255
            tx, ty = x + i, y + j
            if c <= 0 or not (0 <= tx < w and 0 <= ty < h):
                continue
            k = ty * w + tx
            if c >= 255:
                px[k] = solid
                continue
            out = 0xFF000000
            for s in (0, 8, 16):
                v = (lin[(px[k] >> s) & 255] * (255 - c) + c * lin[(solid >> s) & 255]) // 255
                out |= srgb(min(v, 65535)) << s
            px[k] = out
print(" ".join("%08x" % p for p in px))
