# An independent numpy port of the atmosphere model: the transmittance,
# multiple-scattering and sky tables and the sky lookup, written from the
# model's description, vectorised over table entries.
#
# Input lines on stdin:
#   atmosphere <turbidity> <multiple 0|1> <altitude_km> <sun x y z>
#   trans <row> <col>            -> three floats of the transmittance table
#   table                        -> max of the transmittance table, row 0 stats
#   sky <x> <y> <z>              -> sky_radiance toward (x, y, z)
import sys
import numpy as np

RG, RT = 6360.0, 6460.0
H = np.sqrt(RT * RT - RG * RG)
RAY = np.array([5.802e-3, 13.558e-3, 33.1e-3])
OZO = np.array([0.65e-3, 1.881e-3, 0.085e-3])


def medium(h, turb):
    h = np.asarray(h, dtype=np.float64)[..., None]
    ray = RAY * np.exp(-h / 8.0)
    mie_s = 3.996e-3 * turb * np.exp(-h / 1.2)
    mie_e = 8.396e-3 * turb * np.exp(-h / 1.2)
    ext = ray + mie_e + OZO * np.maximum(0.0, 1 - np.abs(h - 25) / 15)
    return ray, mie_s, ext


def ground_dist(r, mu):
    D = (mu * mu - 1) * r * r + RG * RG
    out = -r * mu - np.sqrt(np.maximum(D, 0))
    return np.where((mu < 0) & (D >= 0), out, -1.0)


def bilerp(tab, u, v):
    rows, cols = tab.shape[0], tab.shape[1]
    iu = np.floor(u).astype(int)
    iv = np.floor(v).astype(int)
    iu1 = np.minimum(iu + 1, cols - 1)
    iv1 = np.minimum(iv + 1, rows - 1)
    fu = (u - iu)[..., None]
    fv = (v - iv)[..., None]
    a = tab[iv, iu] * (1 - fu) + tab[iv, iu1] * fu
    b = tab[iv1, iu] * (1 - fu) + tab[iv1, iu1] * fu
    return a * (1 - fv) + b * fv


