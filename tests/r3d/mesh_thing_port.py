# A numpy port of a mesh thing's skinning, yaw, scale and placement and of
# the frame's camera and projection: the pixels whose centres the posed
# mesh covers. Input: a JSON line {W, H, fov, cam: {x, y, z, angle, pitch},
# thing: {x, y, z, angle, scale}, rest: [...], bones: [...]}, then
# "v x y z j0 j1 w" and "f a b c" lines. Output: one line of 0/1 per pixel,
# row by row.
import json
import math
import sys
import numpy as np

lines = sys.stdin.read().split("\n")
q = json.loads(lines[0])
W, H = q["W"], q["H"]


def four(m12):
    m = np.eye(4)
    m[:3, :] = np.array(m12, dtype=float).reshape(3, 4)
    return m


rest = np.array(q["rest"], dtype=float).reshape(-1, 12)
bones = np.array(q["bones"], dtype=float).reshape(-1, 12)
# The skin matrix takes a model-space vertex back into its bone's space
# (the rest matrix's inverse) and out through the posed bone.
skin = [four(bones[b]) @ np.linalg.inv(four(rest[b])) for b in range(len(rest))]

verts, faces = [], []
for ln in lines[1:]:
    f = ln.split()
    if not f:
        continue
    if f[0] == "v":
        verts.append((np.array(list(map(float, f[1:4])) + [1.0]), int(f[4]), int(f[5]), float(f[6])))
    else:
        faces.append(tuple(map(int, f[1:4])))

th = q["thing"]
yaw = math.radians(th["angle"])
cam = q["cam"]
cy_, sy_ = math.cos(math.radians(cam["angle"])), math.sin(math.radians(cam["angle"]))
cp, sp = math.cos(math.radians(cam["pitch"])), math.sin(math.radians(cam["pitch"]))
focal = W * 0.5 / math.tan(math.radians(q["fov"]) / 2)
screen = []
for (p, j0, j1, w) in verts:
    M = w * skin[j0] + (1 - w) * skin[j1]
    m = M @ p
    world = np.array([math.cos(yaw) * m[0] - math.sin(yaw) * m[1],
                      math.cos(yaw) * m[1] + math.sin(yaw) * m[0], m[2]]) * th["scale"]
    world += np.array([th["x"], th["y"], th["z"]])
    d = world - np.array([cam["x"], cam["y"], cam["z"]])
    fwd = sy_ * d[1] + cy_ * d[0]
    lat = sy_ * d[0] - cy_ * d[1]
    z = cp * fwd + sp * d[2]
    y = cp * d[2] - sp * fwd
    x = lat
    screen.append((W * 0.5 + focal * x / z, H * 0.5 - focal * y / z))

mask = np.zeros((H, W), dtype=np.uint8)
ys, xs = np.mgrid[0:H, 0:W]
cxs, cys = xs + 0.5, ys + 0.5
for (a, b, c) in faces:
    (ax, ay), (bx, by), (qx, qy) = screen[a], screen[b], screen[c]
    x0, x1 = int(max(0, math.floor(min(ax, bx, qx)))), int(min(W - 1, math.ceil(max(ax, bx, qx))))
    y0, y1 = int(max(0, math.floor(min(ay, by, qy)))), int(min(H - 1, math.ceil(max(ay, by, qy))))
    if x0 > x1 or y0 > y1:
        continue
    X, Y = cxs[y0:y1 + 1, x0:x1 + 1], cys[y0:y1 + 1, x0:x1 + 1]
    e0 = (bx - ax) * (Y - ay) - (by - ay) * (X - ax)
    e1 = (qx - bx) * (Y - by) - (qy - by) * (X - bx)
    e2 = (ax - qx) * (Y - qy) - (ay - qy) * (X - qx)
    inside = ((e0 >= 0) & (e1 >= 0) & (e2 >= 0)) | ((e0 <= 0) & (e1 <= 0) & (e2 <= 0))
    mask[y0:y1 + 1, x0:x1 + 1] |= inside.astype(np.uint8)
sys.stdout.write("\n".join("".join(str(v) for v in row) for row in mask) + "\n")
