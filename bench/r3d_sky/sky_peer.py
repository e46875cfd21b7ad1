# The numpy side of bench/r3d_sky: after a sun move, the 192 x 108 sky
# table, the 32^3 aerial-perspective volume (1024 rays of 64 steps with 32
# marks) and the air pass over a 1280 x 720 frame, with the model of
# tests/r3d/atmosphere_port.py. Prints the milliseconds of each run.
import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "r3d"))
import atmosphere_port as A  # noqa: E402

W, H, F, CAM_Z, FAR_KM, RUNS = 1280, 720, 640.0, 2.0, 32.0, int(sys.argv[1]) if len(sys.argv) > 1 else 5


def volume(air, a, sun):
    rows, cols = np.meshgrid(np.arange(32), np.arange(32), indexing="ij")
    sx = (cols + 0.5) / 32 * W
    sy = (rows + 0.5) / 32 * H
    vx, vy = (sx - W * 0.5) / F, -(sy - H * 0.5) / F
    # Camera looking along +x, z up: right = (0, -1, 0), up = (0, 0, 1).
    d = np.stack([np.ones_like(vx), -vx, vy], -1).reshape(-1, 3)
    d /= np.linalg.norm(d, axis=-1)[:, None]
    marks = ((np.arange(32) + 1) / 32.0) ** 2 * FAR_KM
    steps = FAR_KM * (np.arange(1, 65) / 64.0) ** 2
    ends = np.union1d(marks, steps)
    R0 = a + A.RG
    cs = d @ sun
    pr = 0.05968310365946075 * (1 + cs * cs)
    kk = 1.64 - 1.6 * cs
    pm = 0.36 / (4 * np.pi * kk * np.sqrt(kk))
    lum = np.zeros((1024, 3))
    tr = np.ones((1024, 3))
    out = np.zeros((32, 1024, 6))
    prev = 0.0
    mi = 0
    for e in ends:
        dt = e - prev
        t = 0.5 * (e + prev)
        p = d * t
        p[:, 2] += R0
        r = np.linalg.norm(p, axis=-1)
        h = r - A.RG
        ray, mie_s, ext = A.medium(h, air.turb)
        mus = (p @ sun) / r
        T = air.sun_T(r, mus)
        psi = air.ms(h, mus)
        S = (T * pm[:, None] + psi) * mie_s + (T * pr[:, None] + psi) * ray
        a3 = (1 - np.exp(-ext * dt)) / ext
        lum += S * tr * a3
        tr *= np.exp(-ext * dt)
        prev = e
        while mi < 32 and marks[mi] <= e + 1e-12:
            out[mi, :, :3] = lum * 0.95 * np.pi
            out[mi, :, 3:] = tr
            mi += 1
    return out.reshape(32, 32, 32, 6).astype(np.float32)


def air_pass(vol, colour, depth):
    ys, xs = np.mgrid[0:H, 0:W]
    z = 1.0 / depth
    px = (xs + 0.5 - W * 0.5) / F * z
    py = -(ys + 0.5 - H * 0.5) / F * z
    dist = np.sqrt(px * px + py * py + z * z)
    gx = np.clip((xs + 0.5) / W * 32 - 0.5, 0, 31)
    gy = np.clip((ys + 0.5) / H * 32 - 0.5, 0, 31)
    x0, y0 = gx.astype(int), gy.astype(int)
    x1, y1 = np.minimum(x0 + 1, 31), np.minimum(y0 + 1, 31)
    fx, fy = (gx - x0)[..., None], (gy - y0)[..., None]
    s = np.sqrt(np.minimum(dist / 1000 / FAR_KM, 1)) * 32 - 1
    s0 = np.floor(s).astype(int)
    ws = (s - s0)[..., None]
    s1 = np.minimum(s0 + 1, 31)

    def sl(k):
        kc = np.maximum(k, 0)
        v = (vol[kc, y0, x0] * (1 - fx) * (1 - fy) + vol[kc, y0, x1] * fx * (1 - fy) +
             vol[kc, y1, x0] * (1 - fx) * fy + vol[kc, y1, x1] * fx * fy)
        cam = np.concatenate([np.zeros(3), np.ones(3)])
        return np.where((k < 0)[..., None], cam, v)

    v = sl(s0) * (1 - ws) + sl(s1) * ws
    return colour * v[..., 3:] + v[..., :3]


def main():
    air = A.Air(1.0, True)
    ys = np.arange(H)[:, None] + np.zeros((1, W))
    dy = (ys + 0.5 - H * 0.5) / F
    z = np.where(dy > 0.001, CAM_Z / np.maximum(dy, 1e-9), 20000.0)
    depth = (1.0 / np.minimum(z, 20000.0)).astype(np.float32)
    colour = np.full((H, W, 3), 0.2, dtype=np.float32)
    times = []
    for run in range(RUNS):
        ang = 0.3 + 0.01 * run
        sun = np.array([np.cos(ang) * 0.8, np.sin(ang) * 0.8, 0.6])
        sun /= np.linalg.norm(sun)
        t0 = time.perf_counter()
        air.build_sky(CAM_Z / 1000, sun)
        vol = volume(air, CAM_Z / 1000, sun)
        air_pass(vol, colour, depth)
        times.append((time.perf_counter() - t0) * 1000)
    print(" ".join("%.2f" % t for t in times))


main()
