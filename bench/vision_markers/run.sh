#!/bin/sh
# markers_find beside OpenCV's marker detector (same 31 codes, one thread)
# on a 1600 x 1200 photo holding eight markers, best of several runs each.
# Usage: run.sh path/to/bench_vision_markers
set -e
BENCH=${1:?usage: run.sh path/to/bench_vision_markers}
if ! /usr/bin/python3 -c 'import cv2.aruco, skimage.data, numpy' 2>/dev/null; then
    echo "peer missing: cv2 (python3-opencv) and skimage (python3-skimage)"
    exit 1
fi
PHOTO=$(mktemp /tmp/velth-markers-XXXXXX.rgb)
trap 'rm -f "$PHOTO"' EXIT
CODES=$("$BENCH" --codes)
PEER=$(/usr/bin/python3 - "$PHOTO" "$CODES" <<'PYEOF'
import sys, time, numpy as np, cv2, skimage.data
cv2.setNumThreads(1)
codes = [int(c) for c in sys.argv[2].split(',')]
def bits(code):
    return np.array([[(code >> (4 * r + c)) & 1 for c in range(4)] for r in range(4)], dtype=np.uint8)
d = cv2.aruco.custom_dictionary(0, 4)
d.bytesList = np.concatenate([cv2.aruco.Dictionary_getByteListFromBits(bits(c)) for c in codes])
d.maxCorrectionBits = 1
sheet = cv2.resize(cv2.cvtColor(skimage.data.coffee(), cv2.COLOR_RGB2BGR), (1600, 1200))
side, cell = 180, 30
for k, i in enumerate([1, 4, 8, 13, 19, 23, 27, 30]):
    x0, y0 = 100 + (k % 4) * 380, 200 + (k // 4) * 560
    sheet[y0 - cell:y0 + side + cell, x0 - cell:x0 + side + cell] = 255
    for r in range(6):
        for c in range(6):
            white = 0 < r < 5 and 0 < c < 5 and (codes[i] >> (4 * (r - 1) + c - 1)) & 1
            sheet[y0 + r * cell:y0 + (r + 1) * cell, x0 + c * cell:x0 + (c + 1) * cell] = 255 if white else 0
H = cv2.getPerspectiveTransform(np.float32([[0, 0], [1599, 0], [1599, 1199], [0, 1199]]),
                                np.float32([[40, 30], [1560, 80], [1500, 1170], [20, 1100]]))
img = cv2.GaussianBlur(cv2.warpPerspective(sheet, H, (1600, 1200), borderValue=(255, 255, 255)), (0, 0), 1)
open(sys.argv[1], 'wb').write(cv2.cvtColor(img, cv2.COLOR_BGR2RGB).tobytes())
grey = cv2.cvtColor(img, cv2.COLOR_BGR2GRAY)
params = cv2.aruco.DetectorParameters_create()
best = 1e9
for _ in range(10):
    t = time.perf_counter()
    corners, ids, _ = cv2.aruco.detectMarkers(grey, d, parameters=params)
    best = min(best, time.perf_counter() - t)
print("%.2f %d" % (best * 1000, 0 if ids is None else len(ids)))
PYEOF
)
echo "peer: cv2.aruco.detectMarkers, one thread, found $(echo "$PEER" | cut -d' ' -f2)"
"$BENCH" "$PHOTO" --peer "$(echo "$PEER" | cut -d' ' -f1)"
