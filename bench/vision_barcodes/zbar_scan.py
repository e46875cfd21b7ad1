# zbar's ImageScanner over the grey pictures bench_vision_barcodes wrote:
# prints the picture count, the pictures with a symbol, and the mean of the
# per-picture best times in ms.
import sys
import time
import zbar

runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
scanner = zbar.ImageScanner()
scanner.parse_config('enable')
pictures = found = 0
total = 0.0
with open(sys.argv[1], 'rb') as f:
    while True:
        head = f.readline()
        if not head:
            break
        w, h = map(int, head.split())
        data = f.read(w * h)
        best = 1e30
        n = 0
        for _ in range(runs):
            image = zbar.Image(w, h, 'Y800', data)
            t0 = time.perf_counter()
            scanner.scan(image)
            t1 = time.perf_counter()
            best = min(best, (t1 - t0) * 1000)
            n = len(list(image))
        total += best
        found += n > 0
        pictures += 1
print(pictures, found, '%.4f' % (total / max(pictures, 1)))
