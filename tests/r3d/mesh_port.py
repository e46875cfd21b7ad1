# A numpy port of the solid parts' distance functions (limb, ellipsoid,
# rounded box; smooth joins and cuts; no roughness), with the parts carried
# from bone space into model space by their rest matrices here.
# Input: a first line of JSON {"rest": [...], "parts": [...]} in the
# builtin's own keys, then "x y z" vertex lines. Output: the count and the
# largest |distance| over the vertices.
import json
import sys
import numpy as np

lines = sys.stdin.read().split("\n")
desc = json.loads(lines[0])
rest = np.array(desc["rest"], dtype=float).reshape(-1, 3, 4)


def euler(a, b, c):
    a, b, c = np.radians([a, b, c])
    rz = np.array([[np.cos(a), -np.sin(a), 0], [np.sin(a), np.cos(a), 0], [0, 0, 1]])
    ry = np.array([[np.cos(b), 0, np.sin(b)], [0, 1, 0], [-np.sin(b), 0, np.cos(b)]])
    rx = np.array([[1, 0, 0], [0, np.cos(c), -np.sin(c)], [0, np.sin(c), np.cos(c)]])
    return rz @ ry @ rx


def to_model(bone, p):
    m = rest[bone]
    return m[:, :3] @ np.array(p, dtype=float) + m[:, 3]


parts = []
for p in desc["parts"]:
    bone = int(p.get("bone", 0))
    q = {"blend": p.get("blend", 0.8), "carve": p.get("carve", False) is True, "kind": p["kind"]}
    if p["kind"] == "limb":
        q["a"] = to_model(bone, p["a"])
        q["b"] = to_model(bone, p["b"])
        q["r0"] = p["r0"]
        q["r1"] = p.get("r1", p["r0"])
    else:
        q["c"] = to_model(bone, p["c"])
        q["r"] = np.maximum(np.array(p["r"], dtype=float), 0.05)
        # Model offsets into the part's own axes: the inverse of the
        # bone's rotation times the part's own turn.
        q["turn"] = (rest[bone][:, :3] @ euler(*p.get("rot", [0, 0, 0]))).T
        q["round"] = p.get("round", 0.6)
    parts.append(q)


def part_distance(q, P):
    if q["kind"] == "limb":
        a, b, r0, r1 = q["a"], q["b"], q["r0"], q["r1"]
        # The round cone: the distance to the cone's surface of revolution,
        # from the axial and radial coordinates.
        ba = b - a
        L = np.linalg.norm(ba)
        u = ba / L
        pa = P - a
        y = pa @ u
        x = np.linalg.norm(pa - y * u)
        # Cone of spheres: the tangent lines of the two end circles.
        s = (r0 - r1) / L
        c = np.sqrt(max(1 - s * s, 0.0))
        # Position along the generating line, 0 where it touches the end
        # sphere at a and L where it touches the one at b (over c).
        k = y - x * s / c if c > 0 else y
        if k <= 0:
            return np.hypot(x, y) - r0
        if k >= L:
            return np.hypot(x, y - L) - r1
        return x * c + y * s - r0
    o = q["turn"] @ (P - q["c"])
    r = q["r"]
    if q["kind"] == "ellipsoid":
        k0 = np.linalg.norm(o / r)
        k1 = np.linalg.norm(o / (r * r))
        return k0 * (k0 - 1) / k1 if k1 > 1e-12 else -r.min()
    v = min(q["round"], *r)
    w = np.abs(o) - r + v
    return np.linalg.norm(np.maximum(w, 0)) + min(w.max(), 0.0) - v


def field(P):
    f = 1e9
    for q in parts:
        if q["carve"]:
            continue
        d = part_distance(q, P)
        bl = q["blend"]
        if bl <= 0:
            f = min(f, d)
        else:
            h = max(0.0, bl - abs(f - d)) / bl
            f = min(f, d) - h * h * bl * 0.25
    for q in parts:
        if not q["carve"]:
            continue
        d = part_distance(q, P)
        bl = q["blend"]
        m = min(d, -f)
        if bl <= 0:
            f = -m
        else:
            h = max(0.0, bl - abs(-f - d)) / bl
            f = -(m - h * h * bl * 0.25)
    return f


worst, n = 0.0, 0
for ln in lines[1:]:
    if not ln.strip():
        continue
    P = np.array(list(map(float, ln.split())))
    worst = max(worst, abs(field(P)))
    n += 1
print(n, "%.9g" % worst)
