# A numpy port of the frame's post passes: motion vectors from the camera,
# temporal anti-aliasing, depth of field, motion blur and bloom. The test
# writes the planes as float32 files into a folder; the pass named on the
# command line writes out.f32 there.
import math, sys
import numpy as np

f32 = np.float32


def plane(folder, name, count):
    a = np.fromfile(folder + "/" + name + ".f32", dtype=np.float32)
    assert a.size == count, (name, a.size, count)
    return a


def motion(folder, W, H, cam, prev, jx, jy, center_y, y_scale):
    # cam, prev: yaw and pitch in degrees, position x y z, focal length.
    def axes(c):
        a, p = math.radians(c[0]), math.radians(c[1])
        right = np.array([math.sin(a), -math.cos(a), 0.0])
        fwd = np.array([math.cos(a) * math.cos(p), math.sin(a) * math.cos(p), math.sin(p)])
        up = np.array([-math.cos(a) * math.sin(p), -math.sin(a) * math.sin(p), math.cos(p)])
        return right, up, fwd, np.array(c[2:5]), c[5]
    r, u, fw, pos, f = axes(cam)
    pr, pu, pf, ppos, pfoc = axes(prev)
    q = plane(folder, "depth", W * H).astype(np.float64).reshape(H, W)
    ys, xs = np.mgrid[0:H, 0:W].astype(np.float64)
    a = (xs + 0.5 - jx - W * 0.5) / f
    b = -(ys + 0.5 - jy - H * center_y) / (f * y_scale)
    ray = a[..., None] * r + b[..., None] * u + fw
    qq = np.where(q > 0, q, 1.0)[..., None]
    P = np.where((q > 0)[..., None], pos + ray / qq - ppos, ray)
    e = P @ pf
    ok = e > 1e-6
    es = np.where(ok, e, 1.0)
    dx = (xs + 0.5 - jx) - (W * 0.5 + (P @ pr) / es * pfoc)
    dy = (ys + 0.5 - jy) - (H * center_y - (P @ pu) / es * pfoc * y_scale)
    out = np.zeros((H, W, 2))
    out[..., 0] = np.where(ok, dx, 0)
    out[..., 1] = np.where(ok, dy, 0)
    return out.astype(np.float32)


def ycocg(c):
    R, G, B = c[..., 0], c[..., 1], c[..., 2]
    return np.stack([R / f32(4) + G / f32(2) + B / f32(4), R / f32(2) - B / f32(2),
                     G / f32(2) - R / f32(4) - B / f32(4)], axis=-1).astype(np.float32)


def taa(folder, W, H, step, have_history, have_mask):
    n = W * H
    cur = plane(folder, "colour", 3 * n).reshape(H, W, 3)
    if not have_history:
        return cur.copy()
    depth = plane(folder, "depth", n).reshape(H, W).astype(np.float64)
    mo = plane(folder, "motion", 2 * n).reshape(H, W, 2).astype(np.float64)
    hist = plane(folder, "history", 3 * n).reshape(H, W, 3).astype(np.float64)
    prevd = plane(folder, "prev_depth", n).reshape(H, W).astype(np.float64)
    mask = plane(folder, "mask", n).reshape(H, W) if have_mask else np.ones((H, W), np.float32)
    Y = ycocg(cur)
    out = cur.copy()
    for y in range(H):
        for x in range(W):
            rendered = mask[y, x] != 0
            s = 1 if rendered else step
            ys = np.clip(np.arange(y - s, y + s + 1), 0, H - 1)
            xs = np.clip(np.arange(x - s, x + s + 1), 0, W - 1)
            box = Y[np.ix_(ys, xs)].reshape(-1, 3)
            lo, hi = box.min(axis=0), box.max(axis=0)
            hx, hy = x + 0.5 - mo[y, x, 0], y + 0.5 - mo[y, x, 1]
            if not (0 <= hx <= W and 0 <= hy <= H):
                continue
            q = depth[y, x]
            if q > 0:
                p = prevd[min(int(hy), H - 1), min(int(hx), W - 1)]
                if not (p > 0 and abs(1 / p - 1 / q) <= 0.1 / q + 0.05):
                    continue
            sx, sy = min(max(hx - 0.5, 0.0), W - 1.0), min(max(hy - 0.5, 0.0), H - 1.0)
            x0, y0 = int(sx), int(sy)
            x1, y1 = min(x0 + 1, W - 1), min(y0 + 1, H - 1)
            fx, fy = sx - x0, sy - y0
            h = ((hist[y0, x0] * (1 - fx) + hist[y0, x1] * fx) * (1 - fy) +
                 (hist[y1, x0] * (1 - fx) + hist[y1, x1] * fx) * fy).astype(np.float32)
            g = np.clip(ycocg(h), lo, hi)
            back = np.array([g[0] + g[1] - g[2], g[0] + g[2], g[0] - g[1] - g[2]], np.float32)
            alpha = f32(0.125) if rendered else f32(0.0625)
            out[y, x] = back + (cur[y, x] - back) * alpha
    return out


