#!/bin/sh
# image_cutout beside OpenCV's iterated graph cut (five iterations, one
# thread) on the same 512 x 384 working picture of a 1024 x 768 photo, with
# the same border band as background, best of several runs each.
# Usage: run.sh path/to/bench_vision_cutout
set -e
BENCH=${1:?usage: run.sh path/to/bench_vision_cutout}
if ! /usr/bin/python3 -c 'import cv2, skimage.data, numpy' 2>/dev/null; then
    echo "peer missing: cv2 (python3-opencv) and skimage (python3-skimage)"
    exit 1
fi
PHOTO=$(mktemp /tmp/velth-cutout-XXXXXX.rgb)
trap 'rm -f "$PHOTO"' EXIT
PEER=$(/usr/bin/python3 - "$PHOTO" <<'PYEOF'
import sys, time, numpy as np, cv2, skimage.data
cv2.setNumThreads(1)
img = cv2.resize(skimage.data.coffee(), (1024, 768), interpolation=cv2.INTER_CUBIC)
open(sys.argv[1], 'wb').write(img.tobytes())
work = cv2.cvtColor(cv2.resize(img, (512, 384), interpolation=cv2.INTER_AREA), cv2.COLOR_RGB2BGR)
band = int(np.floor(0.025 * 384 + 0.5))
best = 1e9
for _ in range(5):
    mask = np.full((384, 512), cv2.GC_PR_FGD, np.uint8)
    mask[:band, :] = mask[-band:, :] = mask[:, :band] = mask[:, -band:] = cv2.GC_BGD
    bgd, fgd = np.zeros((1, 65)), np.zeros((1, 65))
    t = time.perf_counter()
    cv2.grabCut(work, mask, None, bgd, fgd, 5, cv2.GC_INIT_WITH_MASK)
    best = min(best, time.perf_counter() - t)
fg = ((mask == cv2.GC_FGD) | (mask == cv2.GC_PR_FGD)).mean()
print("%.2f %.3f" % (best * 1000, fg))
PYEOF
)
echo "peer: cv2.grabCut on 512x384, 5 iterations, one thread, coverage $(echo "$PEER" | cut -d' ' -f2)"
"$BENCH" "$PHOTO" --peer "$(echo "$PEER" | cut -d' ' -f1)"
