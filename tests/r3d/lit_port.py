# A port of the classic lit fill's per-pixel rule and of the point-light
# factor rule, for the pixels that the renderer covered. Each pixel's view
# point is found by casting its ray at the triangle's plane, and the
# attributes by the point's barycentric weights in 3D: perspective-correct
# interpolation without the renderer's planes.
# Input lines: "mode W H focal cx cy fy ambient level fall gain lift shine glow",
# "sun x y z", "up x y z", "light x y z radius r g b", then "vert x y z r g b nx ny nz
# [ex ey ez]" lines (ex ey ez: the object position of the noise bump), "tri a b c" lines and "px x y colour" lines.
import sys
import numpy as np

lines = sys.stdin.read().split("\n")
head = lines[0].split()
mode = head[0]
W, H = int(head[1]), int(head[2])
focal, cx, cy, fy, ambient, level, fall, gain, lift, shine, glow = map(float, head[3:14])
verts, tris, pixels, lights = [], [], [], []
sun = up = None
for ln in lines[1:]:
    f = ln.split()
    if not f:
        continue
    if f[0] == "sun":
        sun = np.array(list(map(float, f[1:4])))
    elif f[0] == "up":
        up = np.array(list(map(float, f[1:4])))
    elif f[0] == "light":
        lights.append(list(map(float, f[1:8])))
    elif f[0] == "vert":
        verts.append(np.array(list(map(float, f[1:13])) + [0.0] * (13 - len(f))))
    elif f[0] == "tri":
        tris.append(tuple(map(int, f[1:4])))
    elif f[0] == "px":
        pixels.append((int(f[1]), int(f[2]), int(f[3])))
    elif f[0] == "pxf":
        pixels.append((int(f[1]), int(f[2]), [float(c) for c in f[3:6]]))


def noise(x, y, z):
    # Hashed lattice values blended by smoothstep weights.
    i, j, k = int(np.floor(x)), int(np.floor(y)), int(np.floor(z))
    fx, fy, fz = x - i, y - j, z - k
    M = 0xFFFFFFFF
    h = (i * 374761393 + j * 668265263 + k * 2147483647) & M

    def corner(dx, dy, dz):
        c = (h + dx * 374761393 + dy * 668265263 + dz * 2147483647) & M
        m = ((c ^ (c >> 13)) * 1274126177) & M
        return ((m ^ (m >> 16)) & 0xFFFFFF) / 16777215.0

    def s(f):
        return (3 - 2 * f) * f * f

    sx, sy, sz = s(fx), s(fy), s(fz)
    out = 0.0
    for dx in (0, 1):
        for dy in (0, 1):
            for dz in (0, 1):
                w = (sx if dx else 1 - sx) * (sy if dy else 1 - sy) * (sz if dz else 1 - sz)
                out += w * corner(dx, dy, dz)
    return out


def unit(v):
    return v / np.sqrt(max(float(v @ v), 1e-12))


def ramp(z):
    k = min(max(60 - level * 63.75 - fall / max(1.0, z), 0.0), 31.0)
    return min(max(1 - k * 0.03125 * gain + lift, 0.0), 1.0)


def point_lights(p, n):
    f = np.zeros(3)
    for (x, y, z, radius, r, g, b) in lights:
        d = np.array([x, y, z]) - p
        d2 = float(d @ d)
        if d2 >= radius * radius:
            continue
        c = float(d @ n) / np.sqrt(max(d2, 0.000001))
        if not c > 0:
            continue
        w = 1 - d2 / (radius * radius)
        f += w * w * (0.65 * c + 0.35) * np.array([r, g, b])
    return f


def hit(px, py):
    ray = np.array([(px + 0.5 - cx) / focal, (cy - (py + 0.5)) / fy, 1.0])
    best = None
    for (a, b, c) in tris:
        A, B, C = verts[a][:3], verts[b][:3], verts[c][:3]
        nrm = np.cross(B - A, C - A)
        t = float(nrm @ A) / float(nrm @ ray)
        p = ray * t
        area = float(np.cross(B - A, C - A) @ nrm)
        wa = float(np.cross(B - p, C - p) @ nrm) / area
        wb = float(np.cross(C - p, A - p) @ nrm) / area
        wc = 1 - wa - wb
        score = min(wa, wb, wc)
        if best is None or score > best[0]:
            best = (score, p, wa * verts[a] + wb * verts[b] + wc * verts[c], nrm)
    return best


n_exp = 70 * shine + 10
cut = 0.0025 ** (1 / n_exp)
worst, bad = 0, 0
for (px, py, have) in pixels:
    _, p, attr, face = hit(px, py)
    z = p[2]
    if mode == "plain":
        face = unit(face)
        if face @ p > 0:
            face = -face
        fac = ramp(z) + point_lights(p, face)
        want = [int(min(255 * fac[k], 255.0)) for k in range(3)]
    else:
        albedo = attr[3:6]
        r = attr[6:9].copy()
        nb = unit(r)
        n = nb
        if mode == "litbump":
            q = attr[9:12] * 1.3
            P0 = noise(*q)
            amp = (1 - 0.6 * shine) * 1.5 * min(2 * (1 - shine), 1.0)
            # The view y component follows the position's third axis and z its second.
            r[0] -= (noise(q[0] + 0.35, q[1], q[2]) - P0) * amp
            r[1] -= (noise(q[0], q[1], q[2] + 0.35) - P0) * amp
            r[2] -= (noise(q[0], q[1] + 0.35, q[2]) - P0) * amp
            n = unit(r)
        v = unit(-p)
        ns = float(n @ sun)
        ndl = max(ns, 0.0)
        sky = 0.18 * max(float(n @ up), 0.0)
        wrap0 = max((ns + 0.45) / 1.45, 0.0)
        rim = 0.3 * (1 - max(float(n @ v), 0.0)) ** 4
        hl = 0.0
        if shine > 0:
            h = sun + v
            c = max(float(n @ h) / np.sqrt(max(float(h @ h), 1e-12)), 0.0)
            if c > cut:
                hl = c ** n_exp * 1.1 * shine * (0.75 * ndl + 0.25)
        A = ndl * 0.95 + ambient
        Wr = (wrap0 - ndl) * 0.55
        E = 2.2 * glow
        light = np.array([sky + A + Wr + E, sky + A + 0.45 * Wr + E, 1.3 * sky + A + 0.3 * Wr + E])
        colour = light * albedo + hl + np.array([0.9, 0.95, 1.1]) * rim
        V = 255.0 * ramp(z)
        P = point_lights(p, nb)
        if mode == "lithdr":
            # Linear light, no clamp; the vertex colours are 1, which decode to 1.
            want = [V * colour[k] / 255 + P[k] * albedo[k] for k in range(3)]
            d = max(abs(have[k] - want[k]) / max(1.0, abs(want[k])) for k in range(3))
            worst = max(worst, d)
            if d > 1e-5:
                bad += 1
                if bad <= 5:
                    sys.stderr.write("pixel %d %d: ours %s, port %s\n" % (px, py, have, want))
            continue
        want = [int(min(max(P[k] * albedo[k] * 255 + V * colour[k], 0.0), 255.0)) for k in range(3)]
    got = [(have >> 16) & 255, (have >> 8) & 255, have & 255]
    d = max(abs(got[k] - want[k]) for k in range(3))
    worst = max(worst, d)
    if d > 1:
        bad += 1
        if bad <= 5:
            sys.stderr.write("pixel %d %d: ours %s, port %s\n" % (px, py, got, want))
print(len(pixels), "%.9g" % worst, bad)
