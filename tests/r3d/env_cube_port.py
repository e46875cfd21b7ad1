# numpy port of the environment cube's harmonic projection and irradiance
# rule: reads "n L" (face size, uniform linear radiance) and prints the
# 9 coefficients of one channel and E(n) for the six axis normals.
import sys
import numpy as np

n, L = sys.stdin.read().split()
n, L = int(n), float(L)
yaw = [0, np.pi, np.pi / 2, 3 * np.pi / 2, 0, 0]
pitch = [0, 0, 0, 0, np.pi / 2, -np.pi / 2]


def basis(d):
    x, y, z = d[..., 0], d[..., 1], d[..., 2]
    return np.stack([0.282095 + 0 * x, 0.488603 * y, 0.488603 * z, 0.488603 * x, 1.092548 * x * y,
                     1.092548 * y * z, 0.315392 * (3 * z * z - 1), 1.092548 * x * z,
                     0.546274 * (x * x - y * y)], -1)


c = np.zeros(9)
k = (np.arange(n) + 0.5) / n * 2 - 1
s, t = np.meshgrid(k, -k)
for f in range(6):
    a, p = yaw[f], pitch[f]
    right = np.array([np.sin(a), -np.cos(a), 0])
    up = np.array([-np.cos(a) * np.sin(p), -np.sin(a) * np.sin(p), np.cos(p)])
    fwd = np.array([np.cos(a) * np.cos(p), np.sin(a) * np.cos(p), np.sin(p)])
    d = s[..., None] * right + t[..., None] * up + fwd
    ln = np.linalg.norm(d, axis=-1)
    Y = basis(d / ln[..., None])
    c += np.sum(L * Y * (4.0 / (n * n) / ln ** 3)[..., None], axis=(0, 1))
print(" ".join("%.12g" % x for x in c))
for nrm in [(1, 0, 0), (-1, 0, 0), (0, 1, 0), (0, -1, 0), (0, 0, 1), (0, 0, -1)]:
    Y = basis(np.array(nrm, dtype=float))
    e = np.pi * c[0] * Y[0] + 2 * np.pi / 3 * np.dot(c[1:4], Y[1:4]) + np.pi / 4 * np.dot(c[4:], Y[4:])
    print("%.12g" % max(0.0, e))
