#!/bin/sh
# image_rectify beside OpenCV's warpPerspective on one thread, best of
# several runs each.
# Usage: run.sh path/to/bench_vision_geometry
set -e
BENCH=${1:?usage: run.sh path/to/bench_vision_geometry}
if ! /usr/bin/python3 -c 'import cv2, numpy' 2>/dev/null; then
    echo "peer missing: cv2 (python3-opencv); our figure only"
    exec "$BENCH"
fi
PEER=$(/usr/bin/python3 - <<'PYEOF'
import time, numpy as np, cv2
cv2.setNumThreads(1)
img = np.random.default_rng(1).integers(0, 256, (3000, 4000, 4), dtype=np.uint8)
src = np.float32([[0, 0], [2000, 0], [2000, 1500], [0, 1500]])
dst = np.float32([[412, 287], [3590, 140], [3810, 2790], [230, 2600]])
H = cv2.getPerspectiveTransform(src, dst)
best = 1e9
for _ in range(10):
    t = time.perf_counter()
    cv2.warpPerspective(img, H, (2000, 1500), flags=cv2.INTER_LINEAR | cv2.WARP_INVERSE_MAP)
    best = min(best, time.perf_counter() - t)
print("%.1f" % (best * 1000))
PYEOF
)
echo "peer: cv2.warpPerspective, one thread"
"$BENCH" --peer "$PEER"
