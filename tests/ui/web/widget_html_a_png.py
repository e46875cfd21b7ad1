# Checks an icon mask: Base64 of a PNG, 2S x 2S, 8-bit RGBA, white where
# painted, with fully clear, fully solid and partly covered pixels (the
# anti-aliased edges live in alpha, the only channel a CSS mask reads).
# Given WxH and pixel indexes instead of S, prints those pixels as ARGB.
import base64
import struct
import sys
import zlib

data = base64.b64decode(open(sys.argv[1]).read())
dump = "x" in sys.argv[2]
side = tuple(map(int, sys.argv[2].split("x"))) if dump else (int(sys.argv[2]),) * 2
problems = []
if data[:8] != b"\x89PNG\r\n\x1a\n":
    sys.exit("not a PNG")
pos, idat, head = 8, b"", None
while pos < len(data):
    (length,) = struct.unpack(">I", data[pos:pos + 4])
    kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]
    if zlib.crc32(kind + body) != struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])[0]:
        problems.append("bad CRC in " + kind.decode())
    if kind == b"IHDR":
        head = struct.unpack(">IIBBBBB", body)
    elif kind == b"IDAT":
        idat += body
    pos += 12 + length
w, h, depth, colour = head[0], head[1], head[2], head[3]
if (w, h) != side:
    problems.append("size %dx%d" % (w, h))
if (depth, colour) != (8, 6):
    problems.append("not 8-bit RGBA")
raw = zlib.decompress(idat)
stride = w * 4
rows, prev = [], bytearray(stride)
for y in range(h):
    f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
    for i in range(stride):
        a = line[i - 4] if i >= 4 else 0
        b = prev[i]
        c = prev[i - 4] if i >= 4 else 0
        if f == 1:
            line[i] = (line[i] + a) & 255
        elif f == 2:
            line[i] = (line[i] + b) & 255
        elif f == 3:
            line[i] = (line[i] + (a + b) // 2) & 255
        elif f == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    rows.append(line)
    prev = line
if dump:
    px = lambda n: rows[n // w][(n % w) * 4:(n % w) * 4 + 4]
    print(" ".join("%02x%02x%02x%02x" % (p[3], p[0], p[1], p[2]) for p in map(px, map(int, sys.argv[3:]))), end="")
    sys.exit(0)
alphas = [row[i + 3] for row in rows for i in range(0, stride, 4)]
if 0 not in alphas:
    problems.append("no clear pixel")
if not any(0 < a < 255 for a in alphas):
    problems.append("no partial alpha at the edges")
if not any(a == 255 for a in alphas):
    problems.append("no solid pixel")
if any(row[i:i + 3] != b"\xff\xff\xff" for row in rows for i in range(0, stride, 4) if row[i + 3]):
    problems.append("a painted pixel is not white")
print("\n".join(problems) or "ok", end="")
