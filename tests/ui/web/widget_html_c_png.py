# Decodes a "data:image/png;base64," URI read from stdin with zlib alone and
# prints the width, the height and every pixel as 8 hex digits of ARGB,
# row by row from the top. Only 8-bit RGBA and RGB pictures are read.
import base64
import struct
import sys
import zlib

uri = sys.stdin.read().strip()
prefix = "data:image/png;base64,"
if not uri.startswith(prefix):
    sys.exit("not a PNG data URI")
data = base64.b64decode(uri[len(prefix):], validate=True)
if data[:8] != b"\x89PNG\r\n\x1a\n":
    sys.exit("not a PNG")
pos, idat, head = 8, b"", None
while pos < len(data):
    (length,) = struct.unpack(">I", data[pos:pos + 4])
    kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]
    if zlib.crc32(kind + body) != struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])[0]:
        sys.exit("bad CRC in " + kind.decode())
    if kind == b"IHDR":
        head = struct.unpack(">IIBBBBB", body)
    elif kind == b"IDAT":
        idat += body
    pos += 12 + length
w, h, depth, colour = head[0], head[1], head[2], head[3]
if depth != 8 or colour not in (2, 6):
    sys.exit("not 8-bit RGB or RGBA")
bpp = 4 if colour == 6 else 3
raw = zlib.decompress(idat)
stride = w * bpp
prev = bytearray(stride)
out = ["%d %d" % (w, h)]
for y in range(h):
    f = raw[y * (stride + 1)]
    line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
    for i in range(stride):
        a = line[i - bpp] if i >= bpp else 0
        b = prev[i]
        c = prev[i - bpp] if i >= bpp else 0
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
        elif f != 0:
            sys.exit("filter %d" % f)
    prev = line
    row = []
    for x in range(w):
        px = line[x * bpp:(x + 1) * bpp]
        alpha = px[3] if bpp == 4 else 255
        row.append("%02x%02x%02x%02x" % (alpha, px[0], px[1], px[2]))
    out.append(" ".join(row))
print("\n".join(out))