def coc_of(q, focus, rng, max_px):
    d = np.where(q > 0, 1.0 / np.where(q > 0, q, 1.0), 1e9)
    return np.minimum(np.abs(d - focus) / rng * max_px, max_px)


def dof(folder, W, H, focus, rng, max_px):
    n = W * H
    col = plane(folder, "colour", 3 * n).reshape(H, W, 3).astype(np.float64)
    q = plane(folder, "depth", n).reshape(H, W).astype(np.float64)
    coc = coc_of(q, focus, rng, max_px).astype(np.float32).astype(np.float64)
    hw = 1 if W // 2 < 2 else W // 2
    hh = 1 if H // 2 < 2 else H // 2
    cc = np.zeros((hh, hw, 3)); blur = np.zeros((hh, hw)); ce = np.zeros((hh, hw)); cn = np.zeros((hh, hw))
    for v in range(hh):
        for u in range(hw):
            ps = [(min(2 * v + j, H - 1), min(2 * u + i, W - 1)) for j in range(2) for i in range(2)]
            b = [p for p in ps if coc[p] > 0.5]
            cc[v, u] = np.mean([col[p] for p in (b if b else ps)], axis=0)
            blur[v, u] = 1 if b else 0
            ce[v, u] = f32(np.sum([coc[p] for p in ps]) / 4 * 0.5)
            cn[v, u] = f32(min(1.0 / q[p] if q[p] > 0 else 1e9 for p in ps))
    cc = cc.astype(np.float32).astype(np.float64)
    disc = [(math.cos(k * 2.3999632297286535) * math.sqrt((k + 0.5) / 16),
             math.sin(k * 2.3999632297286535) * math.sqrt((k + 0.5) / 16)) for k in range(16)]
    rnd = lambda z: math.floor(z + 0.5) if z >= 0 else -math.floor(-z + 0.5)
    g = np.zeros_like(cc)
    for v in range(hh):
        for u in range(hw):
            e, nd = ce[v, u], cn[v, u]
            reach = max(max_px * 0.5, e)
            s = cc[v, u].copy(); count = 1
            for ox, oy in disc:
                tx, ty = rnd(reach * ox + u), rnd(reach * oy + v)
                if tx < 0 or ty < 0 or tx >= hw or ty >= hh:
                    continue
                d = math.hypot(tx - u, ty - v)
                D = ce[ty, tx] if nd > cn[ty, tx] else min(e, ce[ty, tx])
                if d <= D + 0.5:
                    s += cc[ty, tx]; count += 1
            g[v, u] = s / count
    g = g.astype(np.float32).astype(np.float64)
    out = col.copy()
    for y in range(H):
        for x in range(W):
            c = coc[y, x]
            if not c > 0.5:
                continue
            gx = min(max((x + 0.5) * 0.5 - 0.5, 0.0), hw - 1.0)
            gy = min(max((y + 0.5) * 0.5 - 0.5, 0.0), hh - 1.0)
            x0, y0 = int(gx), int(gy)
            x1, y1 = min(x0 + 1, hw - 1), min(y0 + 1, hh - 1)
            fx, fy = gx - x0, gy - y0
            cells = [(y0, x0), (y0, x1), (y1, x0), (y1, x1)]
            w = [(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy]
            w = [wi * blur[cl] for wi, cl in zip(w, cells)]
            U = sum(w)
            if not U > 0:
                continue
            b = sum(wi * g[cl] for wi, cl in zip(w, cells)) / U
            out[y, x] = col[y, x] + (b - col[y, x]) * min(c - 0.5, 1.0)
    return out.astype(np.float32)


def blur(folder, W, H, shutter, max_px, taps):
    n = W * H
    col = plane(folder, "colour", 3 * n).reshape(H, W, 3).astype(np.float64)
    q = plane(folder, "depth", n).reshape(H, W)
    v = (plane(folder, "motion", 2 * n).reshape(H, W, 2) * f32(shutter)).astype(np.float32)
    ln = np.sqrt((v * v).sum(axis=-1))
    big = ln > max_px
    v[big] = v[big] / ln[big][:, None] * f32(max_px)
    v = v.astype(np.float32)
    b = np.sqrt((v.astype(np.float64) ** 2).sum(axis=-1))
    n_taps = max(2, int(taps))
    tw, th = (W + 15) // 16, (H + 15) // 16
    tile = np.zeros((th, tw, 2), np.float32)
    for y in range(H):
        for x in range(W):
            if (v[y, x] ** 2).sum() > (tile[y // 16, x // 16] ** 2).sum():
                tile[y // 16, x // 16] = v[y, x]
    near = np.zeros_like(tile)
    for ty in range(th):
        for tx in range(tw):
            m = np.zeros(2, np.float32)
            for Y in range(ty - 1, ty + 2):
                for X in range(tx - 1, tx + 2):
                    if 0 <= X < tw and 0 <= Y < th and (tile[Y, X] ** 2).sum() > (m ** 2).sum():
                        m = tile[Y, X]
            near[ty, tx] = m
    rnd = lambda z: math.floor(z + 0.5) if z >= 0 else -math.floor(-z + 0.5)
    out = col.copy()
    for y in range(H):
        for x in range(W):
            T = near[y // 16, x // 16].astype(np.float64)
            if (T ** 2).sum() < 0.25:
                continue
            s_ = np.zeros(3)
            for j in range(n_taps):
                s = (j + 0.5) / n_taps - 0.5
                sx = int(min(max(rnd(x + s * T[0]), 0), W - 1))
                sy = int(min(max(rnd(y + s * T[1]), 0), H - 1))
                d = math.hypot(sx - x, sy - y)
                take = d <= b[sy, sx] * 0.5 + 0.5 if q[y, x] < q[sy, sx] else d <= b[y, x] * 0.5 + 0.5
                s_ += col[sy, sx] if take else col[y, x]
            out[y, x] = s_ / n_taps
    return out.astype(np.float32)


def tent(img):
    h, w, _ = img.shape
    out = np.zeros_like(img)
    for y in range(h):
        for x in range(w):
            nb = [(y + dy, x + dx, (2 - abs(dx)) * (2 - abs(dy))) for dy in (-1, 0, 1)
                  for dx in (-1, 0, 1) if 0 <= y + dy < h and 0 <= x + dx < w]
            E = sum(k for _, _, k in nb)
            for Y, X, k in nb:
                out[Y, X] += img[y, x] * k / E
    return out


def up_add(src, dst, weight):
    h, w, _ = dst.shape
    ys, xs = np.arange(h) // 2, np.arange(w) // 2
    dst += weight * src[np.ix_(ys, xs)]


def bloom(folder, W, H, strength, radius):
    col = plane(folder, "colour", 3 * W * H).reshape(H, W, 3).astype(np.float64)
    levels = [col.copy()]
    while (levels[-1].shape[0] >= 2 or levels[-1].shape[1] >= 2) and len(levels) < 7:
        a = levels[-1]
        h, w = (a.shape[0] + 1) // 2, (a.shape[1] + 1) // 2
        b = np.zeros((h, w, 3))
        for y in range(h):
            for x in range(w):
                b[y, x] = a[2 * y:2 * y + 2, 2 * x:2 * x + 2].reshape(-1, 3).mean(axis=0)
        levels.append(b)
    n = len(levels)
    if n < 2:
        return col.astype(np.float32)
    for L in range(n - 1, 1, -1):
        levels[L] = tent(levels[L])
        up_add(levels[L], levels[L - 1], radius)
    levels[1] = tent(levels[1])
    S = sum(radius ** k for k in range(n - 1))
    k = strength / max(S, 1e-9)
    full = np.zeros_like(col)
    up_add(levels[1], full, k)
    return (col + tent(full)).astype(np.float32)


def main():
    cmd, folder = sys.argv[1], sys.argv[2]
    a = [float(x) for x in sys.argv[3:]]
    W, H = int(a[0]), int(a[1])
    if cmd == "motion":
        out = motion(folder, W, H, a[2:8], a[8:14], a[14], a[15], a[16], a[17])
    elif cmd == "taa":
        out = taa(folder, W, H, int(a[2]), a[3] != 0, a[4] != 0)
    elif cmd == "dof":
        out = dof(folder, W, H, a[2], a[3], a[4])
    elif cmd == "blur":
        out = blur(folder, W, H, a[2], a[3], a[4])
    elif cmd == "bloom":
        out = bloom(folder, W, H, a[2], a[3])
    else:
        raise SystemExit("no pass " + cmd)
    np.asarray(out, np.float32).tofile(folder + "/out.f32")
    print("ok")


main()
