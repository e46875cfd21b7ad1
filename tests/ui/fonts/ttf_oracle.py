"""Facts about a font file read with fontTools, for the reader's tests.

  metrics FONT        the hhea metrics, then "cp glyph advance" for every
                      code point of the cmap subtable a TrueType reader
                      prefers ((3,10)/12, (0,*)/12, (3,1)/4, (0,*)/4, (1,0)/0)
  kern FONT           "first second value" for each non-zero GPOS kern pair
                      over U+0020..U+007E, U+2018, U+2019 (code points)
  area FONT SIZE      "cp area" for U+0021..U+007E: outline area in pixels
  make cff|ttc FONT OUT   writes a CFF-flavoured font or a two-font collection
"""
import sys
from fontTools.ttLib import TTFont, TTCollection
from fontTools.pens.areaPen import AreaPen


def best_subtable(font):
    best, score_best = None, -1
    for t in font["cmap"].tables:
        p, e, f = t.platformID, t.platEncID, t.format
        s = -1
        if p == 3 and e == 10 and f == 12: s = 4
        elif p == 0 and f == 12: s = 3
        elif p == 3 and e == 1 and f == 4: s = 2
        elif p == 0 and f == 4: s = 1
        elif p == 1 and e == 0 and f == 0: s = 0
        if s > score_best:
            best, score_best = t, s
    return best


def metrics(path):
    font = TTFont(path)
    h = font["hhea"]
    print("hhea", h.ascent, h.descent, h.lineGap, font["head"].unitsPerEm)
    hmtx = font["hmtx"]
    for cp, name in sorted(best_subtable(font).cmap.items()):
        print(cp, font.getGlyphID(name), hmtx[name][0])


def kern_lookups(font):
    if "GPOS" not in font:
        return []
    gpos = font["GPOS"].table
    order = []
    for rec in gpos.FeatureList.FeatureRecord:
        if rec.FeatureTag == "kern":
            for i in rec.Feature.LookupListIndex:
                if i not in order:
                    order.append(i)
    subs = []
    for i in order:
        lk = gpos.LookupList.Lookup[i]
        for st in lk.SubTable:
            if lk.LookupType == 9:
                st = st.ExtSubTable
            if st.LookupType == 2:
                subs.append(st)
    return subs


def pair_value(subs, a, b):
    for st in subs:
        if a not in st.Coverage.glyphs:
            continue
        if st.Format == 1:
            ps = st.PairSet[st.Coverage.glyphs.index(a)]
            for r in ps.PairValueRecord:
                if r.SecondGlyph == b:
                    v = r.Value1
                    return getattr(v, "XAdvance", 0) if v is not None else 0
            continue
        c1 = st.ClassDef1.classDefs.get(a, 0)
        c2 = st.ClassDef2.classDefs.get(b, 0)
        v = st.Class1Record[c1].Class2Record[c2].Value1
        return getattr(v, "XAdvance", 0) if v is not None else 0
    return 0


def kern(path):
    font = TTFont(path)
    cmap = font.getBestCmap()
    cps = [c for c in list(range(0x20, 0x7F)) + [0x2018, 0x2019] if c in cmap]
    subs = kern_lookups(font)
    for a in cps:
        for b in cps:
            v = pair_value(subs, cmap[a], cmap[b])
            if v:
                print(a, b, v)


def area(path, size):
    font = TTFont(path)
    cmap = font.getBestCmap()
    gs = font.getGlyphSet()
    scale = size / font["head"].unitsPerEm
    for cp in range(0x21, 0x7F):
        if cp not in cmap:
            continue
        pen = AreaPen(gs)
        gs[cmap[cp]].draw(pen)
        print(cp, abs(pen.value) * scale * scale)


def make(kind, path, out):
    if kind == "ttc":
        c = TTCollection()
        c.fonts = [TTFont(path), TTFont(path)]
        c.save(out)
    else:
        font = TTFont(path)
        font.sfntVersion = "OTTO"
        font.save(out)


if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "metrics": metrics(sys.argv[2])
    elif cmd == "kern": kern(sys.argv[2])
    elif cmd == "area": area(sys.argv[2], float(sys.argv[3]))
    elif cmd == "make": make(sys.argv[2], sys.argv[3], sys.argv[4])
