# A numpy port of drawing a skinned, animated model thing: clip sampling
# (LINEAR, STEP, CUBICSPLINE, hold and loop), blending two clips, node and
# joint matrices, linear skinning, the camera and the projection, and the
# pixel-centre coverage of the front-facing triangles.
#
# argv[1]: the .glb. stdin: "W H fov camx camy camz camangle" and then one
# line a draw: "time hold time2 mix" (the second clip is a fixed turn of
# the first joint). stdout: one line a draw, the covered pixel indices.
import json
import math
import struct
import sys

import numpy as np

glb = open(sys.argv[1], "rb").read()
pos, desc, binary = 12, None, None
while pos + 8 <= len(glb):
    n, kind = struct.unpack_from("<II", glb, pos)
    data = glb[pos + 8:pos + 8 + n]
    if kind == 0x4E4F534A:
        desc = json.loads(data)
    elif kind == 0x004E4942:
        binary = data
    pos += 8 + n

DT = {5120: np.int8, 5121: np.uint8, 5122: np.int16, 5123: np.uint16, 5125: np.uint32, 5126: np.float32}
NC = {"SCALAR": 1, "VEC2": 2, "VEC3": 3, "VEC4": 4, "MAT4": 16}


def accessor(i):
    a = desc["accessors"][i]
    v = desc["bufferViews"][a["bufferView"]]
    dt = np.dtype(DT[a["componentType"]])
    comps = NC[a["type"]]
    stride = v.get("byteStride", dt.itemsize * comps)
    off = v.get("byteOffset", 0) + a.get("byteOffset", 0)
    arr = np.ndarray((a["count"], comps), dtype=dt, buffer=binary, offset=off, strides=(stride, dt.itemsize))
    return np.array(arr)


def trs(t, q, s):
    x, y, z, w = q
    return np.array([
        [(1 - 2 * (y * y + z * z)) * s[0], 2 * (x * y - w * z) * s[1], 2 * (w * y + x * z) * s[2], t[0]],
        [2 * (w * z + x * y) * s[0], (1 - 2 * (z * z + x * x)) * s[1], 2 * (y * z - w * x) * s[2], t[1]],
        [2 * (x * z - w * y) * s[0], 2 * (w * x + y * z) * s[1], (1 - 2 * (x * x + y * y)) * s[2], t[2]],
        [0, 0, 0, 1]])


def nlerp(a, b, s):
    c = -1.0 if np.dot(a, b) < 0 else 1.0
    r = a * (1 - s) + c * b * s
    n2 = np.dot(r, r)
    return r / math.sqrt(n2) if n2 > 1e-12 else np.zeros(4)


def sample(ch, t):
    times, vals, n, interp = ch["times"], ch["vals"], ch["n"], ch["interp"]
    k = len(times)
    cubic = interp == "CUBICSPLINE"
    g = 3 * n if cubic else n
    mid = n if cubic else 0
    key = lambda i, off=mid: vals[i * g + off:i * g + off + n].astype(np.float64)
    if k == 1 or t <= times[0]:
        return key(0)
    if t >= times[-1]:
        return key(k - 1)
    lo = max(i for i in range(k) if times[i] <= t)
    hi = lo + 1
    if interp == "STEP":
        return key(lo)
    d = max(float(times[hi]) - float(times[lo]), 1e-9)
    s = (t - float(times[lo])) / d
    if cubic:
        s2, s3 = s * s, s * s * s
        out = ((2 * s3 - 3 * s2 + 1) * key(lo, n) + (s3 - 2 * s2 + s) * d * key(lo, 2 * n) +
               (3 * s2 - 2 * s3) * key(hi, n) + (s3 - s2) * d * key(hi, 0))
        if n == 4:
            n2 = np.dot(out, out)
            out = out / math.sqrt(n2) if n2 > 1e-12 else np.zeros(4)
        return out
    if n == 4:
        return nlerp(key(lo, 0), key(hi, 0), s)
    return key(lo, 0) * (1 - s) + key(hi, 0) * s


nodes = desc["nodes"]
parent = [-1] * len(nodes)
for i, nd in enumerate(nodes):
    for c in nd.get("children", []):
        parent[c] = i
rest = [{"t": np.array(nd.get("translation", [0, 0, 0]), float), "r": np.array(nd.get("rotation", [0, 0, 0, 1]), float),
         "s": np.array(nd.get("scale", [1, 1, 1]), float)} for nd in nodes]
