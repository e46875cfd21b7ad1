"""Writes a small TrueType font whose only letters are 東 and 京 (a filled
square each), for tests that need a font with glyphs the built-in fonts
lack. With a .ttc name it is written as a collection of one font.

Usage: make_kanji_font.py OUT"""
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTCollection


def square(size):
    pen = TTGlyphPen(None)
    if size:
        pen.moveTo((100, 0))
        pen.lineTo((100, size))
        pen.lineTo((100 + size, size))
        pen.lineTo((100 + size, 0))
        pen.closePath()
    return pen.glyph()


def build():
    names = [".notdef", "space", "uni6771", "uni4EAC"]
    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder(names)
    fb.setupCharacterMap({0x20: "space", 0x6771: "uni6771", 0x4EAC: "uni4EAC"})
    fb.setupGlyf({".notdef": square(0), "space": square(0), "uni6771": square(800), "uni4EAC": square(800)})
    fb.setupHorizontalMetrics({n: (1000 if n.startswith("uni") else 500, 100) for n in names})
    fb.setupHorizontalHeader(ascent=880, descent=-120)
    fb.setupNameTable({"familyName": "Velth Test Kanji", "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=880, sTypoDescender=-120, usWinAscent=880, usWinDescent=120)
    fb.setupPost()
    return fb.font


def main():
    out = sys.argv[1]
    font = build()
    if out.lower().endswith(".ttc"):
        collection = TTCollection()
        collection.fonts = [font]
        collection.save(out)
    else:
        font.save(out)


if __name__ == "__main__":
    main()
