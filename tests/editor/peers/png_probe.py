"""Decodes an 8-bit RGBA PNG of unfiltered rows with zlib and prints the pixels at the x,y pairs
read from standard input, one AARRGGBB value a line."""
import struct
import sys
import zlib

data = open(sys.argv[1], "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n"
pos, idat = 8, b""
while pos < len(data):
    (length,) = struct.unpack(">I", data[pos:pos + 4])
    kind = data[pos + 4:pos + 8]
    body = data[pos + 8:pos + 8 + length]
    if kind == b"IHDR":
        width, height, depth, colour = struct.unpack(">IIBB", body[:10])
        assert depth == 8 and colour == 6
    elif kind == b"IDAT":
        idat += body
    pos += 12 + length
raw = zlib.decompress(idat)
stride = width * 4
rows = []
for y in range(height):
    # The frames are written with unfiltered rows only.
    assert raw[y * (stride + 1)] == 0
    rows.append(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
for pair in sys.stdin.read().split():
    x, y = (int(v) for v in pair.split(","))
    r, g, b, a = rows[y][x * 4:x * 4 + 4]
    print("%02X%02X%02X%02X" % (a, r, g, b))
