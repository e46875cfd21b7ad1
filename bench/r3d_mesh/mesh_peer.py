# The peer of the r3d_mesh benchmark: numpy samples the same distance field
# (round cones, ellipsoids and rounded boxes joined by smooth minima in
# list order, then smooth cuts) on the same grid, and scikit-image's
# marching cubes extracts its zero surface. Input: a JSON line {cell, lo,
# dims, rest, parts}; argument: the number of runs. Prints one line per
# run: "sample_ms surface_ms vertices triangles".
import json
import sys
import time
import numpy as np
from skimage import measure

q = json.loads(sys.stdin.readline())
runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
cell = q["cell"]
lo = np.array(q["lo"])
nx, ny, nz = q["dims"]
rest = np.array(q["rest"], dtype=float).reshape(-1, 3, 4)


def euler(a, b, c):
    a, b, c = np.radians([a, b, c])
    rz = np.array([[np.cos(a), -np.sin(a), 0], [np.sin(a), np.cos(a), 0], [0, 0, 1]])
    ry = np.array([[np.cos(b), 0, np.sin(b)], [0, 1, 0], [-np.sin(b), 0, np.cos(b)]])
    rx = np.array([[1, 0, 0], [0, np.cos(c), -np.sin(c)], [0, np.sin(c), np.cos(c)]])
    return rz @ ry @ rx


def model(bone, p):
    return rest[bone][:, :3] @ np.array(p, dtype=float) + rest[bone][:, 3]


def distance(p, X, Y, Z):
    if p["kind"] == "limb":
        a = model(p.get("bone", 0), p["a"])
        b = model(p.get("bone", 0), p["b"])
        r0 = p["r0"]
        r1 = p.get("r1", r0)
        ba = b - a
        l2 = ba @ ba
        rr = r0 - r1
        a2 = l2 - rr * rr
        il2 = 1.0 / l2
        PX, PY, PZ = X - a[0], Y - a[1], Z - a[2]
        y = PX * ba[0] + PY * ba[1] + PZ * ba[2]
        z = y - l2
        x2 = (PX * l2 - ba[0] * y) ** 2 + (PY * l2 - ba[1] * y) ** 2 + (PZ * l2 - ba[2] * y) ** 2
        y2 = y * y * l2
        z2 = z * z * l2
        k = np.sign(rr) * rr * rr * x2
        cone = (np.sqrt(x2 * a2 * il2) + y * rr) * il2 - r0
        d = np.where(np.sign(z) * a2 * z2 < k, np.sqrt(x2 + z2) * il2 - r1,
                     np.where(np.sign(y) * a2 * y2 > k, np.sqrt(x2 + y2) * il2 - r0, cone))
        return d
    bone = p.get("bone", 0)
    c = model(bone, p["c"])
    r = np.maximum(np.array(p["r"], dtype=float), 0.05)
    m = (rest[bone][:, :3] @ euler(*p.get("rot", [0, 0, 0]))).T
    DX, DY, DZ = X - c[0], Y - c[1], Z - c[2]
    qx = m[0, 0] * DX + m[0, 1] * DY + m[0, 2] * DZ
    qy = m[1, 0] * DX + m[1, 1] * DY + m[1, 2] * DZ
    qz = m[2, 0] * DX + m[2, 1] * DY + m[2, 2] * DZ
    if p["kind"] == "ellipsoid":
        k0 = np.sqrt((qx / r[0]) ** 2 + (qy / r[1]) ** 2 + (qz / r[2]) ** 2)
        k1 = np.sqrt((qx / r[0] ** 2) ** 2 + (qy / r[1] ** 2) ** 2 + (qz / r[2] ** 2) ** 2)
        return np.where(k1 > 1e-12, k0 * (k0 - 1) / np.maximum(k1, 1e-300), -r.min())
    v = min(p.get("round", 0.6), *r)
    wx, wy, wz = np.abs(qx) - r[0] + v, np.abs(qy) - r[1] + v, np.abs(qz) - r[2] + v
    out = np.sqrt(np.maximum(wx, 0) ** 2 + np.maximum(wy, 0) ** 2 + np.maximum(wz, 0) ** 2)
    return out + np.minimum(np.maximum(np.maximum(wx, wy), wz), 0) - v


def field():
    X, Y, Z = np.meshgrid(lo[0] + np.arange(nx) * cell, lo[1] + np.arange(ny) * cell,
                          lo[2] + np.arange(nz) * cell, indexing="ij")
    f = np.full(X.shape, 1e9)
    for p in q["parts"]:
        if p.get("carve") is True:
            continue
        d = distance(p, X, Y, Z)
        bl = p.get("blend", 0.8)
        h = np.maximum(0.0, bl - np.abs(f - d)) / bl
        f = np.minimum(f, d) - h * h * bl * 0.25
    for p in q["parts"]:
        if p.get("carve") is not True:
            continue
        d = distance(p, X, Y, Z)
        bl = p.get("blend", 0.8)
        m = np.minimum(d, -f)
        h = np.maximum(0.0, bl - np.abs(-f - d)) / bl
        f = -(m - h * h * bl * 0.25)
    return f.astype(np.float32)


for _ in range(runs):
    t0 = time.perf_counter()
    f = field()
    t1 = time.perf_counter()
    verts, faces, normals, values = measure.marching_cubes(f, 0.0, spacing=(cell, cell, cell))
    t2 = time.perf_counter()
    print("%.3f %.3f %d %d" % ((t1 - t0) * 1000, (t2 - t1) * 1000, len(verts), len(faces)),
          flush=True)
