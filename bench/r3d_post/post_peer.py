# The numpy side of bench/r3d_post: the same passes over the same kind of
# 1920 x 1080 HDR frame, written with whole-array numpy operations: motion
# vectors from a camera move, temporal anti-aliasing against a history,
# depth of field, motion blur, bloom and the resolve to sRGB bytes.
# Prints the milliseconds of each run.
import math
import sys
import time

import numpy as np

W, H, RUNS = 1920, 1080, int(sys.argv[1]) if len(sys.argv) > 1 else 5
F = (W * 0.5) / math.tan(math.radians(37.5))
f32 = np.float32


def frame(seed):
    g = np.random.default_rng(seed)
    colour = g.random((H, W, 3), dtype=np.float32) * 0.5
    colour[::37, ::41] = 30
    ys, xs = np.mgrid[0:H, 0:W]
    depth = (1.0 / (2 + (xs % 400) / 10.0 + (ys % 300) / 20.0)).astype(np.float32)
    depth[: H // 8] = 0
    history = g.random((H, W, 3), dtype=np.float32) * 0.5
    return colour, depth, history


def motion(depth):
    # Now: at the origin looking along +x; before: 0.2 m to the left.
    ys, xs = np.mgrid[0:H, 0:W].astype(np.float64)
    a = (xs + 0.5 - W * 0.5) / F
    b = -(ys + 0.5 - H * 0.5) / F
    right, up, fwd = np.array([0, -1.0, 0]), np.array([0, 0, 1.0]), np.array([1.0, 0, 0])
    ray = a[..., None] * right + b[..., None] * up + fwd
    q = depth.astype(np.float64)
    P = np.where((q > 0)[..., None], ray / np.where(q > 0, q, 1)[..., None] - np.array([0, 0.2, 0]), ray)
    e = P @ fwd
    ok = e > 1e-6
    es = np.where(ok, e, 1)
    dx = np.where(ok, (xs + 0.5) - (W * 0.5 + (P @ right) / es * F), 0)
    dy = np.where(ok, (ys + 0.5) - (H * 0.5 - (P @ up) / es * F), 0)
    return np.stack([dx, dy], -1).astype(np.float32)


def ycocg(c):
    R, G, B = c[..., 0], c[..., 1], c[..., 2]
    return np.stack([R / 4 + G / 2 + B / 4, R / 2 - B / 2, G / 2 - R / 4 - B / 4], -1)


def box3(a, op):
    p = np.pad(a, ((1, 1), (1, 1), (0, 0)), mode="edge")
    out = p[1:-1, 1:-1]
    for dy in (-1, 0, 1):
        for dx in (-1, 0, 1):
            out = op(out, p[1 + dy:H + 1 + dy, 1 + dx:W + 1 + dx])
    return out


def bilinear(img, sx, sy):
    h, w = img.shape[:2]
    x0 = sx.astype(np.int64)
    y0 = sy.astype(np.int64)
    x1 = np.minimum(x0 + 1, w - 1)
    y1 = np.minimum(y0 + 1, h - 1)
    fx = (sx - x0)[..., None]
    fy = (sy - y0)[..., None]
    return ((img[y0, x0] * (1 - fx) + img[y0, x1] * fx) * (1 - fy) +
            (img[y1, x0] * (1 - fx) + img[y1, x1] * fx) * fy)


def taa(colour, depth, mo, history, prev_depth):
    Y = ycocg(colour)
    lo, hi = box3(Y, np.minimum), box3(Y, np.maximum)
    ys, xs = np.mgrid[0:H, 0:W].astype(np.float64)
    hx, hy = xs + 0.5 - mo[..., 0], ys + 0.5 - mo[..., 1]
    use = (hx >= 0) & (hx <= W) & (hy >= 0) & (hy <= H)
    p = prev_depth[np.minimum(np.clip(hy, 0, H).astype(np.int64), H - 1),
                   np.minimum(np.clip(hx, 0, W).astype(np.int64), W - 1)].astype(np.float64)
    q = depth.astype(np.float64)
    with np.errstate(divide="ignore", invalid="ignore"):
        near = (p > 0) & (np.abs(1 / p - 1 / q) <= 0.1 / q + 0.05)
    use &= (q <= 0) | near
    h = bilinear(history, np.clip(hx - 0.5, 0, W - 1), np.clip(hy - 0.5, 0, H - 1))
    g = np.clip(ycocg(h), lo, hi)
    back = np.stack([g[..., 0] + g[..., 1] - g[..., 2], g[..., 0] + g[..., 2],
                     g[..., 0] - g[..., 1] - g[..., 2]], -1)
    out = back + (colour - back) * 0.125
    return np.where(use[..., None], out, colour).astype(np.float32)


def dof(colour, depth, focus=10.0, rng=5.0, max_px=8.0):
    q = depth.astype(np.float64)
    dist = np.where(q > 0, 1 / np.where(q > 0, q, 1), 1e9)
    coc = np.minimum(np.abs(dist - focus) / rng * max_px, max_px)
    hw, hh = W // 2, H // 2
    blur = (coc > 0.5)
    c4 = colour[: 2 * hh, : 2 * hw].reshape(hh, 2, hw, 2, 3)
    b4 = blur[: 2 * hh, : 2 * hw].reshape(hh, 2, hw, 2)
    nb = b4.sum((1, 3))
    mean = c4.mean((1, 3))
    bmean = (c4 * b4[..., None]).sum((1, 3)) / np.maximum(nb, 1)[..., None]
    cell = np.where((nb > 0)[..., None], bmean, mean)
    cell_coc = coc[: 2 * hh, : 2 * hw].reshape(hh, 2, hw, 2).mean((1, 3)) * 0.5
    cell_near = dist[: 2 * hh, : 2 * hw].reshape(hh, 2, hw, 2).min((1, 3))
    reach = np.maximum(max_px * 0.5, cell_coc)
    vs, us = np.mgrid[0:hh, 0:hw]
    total = cell.copy()
    count = np.ones((hh, hw))
    for k in range(16):
        r, a = math.sqrt((k + 0.5) / 16), k * 2.3999632297286535
        ox, oy = math.cos(a) * r, math.sin(a) * r
        tx = np.round(reach * ox + us).astype(np.int64)
        ty = np.round(reach * oy + vs).astype(np.int64)
        inside = (tx >= 0) & (ty >= 0) & (tx < hw) & (ty < hh)
        txc, tyc = np.clip(tx, 0, hw - 1), np.clip(ty, 0, hh - 1)
        d = np.hypot(tx - us, ty - vs)
        et = cell_coc[tyc, txc]
        D = np.where(cell_near > cell_near[tyc, txc], et, np.minimum(cell_coc, et))
        take = inside & (d <= D + 0.5)
        total += cell[tyc, txc] * take[..., None]
        count += take
    gathered = total / count[..., None]
    ys, xs = np.mgrid[0:H, 0:W]
    gx = np.clip((xs + 0.5) * 0.5 - 0.5, 0, hw - 1)
    gy = np.clip((ys + 0.5) * 0.5 - 0.5, 0, hh - 1)
    blurry = (nb > 0).astype(np.float64)
    wsum = bilinear(blurry[..., None], gx, gy)[..., 0]
    val = bilinear(gathered * blurry[..., None], gx, gy) / np.maximum(wsum, 1e-30)[..., None]
    m = np.minimum(coc - 0.5, 1.0)
    take = (coc > 0.5) & (wsum > 0)
    return np.where(take[..., None], colour + (val - colour) * m[..., None], colour).astype(np.float32)


def motion_blur(colour, depth, mo, shutter=0.5, max_px=32.0, taps=8):
    v = mo * shutter
    ln = np.sqrt((v * v).sum(-1))
    v = np.where((ln > max_px)[..., None], v / np.maximum(ln, 1e-30)[..., None] * max_px, v)
    b = np.sqrt((v * v).sum(-1))
    tw, th = (W + 15) // 16, (H + 15) // 16
    pv = np.zeros((th * 16, tw * 16, 2), np.float32)
    pv[:H, :W] = v
    tiles = pv.reshape(th, 16, tw, 16, 2).transpose(0, 2, 1, 3, 4).reshape(th, tw, 256, 2)
    idx = (tiles ** 2).sum(-1).argmax(-1)
    tmax = np.take_along_axis(tiles, idx[..., None, None], 2)[:, :, 0]
    p = np.pad(tmax, ((1, 1), (1, 1), (0, 0)))
    best = tmax.copy()
    for dy in (-1, 0, 1):
        for dx in (-1, 0, 1):
            c = p[1 + dy:th + 1 + dy, 1 + dx:tw + 1 + dx]
            better = (c ** 2).sum(-1) > (best ** 2).sum(-1)
            best = np.where(better[..., None], c, best)
    ys, xs = np.mgrid[0:H, 0:W]
    T = best[ys // 16, xs // 16]
    moving = (T ** 2).sum(-1) >= 0.25
    out = np.zeros_like(colour)
    for j in range(taps):
        s = (j + 0.5) / taps - 0.5
        sx = np.clip(np.round(xs + s * T[..., 0]), 0, W - 1).astype(np.int64)
        sy = np.clip(np.round(ys + s * T[..., 1]), 0, H - 1).astype(np.int64)
        d = np.hypot(sx - xs, sy - ys)
        nearer = depth < depth[sy, sx]
        take = np.where(nearer, d <= b[sy, sx] * 0.5 + 0.5, d <= b * 0.5 + 0.5)
        out += np.where(take[..., None], colour[sy, sx], colour)
    return np.where(moving[..., None], out / taps, colour).astype(np.float32)


def tent(img):
    h, w, _ = img.shape
    ex = np.full(w, 4.0)
    ey = np.full(h, 4.0)
    if w > 0:
        ex[0] -= 1
        ex[-1] -= 1
    if h > 0:
        ey[0] -= 1
        ey[-1] -= 1
    src = img / (ey[:, None] * ex[None, :])[..., None]
    p = np.pad(src, ((1, 1), (1, 1), (0, 0)))
    out = np.zeros_like(img)
    for dy in (-1, 0, 1):
        for dx in (-1, 0, 1):
            out += p[1 - dy:h + 1 - dy, 1 - dx:w + 1 - dx] * ((2 - abs(dx)) * (2 - abs(dy)))
    return out


def half(a):
    h, w, _ = a.shape
    ph, pw = h + (h & 1), w + (w & 1)
    s = np.zeros((ph, pw, 3), a.dtype)
    n = np.zeros((ph, pw, 1), a.dtype)
    s[:h, :w] = a
    n[:h, :w] = 1
    s = s.reshape(ph // 2, 2, pw // 2, 2, 3).sum((1, 3))
    n = n.reshape(ph // 2, 2, pw // 2, 2, 1).sum((1, 3))
    return s / n


def upsample(src, h, w):
    return src[np.arange(h) // 2][:, np.arange(w) // 2]


def bloom(colour, strength=0.04, radius=1.0):
    levels = [colour]
    while (levels[-1].shape[0] >= 2 or levels[-1].shape[1] >= 2) and len(levels) < 7:
        levels.append(half(levels[-1]))
    n = len(levels)
    for L in range(n - 1, 1, -1):
        levels[L] = tent(levels[L])
        h, w = levels[L - 1].shape[:2]
        levels[L - 1] = levels[L - 1] + radius * upsample(levels[L], h, w)
    levels[1] = tent(levels[1])
    S = sum(radius ** k for k in range(n - 1))
    full = upsample(levels[1], H, W) * (strength / max(S, 1e-9))
    return (colour + tent(full)).astype(np.float32)


def srgb_thresholds():
    d = lambda x: x / 12.92 if x <= 0.04045 else ((x + 0.055) / 1.055) ** 2.4
    return np.array([d((k + 0.5) / 255) for k in range(255)], np.float32)


THR = srgb_thresholds()


def resolve(colour, exposure=1.0):
    x = np.maximum(colour * f32(exposure), 0)
    v = np.minimum(x, 1)
    return np.searchsorted(THR, v, side="right").astype(np.uint8)


def main():
    colour0, depth, history = frame(1)
    prev_depth = depth.copy()
    for _ in range(RUNS):
        colour = colour0.copy()
        t0 = time.perf_counter()
        mo = motion(depth)
        colour = taa(colour, depth, mo, history, prev_depth)
        colour = dof(colour, depth)
        colour = motion_blur(colour, depth, mo)
        colour = bloom(colour)
        resolve(colour)
        print("%.2f" % ((time.perf_counter() - t0) * 1000), flush=True)


main()
