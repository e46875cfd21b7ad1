# Decodes the PNG pictures of icon img elements with zlib alone and reports
# per picture: width, height, colour type, bit depth, counts of transparent,
# partly covered and opaque pixels, the corner alpha and the colours seen
# under any coverage ("rrggbb" words).
import base64
import re
import struct
import sys
import zlib


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def decode(png):
    assert png[:8] == b"\x89PNG\r\n\x1a\n", "no PNG signature"
    pos, idat, head = 8, b"", None
    while pos < len(png):
        (length,) = struct.unpack(">I", png[pos : pos + 4])
        kind, body = png[pos + 4 : pos + 8], png[pos + 8 : pos + 8 + length]
        crc = struct.unpack(">I", png[pos + 8 + length : pos + 12 + length])[0]
        assert zlib.crc32(kind + body) == crc, "bad CRC in " + kind.decode()
        if kind == b"IHDR":
            head = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    w, h, depth, ctype = head[0], head[1], head[2], head[3]
    assert depth == 8 and ctype == 6, "not 8-bit RGBA"
    raw, stride, rows, prev = zlib.decompress(idat), w * 4, [], bytearray(w * 4)
    for y in range(h):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1 : (y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b, c = prev[i], prev[i - 4] if i >= 4 else 0
            line[i] = (line[i] + (0, a, b, (a + b) // 2, paeth(a, b, c))[f]) & 255
        rows.append(line)
        prev = line
    return w, h, ctype, depth, rows


page = open(sys.argv[1], encoding="utf-8").read()
for b64 in re.findall(r'src="data:image/png;base64,([A-Za-z0-9+/=]+)"', page):
    w, h, ctype, depth, rows = decode(base64.b64decode(b64))
    clear = partial = opaque = 0
    colours = set()
    for line in rows:
        for x in range(w):
            r, g, b, a = line[4 * x : 4 * x + 4]
            if a == 0:
                clear += 1
                continue
            if a == 255:
                opaque += 1
            else:
                partial += 1
            colours.add("%02x%02x%02x" % (r, g, b))
    corners = max(rows[0][3], rows[0][-1], rows[-1][3], rows[-1][-1])
    print(w, h, ctype, depth, clear, partial, opaque, corners, " ".join(sorted(colours)))
