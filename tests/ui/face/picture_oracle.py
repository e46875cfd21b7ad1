"""Where canvases and image files land and which picture pixel each shown
pixel takes, as a reference.

stdin, one case per line:
  backdrop pw ph W H         a backdrop canvas on a W x H pane
  inline pw ph width H0      an inline canvas (option "height" H0, 0: none)
  image pw ph width wo ho g  an image (options "width"/"height", -1: none; g: "grow")
stdout, three lines per case: "x y w h sx sy sw sh" relative to the place
(x from the place's left), then the picture column of every shown column,
then the picture row of every shown row."""
import math
import sys


def lround(v):
    return int(math.floor(abs(v) + 0.5)) * (1 if v >= 0 else -1)


def nearest(x, y, w, h, sx, sy, sw, sh):
    print(x, y, w, h, sx, sy, sw, sh)
    print(" ".join(str(sx + (sw * k) // w) for k in range(w)))
    print(" ".join(str(sy + (sh * r) // h) for r in range(h)))


for line in sys.stdin:
    f = line.split()
    if not f:
        continue
    mode, pw, ph = f[0], int(f[1]), int(f[2])
    if mode == "backdrop":
        W, H = int(f[3]), int(f[4])
        scale = max(W / pw, H / ph)
        sw = min(max(lround(W / scale), 1), pw)
        sh = min(max(lround(H / scale), 1), ph)
        nearest(0, 0, W, H, (pw - sw) // 2, (ph - sh) // 2, sw, sh)
    elif mode == "inline":
        width, H0 = int(f[3]), int(f[4])
        w = max(1, width)
        h = max(1, w * ph // pw)
        x = 0
        if 0 < H0 < h:
            h = H0
            w = max(1, pw * H0 // ph)
            x = int((width - w) / 2)
        nearest(x, 0, w, h, 0, 0, pw, ph)
    else:
        width, wo, ho, grow = int(f[3]), int(f[4]), int(f[5]), int(f[6])
        wo = pw if wo < 0 else wo
        ho = ph if ho < 0 else ho
        if grow:
            w, h = (40 if width < 1 else width), ho
        elif width >= wo or width < 1:
            w, h = (40 if wo < 1 else wo), ho
        else:
            w, h = width, ho * width // wo
        if h < 1:
            h = 40
        nearest(0, 0, w, h, 0, 0, pw, ph)
