#!/usr/bin/env python3
"""Writes small PDF files that expand enormously when read. Usage:
pdf_bombs.py KIND OUT [N]
  forms   form XObjects twelve levels deep, each drawing the next ten times
  spaces  one page of N (default 40) content streams, each inflating to 60 MB
          of spaces
  plain   a two-page document with one form drawn a few times (an ordinary
          file, for comparing with other readers)
  long    N (default 1100) pages, each with its own line of text and one
          shared stream drawing 1 MB of lines: an ordinary long document
  lzw     one page: 200 MB of spaces, then an LZW part of 300 MB
  rl      the same with a second RunLength part of 300 MB
  lone    one page whose only content is a RunLength stream of 300 MB"""
import sys
import zlib


def write_pdf(path, objects):
    """objects: list of bytes, object i + 1 is objects[i]."""
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for i, body in enumerate(objects):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % (i + 1) + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    with open(path, "wb") as f:
        f.write(out)


def stream(dict_body, data):
    return b"<< " + dict_body + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


FONT = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"


def forms(path):
    # 1 catalog, 2 pages, 3 page, 4 font, 5.. forms L0..L12
    levels = 12
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>",
            b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %d 0 R"
            b" /Resources << /Font << /F1 4 0 R >> /XObject << /X 5 0 R >> >> >>" % (5 + levels + 1),
            FONT]
    for i in range(levels + 1):
        data = b"BT /F1 10 Tf 72 700 Td (Level %d) Tj ET" % i
        res = b"/Resources << /Font << /F1 4 0 R >> >>"
        if i < levels:
            data += b" /X Do" * 10
            res = b"/Resources << /Font << /F1 4 0 R >> /XObject << /X %d 0 R >> >>" % (6 + i)
        objs.append(stream(b"/Type /XObject /Subtype /Form /BBox [0 0 612 792] " + res, data))
    objs.append(stream(b"", b"/X Do"))
    write_pdf(path, objs)


def spaces(path, n):
    blob = zlib.compress(b" " * (60 << 20), 9)
    first = 5
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>",
            b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents [" +
            b" ".join(b"%d 0 R" % (first + k) for k in range(n + 1)) +
            b"] /Resources << /Font << /F1 4 0 R >> >> >>",
            FONT]
    objs.append(stream(b"", b"BT /F1 12 Tf 72 700 Td (Spaces follow) Tj ET"))
    for _ in range(n):
        objs.append(stream(b"/Filter /FlateDecode", blob))
    write_pdf(path, objs)


def plain(path):
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>",
            b"<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
            b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R"
            b" /Resources << /Font << /F1 5 0 R >> /XObject << /H 8 0 R >> >> >>",
            b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 7 0 R"
            b" /Resources << /Font << /F1 5 0 R >> >> >>",
            FONT,
            stream(b"/Filter /FlateDecode", zlib.compress(
                b"q 1 0 0 1 0 700 cm /H Do Q q 1 0 0 1 0 600 cm /H Do Q q 1 0 0 1 0 500 cm /H Do Q")),
            stream(b"", b"BT /F1 12 Tf 72 700 Td (Second page text) Tj ET"),
            stream(b"/Type /XObject /Subtype /Form /BBox [0 0 612 100] /Resources << /Font << /F1 5 0 R >> >>",
                   b"BT /F1 12 Tf 72 20 Td (Drawn by a form) Tj ET")]
    write_pdf(path, objs)


def long_doc(path, n):
    line = b"72 72 m 540 720 l S\n"
    lines = line * ((1 << 20) // len(line) + 1)  # whole lines, just over 1 MB
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>",
            b"<< /Type /Pages /Kids [" + b" ".join(b"%d 0 R" % (5 + 2 * k) for k in range(n)) + b"] /Count %d >>" % n,
            FONT,
            stream(b"/Filter /FlateDecode", zlib.compress(lines, 9))]
    for k in range(n):
        objs.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents [%d 0 R 4 0 R]"
                    b" /Resources << /Font << /F1 3 0 R >> >> >>" % (6 + 2 * k))
        objs.append(stream(b"", b"BT /F1 12 Tf 72 740 Td (Page %d of the long document) Tj ET" % (k + 1)))
    write_pdf(path, objs)


def lzw_spaces(size):
    """LZW codes for at least size spaces: each code after a clear stands for
    one space more than the one before, 7 MB for every 5 KB of codes."""
    out, acc, nbits = bytearray(), 0, 0
    width, table, produced = 9, 258, 0

    def put(code):
        nonlocal acc, nbits
        acc = (acc << width) | code
        nbits += width
        while nbits >= 8:
            nbits -= 8
            out.append((acc >> nbits) & 255)
        acc &= (1 << nbits) - 1

    def grew():
        # The reader's widths with the early change.
        nonlocal width
        t = table + 1
        width = 12 if t >= 2048 else 11 if t >= 1024 else 10 if t >= 512 else width

    while produced < size:
        put(256)
        width, table = 9, 258
        put(32)
        produced += 1
        length = 1
        while table < 4096 and produced < size:
            put(table)
            length += 1
            produced += length
            table += 1
            grew()
    put(257)
    if nbits:
        out.append((acc << (8 - nbits)) & 255)
    return bytes(out)


def rl_spaces(size):
    return b"\x81 " * (size // 128 + 1) + b"\x80"


def big_part(path, kind):
    parts = [stream(b"/Filter /RunLengthDecode", rl_spaces(200 << 20))]
    if kind == "lzw":
        parts.append(stream(b"/Filter /LZWDecode", lzw_spaces(300 << 20)))
    elif kind == "rl":
        parts.append(stream(b"/Filter /RunLengthDecode", rl_spaces(300 << 20)))
    else:
        parts = [stream(b"/Filter /RunLengthDecode", rl_spaces(300 << 20))]
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>",
            b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents [" +
            b" ".join(b"%d 0 R" % (5 + k) for k in range(len(parts))) +
            b"] /Resources << /Font << /F1 4 0 R >> >> >>",
            FONT] + parts
    if kind == "lone":
        objs[2] = objs[2].replace(b"/Contents [5 0 R]", b"/Contents 5 0 R")
    write_pdf(path, objs)


if __name__ == "__main__":
    kind, out = sys.argv[1], sys.argv[2]
    if kind == "forms":
        forms(out)
    elif kind == "spaces":
        spaces(out, int(sys.argv[3]) if len(sys.argv) > 3 else 40)
    elif kind == "plain":
        plain(out)
    elif kind == "long":
        long_doc(out, int(sys.argv[3]) if len(sys.argv) > 3 else 1100)
    elif kind in ("lzw", "rl", "lone"):
        big_part(out, kind)
    else:
        sys.exit("unknown kind " + kind)
