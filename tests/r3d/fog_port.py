# A float32 port of the height-fog row kernel. Input: a line "camera x y
# z angle pitch fov center_y y_scale density base height far sun x y z
# colour r g b sun colour r g b glow strength" (the options as given),
# "W H", then one "colour depth" line per pixel (the frame before fog,
# depth as float bits). Output: the fogged colours, one per line.
import math
import struct
import sys
import numpy as np

f32 = np.float32
lines = sys.stdin.read().split("\n")
v = [float(t) for t in lines[0].split()]
W, H = map(int, lines[1].split())
angle, pitch, fov, center_y, y_scale = math.radians(v[3]), math.radians(v[4]), v[5], v[6], v[7]
ca, sa, cp, sp = math.cos(angle), math.sin(angle), math.cos(pitch), math.sin(pitch)
# The camera's axes in world space (yaw about z, 0 looking along +x; pitch up).
right = [f32(sa), f32(-ca), f32(0)]
up = [f32(-sp * ca), f32(-sp * sa), f32(cp)]
fwd = [f32(cp * ca), f32(cp * sa), f32(sp)]
cam = [f32(c) for c in v[0:3]]
focal = W * 0.5 / math.tan(fov * math.pi / 360)
cx, cy, f, fy = f32(W * 0.5), f32(H * center_y), f32(focal), f32(focal * y_scale)
density, base, inv_h, far = f32(v[8]), f32(v[9]), f32(1 / v[10]), f32(v[11])
sl = math.sqrt(sum(c * c for c in v[12:15]))
sun = [f32(c / sl if sl > 1e-9 else c) for c in v[12:15]]
colour = [f32(min(max(c, 0.0), 1.0)) for c in v[15:18]]
sun_colour = [f32(min(max(c, 0.0), 1.0)) for c in v[18:21]]
glow, strength = f32(v[21]), f32(min(max(v[22], 0.0), 1.0))
out = []
one = f32(1)
J = np.exp(-(cam[2] - base) * inv_h, dtype=f32)
with np.errstate(all="ignore"):
    for i in range(W * H):
        c, bits = map(int, lines[2 + i].split())
        q = struct.unpack("<f", struct.pack("<I", bits))[0]
        x, y = i % W, i // W
        a = (f32(x) + f32(0.5) - cx) / f
        b = -(f32(y) + f32(0.5) - cy) / fy
        k = np.sqrt(a * a + b * b + one, dtype=f32)
        s = (one / f32(q)) * k if q > 0 else far
        d = [(a * right[n] + b * up[n] + fwd[n]) / k for n in range(3)]
        F = min(max(d[2] * s * inv_h, f32(-60)), f32(60))
        I = one - F / f32(2) if abs(F) < f32(1e-4) else (one - np.exp(-F, dtype=f32)) / F
        P = min(max((one - np.exp(-J * density * s * I, dtype=f32)) * strength, f32(0)), one)
        G = np.power(max(d[0] * sun[0] + d[1] * sun[1] + d[2] * sun[2], f32(0)), glow, dtype=f32)
        v = c & 0xFF000000
        for n, sh in enumerate((16, 8, 0)):
            fc = min(colour[n] + G * sun_colour[n], one)
            old = f32((c >> sh) & 255)
            byte = np.floor(fc * f32(255) * P + old * (one - P) + f32(0.5))
            v |= int(min(max(byte, 0), 255)) << sh
        out.append(str(v))
print("\n".join(out))
