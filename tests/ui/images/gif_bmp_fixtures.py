# Writes GIF and BMP fixtures into argv[1] and, beside each, PIL's RGBA of it
# (name.rgba). Frames sit at 0,0 and cover the screen; no BMP has alpha 0 in
# every pixel (we read that as padding, an opaque picture), since those are
# the places our reading of the formats differs on purpose.
import os, random, struct, subprocess, sys
from PIL import Image

out = sys.argv[1]
rng = random.Random(5)
names = []

def rgba_of(path):
    im = Image.open(path)
    im.seek(0)
    return im.convert("RGBA").tobytes()

def done(name, want=None):
    path = os.path.join(out, name)
    with open(path + ".rgba", "wb") as f:
        f.write(want if want is not None else rgba_of(path))
    names.append(name)

def rand_rgb(w, h, colours=None):
    im = Image.new("RGB", (w, h))
    pool = colours or [tuple(rng.randrange(256) for _ in range(3)) for _ in range(200)]
    im.putdata([rng.choice(pool) for _ in range(w * h)])
    return im

# GIF from PIL: plain, interlaced, transparent.
for inter in [False, True]:
    im = rand_rgb(61, 47).quantize(200)
    im.save(os.path.join(out, "pil-%s.gif" % ("i" if inter else "p")), interlace=inter)
    done("pil-%s.gif" % ("i" if inter else "p"))
im = rand_rgb(16, 12, [(1, 2, 3), (200, 100, 50), (9, 9, 9), (255, 255, 255)]).quantize(4)
im.save(os.path.join(out, "pil-t.gif"), transparency=2)
# PIL keeps the palette colour under alpha 0; we give transparent black.
px = bytearray(rgba_of(os.path.join(out, "pil-t.gif")))
for i in range(0, len(px), 4):
    if px[i + 3] == 0:
        px[i:i + 3] = b"\0\0\0"
done("pil-t.gif", bytes(px))

# ImageMagick and gifsicle: interlaced, and a two-frame file.
src = os.path.join(out, "src.png")
rand_rgb(31, 17).save(src)
subprocess.run(["/usr/bin/convert", src, "-interlace", "GIF", os.path.join(out, "im-i.gif")], check=True)
done("im-i.gif")
subprocess.run(["/usr/bin/convert", src, "-colors", "7", os.path.join(out, "im-7.gif")], check=True)
done("im-7.gif")
subprocess.run("gifsicle --colors 64 -i %s %s > %s" % (os.path.join(out, "im-i.gif"), os.path.join(out, "im-7.gif"),
               os.path.join(out, "gs-two.gif")), shell=True, check=True)
done("gs-two.gif", rgba_of(os.path.join(out, "gs-two.gif")))

# A truncated LZW stream: the undecoded tail is transparent black.
data = open(os.path.join(out, "pil-p.gif"), "rb").read()
cut = data[:len(data) * 2 // 3]
open(os.path.join(out, "cut.gif"), "wb").write(cut)
names.append("cut.gif")  # no PIL twin: checked as a prefix of pil-p.gif

# BMP: 8, 24, 32 bits, bottom-up and top-down.
bm = rand_rgb(13, 7)
bm.save(os.path.join(out, "pil-24.bmp"))
done("pil-24.bmp")
bm.quantize(100).save(os.path.join(out, "pil-8.bmp"))
done("pil-8.bmp")
a = Image.new("RGBA", (9, 5))
a.putdata([tuple(rng.randrange(256) for _ in range(3)) + (rng.randrange(1, 256),) for _ in range(45)])
a.save(os.path.join(out, "pil-32.bmp"))
# PIL reads the fourth byte of an uncompressed 32-bit file as padding.
done("pil-32.bmp", a.tobytes())
subprocess.run(["/usr/bin/convert", src, "BMP3:" + os.path.join(out, "im3-24.bmp")], check=True)
done("im3-24.bmp")
raw = bytearray(open(os.path.join(out, "pil-24.bmp"), "rb").read())
# Top-down: negate the height and reverse the stored rows.
w, h = 13, 7
stride = (w * 3 + 3) // 4 * 4
off = int.from_bytes(raw[10:14], "little")
rows = [raw[off + i * stride: off + (i + 1) * stride] for i in range(h)]
raw[22:26] = (-h).to_bytes(4, "little", signed=True)
raw[off:] = b"".join(reversed(rows))
open(os.path.join(out, "td-24.bmp"), "wb").write(raw)
done("td-24.bmp", rgba_of(os.path.join(out, "pil-24.bmp")))
# A 32-bit icon with transparent corners, the colour kept under alpha 0. PIL
# writes 32-bit files without bit fields and reads them back opaque, so the
# file (bit fields with an alpha mask, as icon makers write them) is made here.
w, h = 12, 10
icon = Image.new("RGBA", (w, h))
corner = lambda x, y: (x < 3 or x >= w - 3) and (y < 3 or y >= h - 3)
icon.putdata([tuple(rng.randrange(1, 256) for _ in range(3)) + (0 if corner(x, y) else rng.randrange(1, 256),)
              for y in range(h) for x in range(w)])
rgba = icon.tobytes()
rows = [b"".join(bytes((rgba[i + 2], rgba[i + 1], rgba[i], rgba[i + 3])) for i in range(y * w * 4, (y + 1) * w * 4, 4))
        for y in range(h)]
pixels = b"".join(reversed(rows))  # bottom-up
info = struct.pack("<IiiHHIIiiII", 108, w, h, 1, 32, 3, len(pixels), 2835, 2835, 0, 0)
info += struct.pack("<IIII", 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000) + b"BGRs" + bytes(48)
head = b"BM" + struct.pack("<IHHI", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
open(os.path.join(out, "alpha-32.bmp"), "wb").write(head + info + pixels)
assert rgba_of(os.path.join(out, "alpha-32.bmp")) == rgba  # PIL reads the corners transparent
done("alpha-32.bmp")

print("\n".join(names))
