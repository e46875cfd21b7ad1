# Ray-casts a sphere whose upper half is red and lower half blue for
# cameras on a ring around it, writing each view's silhouette mask
# (w*h bytes, 255 on the sphere) and picture (w*h little-endian ARGB words)
# into a folder, and printing one camera a line:
#   focal cx cy r0..r8 t0 t1 t2
# Usage: sphere_views.py FOLDER WIDTH HEIGHT [VIEWS [RADIUS_MM]]
import sys
import numpy as np

folder, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
views = int(sys.argv[4]) if len(sys.argv) > 4 else 8
radius = float(sys.argv[5]) if len(sys.argv) > 5 else 20.0
distance, focal = 150.0, 0.8 * max(w, h)
cx, cy = w / 2.0, h / 2.0
red, blue, grey = 0xFFFF0000, 0xFF0000FF, 0xFF808080

for k in range(views):
    angle = 2 * np.pi * k / views
    # Alternately above and below the equator, so both caps are watched.
    elev = np.radians(30.0 if k % 2 == 0 else -30.0)
    centre = distance * np.array([np.cos(elev) * np.cos(angle), np.cos(elev) * np.sin(angle), np.sin(elev)])
    fwd = -centre / np.linalg.norm(centre)
    right = np.cross(fwd, [0.0, 0.0, 1.0])
    right /= np.linalg.norm(right)
    down = np.cross(fwd, right)
    R = np.array([right, down, fwd])
    t = -R @ centre
    u, v = np.meshgrid(np.arange(w) + 0.5, np.arange(h) + 0.5)
    d = np.stack([(u - cx) / focal, (v - cy) / focal, np.ones_like(u)], axis=-1) @ R
    d /= np.linalg.norm(d, axis=-1, keepdims=True)
    b = d @ centre
    disc = b * b - (centre @ centre - radius * radius)
    hit = disc >= 0
    along = -b - np.sqrt(np.where(hit, disc, 0))
    z = centre[2] + along * d[..., 2]
    mask = np.where(hit, 255, 0).astype(np.uint8)
    pic = np.where(hit, np.where(z > 0, red, blue), grey).astype('<u4')
    mask.tofile('%s/mask%d.bin' % (folder, k))
    pic.tofile('%s/image%d.bin' % (folder, k))
    print(' '.join(repr(float(x)) for x in [focal, cx, cy, *R.flatten(), *t]))