class Air:
    def __init__(self, turb, multiple):
        self.turb, self.multiple = turb, multiple
        self.build_trans()
        self.build_ms()

    def build_trans(self):
        r = np.arange(64)[:, None]
        c = np.arange(256)[None, :]
        rho = (r + 0.5) / 64 * H
        R = np.sqrt(rho * rho + RG * RG)
        dmin, dmax = RT - R, rho + H
        d = dmin + (c + 0.5) / 256 * (dmax - dmin)
        mu = np.clip((H * H - rho * rho - d * d) / (2 * R * d), -1, 1)
        mu = np.where(d <= 0, 1.0, mu)
        depth = np.zeros((64, 256, 3))
        for j in range(40):
            t = (j + 0.5) / 40 * d
            h = np.sqrt(t * t + R * R + 2 * R * mu * t) - RG
            depth += medium(h, self.turb)[2] * (d / 40)[..., None]
        self.T = np.exp(-depth).astype(np.float32).astype(np.float64)

    def trans(self, r, mu):
        rho = np.sqrt(np.maximum(r * r - RG * RG, 0))
        dmax, dmin = rho + H, RT - r
        d = np.sqrt(np.maximum((mu * mu - 1) * r * r + RT * RT, 0)) - r * mu
        xmu = np.where(dmax > dmin, (d - dmin) / np.where(dmax > dmin, dmax - dmin, 1), 0.0)
        u = np.minimum(np.maximum(xmu * 256 - 0.5, 0), 255)
        v = np.minimum(np.maximum(rho / H * 64 - 0.5, 0), 63)
        return bilerp(self.T, u, v)

    def sun_T(self, r, mu):
        blocked = ground_dist(r, mu) >= 0
        return np.where(blocked[..., None], 0.0, self.trans(r, mu))

    def build_ms(self):
        i = np.arange(32)[:, None, None]
        j = np.arange(32)[None, :, None]
        k = np.arange(64)[None, None, :]
        R = RG + (i + 0.5) * 100 / 32 + 0 * j + 0 * k
        mus = (j + 0.5) * 2 / 32 - 1 + 0 * i + 0 * k
        sun = np.stack([np.sqrt(1 - mus * mus), 0 * mus, mus], -1)
        z = 1 - (k + 0.5) * 2 / 64 + 0 * i + 0 * j
        az = k * 2.3999632297286535
        sz = np.sqrt(1 - z * z)
        dirs = np.stack([np.cos(az) * sz + 0 * z, np.sin(az) * sz + 0 * z, z], -1)
        disc = (z * z - 1) * R * R + RG * RG
        hit = (z < 0) & (disc >= 0)
        g = np.where(hit, -R * z - np.sqrt(np.maximum(disc, 0)), -1.0)
        L = np.where(hit, g, np.sqrt(np.maximum(0, (z * z - 1) * R * R + RT * RT)) - z * R)
        dt = L / 20
        tau = np.ones(R.shape + (3,))
        L2 = np.zeros_like(tau)
        F = np.zeros_like(tau)
        for n in range(20):
            t = (n + 0.5) * dt
            p = dirs * t[..., None]
            p[..., 2] += R
            r = np.linalg.norm(p, axis=-1)
            ray, mie_s, ext = medium(r - RG, self.turb)
            mu = np.sum(p * sun, -1) / r
            T = self.sun_T(r, mu)
            sc = ray + mie_s
            a = np.where(ext > 0, (1 - np.exp(-ext * dt[..., None])) / ext, dt[..., None])
            L2 += T * tau * sc / (4 * np.pi) * a
            F += tau * sc * a
            tau *= np.exp(-ext * dt[..., None])
        p = dirs * g[..., None]
        p[..., 2] += R
        r = np.linalg.norm(p, axis=-1)
        mug = np.sum(p * sun, -1) / r
        lit = hit & (ground_dist(r, mug) < 0)
        Tg = self.trans(r, mug)
        L2 += np.where(lit[..., None], tau * Tg * np.maximum(mug, 0)[..., None] * 0.3 / np.pi, 0)
        L2 = L2.mean(axis=2)
        F = F.mean(axis=2)
        self.MS = (L2 / np.maximum(1 - F, 1e-6)).astype(np.float32).astype(np.float64)

    def ms(self, h, mu):
        if not self.multiple:
            return np.zeros(np.shape(h) + (3,))
        u = np.clip((mu + 1) / 2 * 32 - 0.5, 0, 31)
        v = np.clip(h / 100 * 32 - 0.5, 0, 31)
        return bilerp(self.MS, u, v)

    def ray_lum(self, a, v, s, steps):
        # v: (..., 3) unit directions; the ray to the ground or the top.
        R0 = a + RG
        vz = v[..., 2]
        L = ground_dist(R0, vz)
        L = np.where(L >= 0, L, np.sqrt(np.maximum(0, R0 * R0 * (vz * vz - 1) + RT * RT)) - R0 * vz)
        cs = np.sum(v * s, -1)
        pr = 0.05968310365946075 * (1 + cs * cs)
        kk = 1.64 - 1.6 * cs
        pm = 0.36 / (4 * np.pi * kk * np.sqrt(kk))
        lum = np.zeros(v.shape)
        tr = np.ones(v.shape)
        prev = np.zeros(vz.shape)
        for i in range(1, steps + 1):
            ti = L * (i / steps) ** 2
            dt = ti - prev
            t = 0.5 * (ti + prev)
            p = v * t[..., None]
            p[..., 2] += R0
            r = np.linalg.norm(p, axis=-1)
            h = r - RG
            ray, mie_s, ext = medium(h, self.turb)
            mus = np.sum(p * s, -1) / r
            T = self.sun_T(r, mus)
            psi = self.ms(h, mus)
            S = (T * pm[..., None] + psi) * mie_s + (T * pr[..., None] + psi) * ray
            d3 = dt[..., None]
            a3 = np.where(ext > 0, (1 - np.exp(-ext * d3)) / ext, d3)
            lum += S * tr * a3
            tr *= np.exp(-ext * d3)
            prev = ti
        return lum

    def build_sky(self, a, sun):
        sun = np.asarray(sun, dtype=np.float64)
        sun = sun / np.sqrt(max(np.dot(sun, sun), 1e-24))
        self.sun = sun
        r = np.arange(108)[:, None]
        c = np.arange(192)[None, :]
        e0 = 0.5 - (r + 0.5) / 108
        el = np.sign(e0) * (2 * e0) ** 2 * np.pi / 2 + 0 * c
        phi = (c + 0.5) / 192 * np.pi + np.arctan2(sun[1], sun[0]) + 0 * r
        v = np.stack([np.cos(phi) * np.cos(el), np.sin(phi) * np.cos(el), np.sin(el)], -1)
        self.SKY = self.ray_lum(a, v, sun, 30).astype(np.float32).astype(np.float64)

    def sky(self, d):
        d = np.asarray(d, dtype=np.float64)
        z = min(max(d[2], -1.0), 1.0)
        e = np.arcsin(z) / (np.pi / 2)
        az = np.arctan2(d[1], d[0]) - np.arctan2(self.sun[1], self.sun[0])
        az = abs(np.remainder(az + np.pi, 2 * np.pi) - np.pi)
        u = min(max(az * 192 / np.pi - 0.5, 0), 191)
        sg = 1.0 if e >= 0 else -1.0
        v = min(max((0.5 - np.sqrt(abs(e)) * sg * 0.5) * 108 - 0.5, 0), 107)
        return bilerp(self.SKY, np.array(u), np.array(v))


def main():
    air = None
    out = []
    for line in sys.stdin:
        w = line.split()
        if not w:
            continue
        if w[0] == "atmosphere":
            air = Air(float(w[1]), w[2] == "1")
            air.build_sky(float(w[3]), [float(x) for x in w[4:7]])
        elif w[0] == "trans":
            out.append(" ".join("%.9g" % x for x in air.T[int(w[1]), int(w[2])]))
        elif w[0] == "transtable":
            out.append(" ".join("%.9g" % x for x in air.T.reshape(-1)))
        elif w[0] == "mstable":
            out.append(" ".join("%.9g" % x for x in air.MS.reshape(-1)))
        elif w[0] == "sky":
            out.append(" ".join("%.9g" % x for x in air.sky([float(x) for x in w[1:4]])))
    print("\n".join(out))


if __name__ == "__main__":
    main()
