"""Prints one line per byte sequence that python3's codec decodes strictly:
the charset name the mail reader is given, the bytes in hex and the decoded
text's UTF-8 in hex, separated by tabs. Sequences python refuses are left
out, so only the cells both sides define are compared.

usage: charset_oracle.py"""
import random


def emit(name, data, codec):
    try:
        text = data.decode(codec)
    except UnicodeDecodeError:
        return
    print(f"{name}\t{data.hex()}\t{text.encode('utf-8').hex()}")


for name, codec in (("windows-1250", "cp1250"), ("windows-1251", "cp1251"), ("windows-1252", "cp1252"),
                    ("koi8-r", "koi8_r"), ("iso-8859-2", "iso8859_2"), ("iso-8859-15", "iso8859_15")):
    for b in range(256):
        emit(name, bytes([b]), codec)

for lead in range(0x81, 0x100):
    for trail in range(0x40, 0x100):
        pair = bytes([lead, trail])
        emit("cp932", pair, "cp932")
        # Big5's extension rows are where python's table and the published one part.
        if 0xA1 <= lead <= 0xF9:
            emit("big5", pair, "big5")
        emit("gbk", pair, "gbk")

for a in range(0x21, 0x7F):
    for b in range(0x21, 0x7F):
        emit("iso-2022-jp", b"\x1b$B" + bytes([a, b]) + b"\x1b(B", "iso2022_jp")

rng = random.Random(18030)
for _ in range(10000):
    index = rng.randrange(39420) if rng.random() < 0.8 else 189000 + rng.randrange(0x100000)
    b1, r = divmod(index, 12600)
    b2, r = divmod(r, 1260)
    b3, b4 = divmod(r, 10)
    emit("gb18030", bytes([0x81 + b1, 0x30 + b2, 0x81 + b3, 0x30 + b4]), "gb18030")
