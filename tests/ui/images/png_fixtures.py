# Writes PNG fixtures into argv[1] and prints one name per line. Pictures
# come from PIL, ImageMagick and netpbm; the byte-level variants (split
# IDATs, broken CRCs, colour keys, odd depths) are written here with zlib.
import os, random, struct, subprocess, sys, zlib
from PIL import Image

out = sys.argv[1]
rng = random.Random(25)
names = []

def rand_img(mode, w, h):
    im = Image.new(mode, (w, h))
    bands = len(im.getbands())
    if mode == "1":
        im.putdata([rng.randrange(2) * 255 for _ in range(w * h)])
    elif mode == "I;16":
        im = Image.new("I", (w, h))
        im.putdata([rng.randrange(65536) for _ in range(w * h)])
        return im
    elif bands == 1:
        im.putdata([rng.randrange(256) for _ in range(w * h)])
    else:
        im.putdata([tuple(rng.randrange(256) for _ in range(bands)) for _ in range(w * h)])
    return im

def save(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
    names.append(name)

def chunk(t, d):
    return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))

def raw_png(w, h, depth, ctype, rows, extra=b"", plte=b""):
    bpp = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[ctype] * depth
    rb = (w * bpp + 7) // 8
    data = b"".join(b"\0" + bytes(r[:rb]) for r in rows)
    ihdr = struct.pack(">IIBBBBB", w, h, depth, ctype, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + (chunk(b"PLTE", plte) if plte else b"") + extra +
            chunk(b"IDAT", zlib.compress(data, 9)) + chunk(b"IEND", b""))

def rows_of(w, h, depth, ctype, pool=None):
    bpp = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[ctype] * depth
    rb = (w * bpp + 7) // 8
    return [bytes(rng.choice(pool) if pool else rng.randrange(256) for _ in range(rb)) for _ in range(h)]

# PIL writes types 0, 2, 3, 4, 6 at depth 8, 1-bit grey and 16-bit grey.
for mode in ["1", "L", "LA", "RGB", "RGBA", "P", "I;16"]:
    im = rand_img(mode, 13, 9)
    path = os.path.join(out, "pil-%s.png" % mode.replace(";", ""))
    if mode == "P":
        im.putpalette([rng.randrange(256) for _ in range(768)])
        im.save(path, transparency=bytes(rng.randrange(256) for _ in range(40)))
    else:
        im.save(path)
    names.append(os.path.basename(path))

# ImageMagick: depths 1-16 across colour types, interlaced and not.
base = os.path.join(out, "base.ppm")
rand_img("RGB", 17, 11).save(base)
balpha = os.path.join(out, "base-a.png")
rand_img("RGBA", 17, 11).save(balpha)
for ctype, depths, src in [(0, [1, 2, 4, 8, 16], base), (2, [8, 16], base), (4, [8, 16], balpha),
                           (6, [8, 16], balpha), (3, [1, 2, 4, 8], base)]:
    for depth in depths:
        for inter in ["none", "PNG"]:
            name = "im-c%d-d%d-%s.png" % (ctype, depth, inter)
            if ctype == 3:
                pre = ["-colors", str(1 << depth), "-type", "Palette"]
            elif ctype in (0, 4):
                pre = ["-colorspace", "Gray", "-depth", str(depth)]
            else:
                pre = ["-depth", str(depth)]
            subprocess.run(["/usr/bin/convert", src] + pre + ["-interlace", inter,
                            "-define", "png:bit-depth=%d" % depth, "-define", "png:color-type=%d" % ctype,
                            os.path.join(out, name)], check=True, stderr=subprocess.DEVNULL)
            names.append(name)

keyed = rand_img("RGB", 17, 11)
keyed.putpixel((3, 4), (0, 0, 0))
keyed.putpixel((5, 4), (0, 0, 0))
keyed.save(os.path.join(out, "key.ppm"))
# netpbm: 16-bit RGB from a 16-bit PPM, and a colour key.
subprocess.run("pnmdepth 65535 %s | pnmtopng > %s" % (base, os.path.join(out, "pbm-rgb16.png")), shell=True, check=True)
names.append("pbm-rgb16.png")
subprocess.run("pnmtopng -transparent =rgb:00/00/00 %s > %s" % (os.path.join(out, "key.ppm"), os.path.join(out, "pbm-key.png")), shell=True,
               check=True)
names.append("pbm-key.png")

# Colour keys at 8 and 16 bits, grey and RGB, hit by some pixels.
for depth in [8, 16]:
    n = depth // 8
    key = bytes([7] * n)
    save("key-grey%d.png" % depth,
         raw_png(6, 5, depth, 0, rows_of(6, 5, depth, 0, [7, 7, 0, 200]),
                 chunk(b"tRNS", b"\0" * (2 - n) + key)))
    save("key-rgb%d.png" % depth,
         raw_png(6, 5, depth, 2, rows_of(6, 5, depth, 2, [7, 7, 7, 9]),
                 chunk(b"tRNS", (b"\0" * (2 - n) + key) * 3)))
# Packed palette indices.
for depth in [1, 2, 4]:
    save("raw-p%d.png" % depth, raw_png(9, 3, depth, 3, rows_of(9, 3, depth, 3), plte=bytes(rng.randrange(256) for _ in range(3 << depth))))
# Split IDATs and broken CRCs: every fixture so far, rewritten.
def chunks_of(data):
    at, res = 8, []
    while at < len(data):
        n = struct.unpack(">I", data[at:at + 4])[0]
        res.append((data[at + 4:at + 8], data[at + 8:at + 8 + n]))
        at += 12 + n
    return res

for name in list(names):
    data = open(os.path.join(out, name), "rb").read()
    cs = chunks_of(data)
    z = b"".join(d for t, d in cs if t == b"IDAT")
    split = b"\x89PNG\r\n\x1a\n"
    for t, d in cs:
        if t == b"IDAT":
            continue
        if t == b"IEND":
            for i in range(0, len(z), 7):
                split += chunk(b"IDAT", z[i:i + 7])
        split += chunk(t, d)
    save(name[:-4] + "-split.png", split)
    broken = b"\x89PNG\r\n\x1a\n" + b"".join(struct.pack(">I", len(d)) + t + d + b"\xde\xad\xbe\xef" for t, d in cs)
    save(name[:-4] + "-badcrc.png", broken)

print("\n".join(names))
