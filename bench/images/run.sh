#!/bin/sh
# Usage: run.sh path/to/bench_images [work-folder]
# Makes a fixed set of synthetic photos (1080p and 12 MP; JPEG 4:2:0 at
# quality 85, 4:4:4 at 95, progressive 4:2:0 at 85; PNG), times our decoder
# and encoders on them, and sets each figure beside python3-PIL (timed
# inside python on the same bytes) and djpeg/cjpeg (whole-process time).
# Both sides give their best CPU time (user+sys of the process, best of at
# least 5 runs) beside their best wall time; the ratio is of CPU times, ours
# over theirs (below 1 is faster), which a loaded machine moves far less
# than wall time. The machine's load is printed with the table. cut4000.jpg is a
# 691-byte cut of a 4000x4000 file (PIL told to load truncated files).
set -eu
ours_bin=${1:?usage: run.sh path/to/bench_images [work-folder]}
work=${2:-${TMPDIR:-/tmp}/velth-images-bench}
py=/usr/bin/python3
mkdir -p "$work"

"$py" - "$work" <<'PY'
import os, sys
import numpy as np
from PIL import Image
work = sys.argv[1]
def scene(w, h, seed):
    # Sky, hills, a lake with ripples, textured ground and a few sharp
    # objects: smooth areas, edges and fine detail, as photos mix them.
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:h, 0:w].astype(np.float32)
    u, v = x / w, y / h
    img = np.zeros((h, w, 3), np.float32)
    img[..., 0] = 90 + 80 * v
    img[..., 1] = 140 + 60 * v
    img[..., 2] = 230 - 40 * v
    def noise(scale):
        small = rng.random((h // scale + 2, w // scale + 2), dtype=np.float32)
        big = np.kron(small, np.ones((scale, scale), np.float32))[:h, :w]
        return big
    tex = 0.5 * noise(64) + 0.3 * noise(16) + 0.2 * noise(4)
    hill = 0.55 + 0.08 * np.sin(u * 9.0) + 0.05 * np.sin(u * 23.0 + 1.0)
    ground = v > hill
    g = np.stack([60 + 70 * tex, 110 + 60 * tex, 40 + 30 * tex], -1)
    img[ground] = g[ground]
    lake = (v > 0.78) & (np.abs(u - 0.6) < 0.25)
    ripple = 0.5 + 0.5 * np.sin(y * 0.9 + 3 * np.sin(x * 0.05))
    img[lake] = np.stack([40 + 30 * ripple, 80 + 40 * ripple, 150 + 50 * ripple], -1)[lake]
    for i in range(12):
        cx, cy, r = rng.random() * w, rng.random() * h, (0.02 + 0.05 * rng.random()) * h
        disc = (x - cx) ** 2 + (y - cy) ** 2 < r * r
        img[disc] = rng.integers(0, 256, 3)
    img += rng.normal(0, 3, img.shape).astype(np.float32)
    return Image.fromarray(np.clip(img, 0, 255).astype(np.uint8), 'RGB')
for name, (w, h) in (('p1080', (1920, 1080)), ('p12m', (4000, 3000))):
    if os.path.exists(os.path.join(work, name + '.png')):
        continue
    im = scene(w, h, w)
    im.save(os.path.join(work, name + '.ppm'))
    im.save(os.path.join(work, name + '-420.jpg'), quality=85, subsampling=2)
    im.save(os.path.join(work, name + '-444.jpg'), quality=95, subsampling=0)
    im.save(os.path.join(work, name + '-prog.jpg'), quality=85, subsampling=2, progressive=True)
    im.save(os.path.join(work, name + '.png'))
cut = os.path.join(work, 'cut4000.jpg')
if not os.path.exists(cut):
    # The first 691 bytes of a 4000x4000 file: headers and a few blocks.
    import io
    b = io.BytesIO()
    Image.open(os.path.join(work, 'p12m.ppm')).resize((4000, 4000)).save(b, 'JPEG', quality=85)
    open(cut, 'wb').write(b.getvalue()[:691])
PY

jobs=""
for p in p1080 p12m; do
    for k in 420 444 prog; do jobs="$jobs decode:$work/$p-$k.jpg"; done
    jobs="$jobs jpeg:85:$work/$p.ppm jpeg:95:$work/$p.ppm decode:$work/$p.png png:$work/$p.ppm"
done
jobs="$jobs decode:$work/cut4000.jpg"
"$ours_bin" $jobs > "$work/ours.txt"

"$py" - "$work" <<'PY'
import io, os, subprocess, sys, time
from PIL import Image, ImageFile
ImageFile.LOAD_TRUNCATED_IMAGES = True
work = sys.argv[1]
def best(f, at_least=1.0):
    # Best wall and best CPU (this process) milliseconds.
    bw, bc, total, n = 1e30, 1e30, 0.0, 0
    while n < 5 or total < at_least:
        t0 = time.perf_counter(); c0 = time.process_time(); f()
        c = time.process_time() - c0; t = time.perf_counter() - t0
        bw = min(bw, t); bc = min(bc, c); total += t; n += 1
        if n >= 30: break
    return bw * 1000, bc * 1000
def run(cmd, at_least=1.0):
    # A whole process: its CPU time is the children's, read from the OS.
    bw, bc, total, n = 1e30, 1e30, 0.0, 0
    while n < 5 or total < at_least:
        r0 = os.times(); t0 = time.perf_counter()
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
        t = time.perf_counter() - t0; r1 = os.times()
        c = (r1.children_user - r0.children_user) + (r1.children_system - r0.children_system)
        bw = min(bw, t); bc = min(bc, c); total += t; n += 1
        if n >= 30: break
    return bw * 1000, bc * 1000
def pil_decode(path):
    data = open(path, 'rb').read()
    return best(lambda: Image.open(io.BytesIO(data)).load())
def pil_encode(path, fmt, **kw):
    im = Image.open(path); im.load()
    return best(lambda: im.save(io.BytesIO(), fmt, **kw))
rows = []
for line in open(os.path.join(work, 'ours.txt')):
    job, path, wall, cpu = line.split()
    ours = (float(wall), float(cpu))
    name = os.path.basename(path)
    if job == 'decode' and name.startswith('cut'):
        rows.append(('decode', name, ours, 'PIL', pil_decode(path), '', None))
    elif job == 'decode' and name.endswith('.jpg'):
        rows.append(('decode', name, ours, 'PIL', pil_decode(path),
                     'djpeg', run(['djpeg', '-outfile', os.devnull, path])))
    elif job == 'decode':
        rows.append(('decode', name, ours, 'PIL', pil_decode(path), '', None))
    elif job.startswith('jpeg'):
        q = int(job[4:])
        sub = 2 if q < 90 else 0
        sample = '2x2' if q < 90 else '1x1'
        rows.append(('encode q%d' % q, name, ours, 'PIL', pil_encode(path, 'JPEG', quality=q, subsampling=sub),
                     'cjpeg', run(['cjpeg', '-quality', str(q), '-sample', sample, '-outfile', os.devnull, path])))
    else:
        rows.append(('encode png', name, ours, 'PIL', pil_encode(path, 'PNG'),
                     'PIL level 1', pil_encode(path, 'PNG', compress_level=1)))
print('load %s (1, 5, 15 minutes); ms are best CPU (user+sys) / best wall' % ' '.join(open('/proc/loadavg').read().split()[:3]))
print('%-11s %-14s %15s %15s %7s   %-12s %15s %7s' % ('op', 'picture', 'ours cpu/wall', 'PIL cpu/wall', 'x PIL',
                                                      'other', 'cpu/wall', 'x'))
pair = lambda t: '%7.1f/%-7.1f' % (t[1], t[0])
ratio = lambda a, b: a[1] / b[1] if b[1] > 0 else float('nan')
for op, name, ours, p1, t1, p2, t2 in rows:
    other = '%-12s %15s %7.2f' % (p2, pair(t2), ratio(ours, t2)) if t2 else ''
    print('%-11s %-14s %15s %15s %7.2f   %s' % (op, name, pair(ours), pair(t1), ratio(ours, t1), other))
print('x = our CPU time over theirs (below 1 is faster); djpeg and cjpeg are whole processes, file reading included')
PY
