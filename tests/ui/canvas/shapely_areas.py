# Exact pixel areas for the rasteriser and stroker tests, from shapely.
# Input, one case per line:
#   fill W H nonzero|evenodd ; x y x y ... ; x y ...       (contours)
#   stroke W H width cap join limit ; x y ... ; x y ...    (the polyline, then
#                                                          the outline's pieces)
# Output, one line per case: W*H alphas, round(255 * area), row by row;
# -1 marks a pixel that the outlines of two fill contours share. Where two
# pieces of a stroke outline share a pixel, the entry is "a/b": a from the
# buffer, b the clamped sum of the pieces' areas (their non-zero fill).
import math
import sys

from shapely.geometry import LinearRing, LineString, Polygon, box
from shapely.ops import unary_union

CAPS = {"butt": 2, "round": 1, "square": 3}
JOINS = {"miter": 2, "round": 1, "bevel": 3}


def points(text):
    v = [float(t) for t in text.split()]
    return list(zip(v[0::2], v[1::2]))


def region_of_fill(rule, contours):
    polys = [Polygon(c).buffer(0) if rule == "evenodd" else Polygon(c) for c in contours]
    if rule == "evenodd":
        region = polys[0]
        for p in polys[1:]:
            region = region.symmetric_difference(p)
        return region
    # Contours wound like the first add; the others cut holes.
    def signed(c):
        return sum(c[i][0] * c[(i + 1) % len(c)][1] - c[(i + 1) % len(c)][0] * c[i][1] for i in range(len(c)))
    s0 = signed(contours[0])
    adds = [p for p, c in zip(polys, contours) if signed(c) * s0 > 0]
    cuts = [p for p, c in zip(polys, contours) if signed(c) * s0 < 0]
    region = unary_union(adds)
    if cuts:
        region = region.difference(unary_union(cuts))
    return region


def shared_pixels(contours):
    # Pixels that the outlines of two contours both pass through: an area
    # rasteriser sums the contours' coverage there, which is not the area
    # of their union or difference when they overlap inside the pixel.
    seen = {}
    for k, c in enumerate(contours):
        ring = LinearRing(c)
        minx, miny, maxx, maxy = ring.bounds
        for j in range(math.floor(miny), math.floor(maxy) + 1):
            for i in range(math.floor(minx), math.floor(maxx) + 1):
                if ring.intersects(box(i, j, i + 1, j + 1)):
                    seen.setdefault((i, j), set()).add(k)
    return {p for p, ks in seen.items() if len(ks) > 1}


def alpha(a):
    return int(math.floor(255 * a + 0.5))


def alphas(region, w, h, skip=(), pieces=None):
    out = []
    minx, miny, maxx, maxy = region.bounds if not region.is_empty else (0, 0, -1, -1)
    for j in range(h):
        for i in range(w):
            if (i, j) in skip:
                if pieces is None:
                    out.append(-1)
                    continue
                cell = box(i, j, i + 1, j + 1)
                total = min(1.0, sum(p.intersection(cell).area for p in pieces))
                out.append("%d/%d" % (alpha(region.intersection(cell).area), alpha(total)))
                continue
            if i + 1 <= minx or i >= maxx or j + 1 <= miny or j >= maxy:
                out.append(0)
                continue
            a = region.intersection(box(i, j, i + 1, j + 1)).area
            out.append(alpha(a))
    return out


for line in sys.stdin:
    line = line.strip()
    if not line:
        continue
    parts = [p.strip() for p in line.split(";")]
    head = parts[0].split()
    w, h = int(head[1]), int(head[2])
    skip, pieces = set(), None
    if head[0] == "fill":
        contours = [points(p) for p in parts[1:]]
        region = region_of_fill(head[3], contours)
        skip = shared_pixels(contours)
    else:
        width, cap, join, limit = float(head[3]), head[4], head[5], float(head[6])
        region = LineString(points(parts[1])).buffer(
            width / 2, resolution=64, cap_style=CAPS[cap], join_style=JOINS[join], mitre_limit=limit)
        outline = [points(p) for p in parts[2:]]
        pieces = [Polygon(c) for c in outline]
        skip = shared_pixels(outline)
    print(" ".join(str(a) for a in alphas(region, w, h, skip, pieces)))
