"""The peer of the screen-window benchmark: python3-pil resizing the same
1920x1080 frames the bed's host paints (every pixel changes each frame) to
1280x720 with BOX, timed by process CPU. Prints the mean ms per frame."""
import sys
import time

import numpy as np
from PIL import Image

frames = int(sys.argv[1]) if len(sys.argv) > 1 else 120
ys, xs = np.mgrid[0:1080, 0:1920].astype(np.uint32)
base = xs * 7 + ys * 3
pictures = []
for f in range(30):
    shade = np.uint32((f * 2654435761) & 0xFFFFFFFF)
    v = (base + shade) & 0xFFFFFF
    rgb = np.dstack([(v >> 16) & 255, (v >> 8) & 255, v & 255]).astype(np.uint8)
    pictures.append(Image.fromarray(rgb, "RGB"))
for p in pictures[:5]:
    p.resize((1280, 720), Image.BOX)
t0 = time.process_time()
for i in range(frames):
    pictures[i % len(pictures)].resize((1280, 720), Image.BOX)
t1 = time.process_time()
print("%.3f" % ((t1 - t0) * 1000 / frames))