skin = desc["skins"][0]
joints = skin["joints"]
ibm = accessor(skin["inverseBindMatrices"]).astype(np.float32).astype(np.float64)
anim = desc["animations"][0]
clip = []
for ch in anim["channels"]:
    smp = anim["samplers"][ch["sampler"]]
    path = ch["target"]["path"]
    clip.append({"node": ch["target"]["node"], "key": {"translation": "t", "rotation": "r", "scale": "s"}[path],
                 "n": 4 if path == "rotation" else 3, "interp": smp.get("interpolation", "LINEAR"),
                 "times": accessor(smp["input"]).ravel(), "vals": accessor(smp["output"]).ravel()})
duration = max(max(float(x) for x in c["times"]) for c in clip)
turn = math.radians(15)
second = [{"node": joints[0], "key": "r", "n": 4, "interp": "LINEAR", "times": np.array([0], np.float32),
           "vals": np.array([0, 0, math.sin(turn / 2), math.cos(turn / 2)], np.float32)}]


def pose_at(channels, dur, t, hold):
    pose = [{k: v.copy() for k, v in r.items()} for r in rest]
    if hold:
        t = min(max(t, 0.0), dur)
    elif dur > 0:
        t = math.fmod(math.fmod(t, dur) + dur, dur)
    for c in channels:
        pose[c["node"]][c["key"]] = sample(c, t)
    return pose


prim = desc["meshes"][0]["primitives"][0]
P = accessor(prim["attributes"]["POSITION"]).astype(np.float64)
JN = accessor(prim["attributes"]["JOINTS_0"])
WT = accessor(prim["attributes"]["WEIGHTS_0"]).astype(np.float32)
WT = np.where(WT.sum(axis=1, dtype=np.float32)[:, None] > 1e-6, WT / WT.sum(axis=1, dtype=np.float32)[:, None], WT)
IDX = accessor(prim["indices"]).ravel()
base = np.array([[0, 0, 1, 0], [1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 0, 1]], float)

head = sys.stdin.readline().split()
W, H = int(head[0]), int(head[1])
fov = float(head[2])
cam = np.array([float(v) for v in head[3:6]])
ang = math.radians(float(head[6]))
focal = (0.5 * W) / math.tan(fov * math.pi / 360.0)
ys, xs = np.mgrid[0:H, 0:W]
cxs, cys = xs + 0.5, ys + 0.5

for line in sys.stdin:
    if not line.strip():
        continue
    t, hold, t2, mix = [float(v) for v in line.split()]
    pose = pose_at(clip, duration, t, hold != 0)
    if mix > 0:
        other = pose_at(second, 0.0, t2, False)
        m = min(mix, 1.0)
        for a, b in zip(pose, other):
            a["t"] = a["t"] + (b["t"] - a["t"]) * m
            a["s"] = a["s"] + (b["s"] - a["s"]) * m
            a["r"] = nlerp(a["r"], b["r"], m)
    world = [None] * len(nodes)

    def world_of(i):
        if world[i] is None:
            local = trs(pose[i]["t"], pose[i]["r"], pose[i]["s"])
            world[i] = local if parent[i] < 0 else world_of(parent[i]) @ local
        return world[i]

    pal = []
    for j, node in enumerate(joints):
        ib = ibm[j].reshape(4, 4).T  # stored column by column
        ib[3] = [0, 0, 0, 1]
        pal.append(base @ world_of(node) @ ib)
    out = np.zeros((len(P), 3))
    for v in range(len(P)):
        m = np.zeros((4, 4))
        for k in range(4):
            if WT[v, k] != 0:
                m += float(WT[v, k]) * pal[JN[v, k]]
        out[v] = (m @ np.append(P[v], 1.0))[:3]
    d = out - cam
    vx = math.sin(ang) * d[:, 0] - math.cos(ang) * d[:, 1]
    vy = d[:, 2]
    vz = math.cos(ang) * d[:, 0] + math.sin(ang) * d[:, 1]
    sx = W * 0.5 + focal * vx / vz
    sy = H * 0.5 - focal * vy / vz
    mask = np.zeros((H, W), bool)
    for i in range(0, len(IDX), 3):
        a, b, c = IDX[i], IDX[i + 1], IDX[i + 2]
        n = np.cross(out[b] - out[a], out[c] - out[a])
        if not np.dot(n, cam - out[a]) > 0:
            continue
        e = []
        for (p, q) in ((a, b), (b, c), (c, a)):
            e.append((sx[q] - sx[p]) * (cys - sy[p]) - (sy[q] - sy[p]) * (cxs - sx[p]))
        inside = ((e[0] >= 0) & (e[1] >= 0) & (e[2] >= 0)) | ((e[0] <= 0) & (e[1] <= 0) & (e[2] <= 0))
        mask |= inside
    print(" ".join(str(int(k)) for k in np.flatnonzero(mask.ravel())))
