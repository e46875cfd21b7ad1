#!/bin/sh
# image_features beside OpenCV's ORB (800 features) detect-and-compute on
# one thread, on a 1024 x 1024 photo, best of several runs each.
# Usage: run.sh path/to/bench_vision_features
set -e
BENCH=${1:?usage: run.sh path/to/bench_vision_features}
if ! /usr/bin/python3 -c 'import cv2, skimage.data, numpy' 2>/dev/null; then
    echo "peer missing: cv2 (python3-opencv) and skimage (python3-skimage)"
    exit 1
fi
PHOTO=$(mktemp /tmp/velth-features-XXXXXX.rgb)
trap 'rm -f "$PHOTO"' EXIT
PEER=$(/usr/bin/python3 - "$PHOTO" <<'PYEOF'
import sys, time, numpy as np, cv2, skimage.data
cv2.setNumThreads(1)
img = cv2.resize(skimage.data.astronaut(), (1024, 1024), interpolation=cv2.INTER_CUBIC)
with open(sys.argv[1], 'wb') as f:
    f.write(img.tobytes())
grey = cv2.cvtColor(img, cv2.COLOR_RGB2GRAY)
orb = cv2.ORB_create(800)
best = 1e9
for _ in range(20):
    t = time.perf_counter()
    orb.detectAndCompute(grey, None)
    best = min(best, time.perf_counter() - t)
print("%.2f" % (best * 1000))
PYEOF
)
echo "peer: cv2.ORB_create(800).detectAndCompute, one thread (grey conversion not counted)"
"$BENCH" "$PHOTO" --peer "$PEER"
