#!/bin/sh
# Usage: run.sh path/to/bench_bytes [work-folder] [level]
# Makes 64 MiB of normal float32, 1,000,000 x 128 int8 codes and a 2048 x
# 2048 SPD matrix, times python3's zlib and numpy on them, then our
# builtins, and prints our time over theirs (below 1 is faster) and, for
# f32_pack, our size over zlib's.
set -eu
ours_bin=${1:?usage: run.sh path/to/bench_bytes [work-folder] [level]}
work=${2:-${TMPDIR:-/tmp}/velth-bytes-bench}
level=${3:-6}
py=/usr/bin/python3
mkdir -p "$work"
"$py" - "$work" "$level" > "$work/peer.txt" <<'PY'
import numpy as np, sys, time, zlib, os
work, level = sys.argv[1], int(sys.argv[2])
rng = np.random.default_rng(1)
p = lambda n: os.path.join(work, n)
if not os.path.exists(p('floats.f32')):
    rng.normal(0, 0.02, 16 << 20).astype('<f4').tofile(p('floats.f32'))
    rng.integers(-127, 128, (1000000, 128)).astype(np.int8).tofile(p('codes.i8'))
    for n in ('mean', 'step', 'query'):
        rng.normal(0, 1, 128).astype('<f4').tofile(p(n + '.f32'))
    a = rng.normal(0, 1, (4096, 2048)).astype(np.float32)
    (a.T @ a / 4096).astype('<f4').tofile(p('hessian.f32'))
def best(f, runs=3):
    b = 1e30
    for _ in range(runs):
        t = time.perf_counter(); f(); b = min(b, time.perf_counter() - t)
    return b
raw = open(p('floats.f32'), 'rb').read()
z = zlib.compress(raw, level)
print('f32_pack', best(lambda: zlib.compress(raw, level)), len(z))
print('f32_unpack', best(lambda: zlib.decompress(z)))
codes = np.fromfile(p('codes.i8'), np.int8).reshape(-1, 128)
mean, step, q = (np.fromfile(p(n + '.f32'), '<f4') for n in ('mean', 'step', 'query'))
def topk():
    s = (codes.astype(np.float32) * step + mean) @ q
    i = np.argpartition(-s, 10)[:10]
    return i[np.argsort(-s[i])]
print('q8_topk', best(topk))
H = np.fromfile(p('hessian.f32'), '<f4').reshape(2048, 2048)
def prep():
    d = np.mean(np.diag(H)) * 0.01
    L = np.linalg.cholesky(np.linalg.inv(H + d * np.eye(2048, dtype=np.float32)))
    return L.T
print('gptq_prep', best(prep, 1))
PY
"$ours_bin" "$work" "$level" > "$work/ours.txt"
echo "ours over python3 zlib / numpy (time ratio; size ratio for f32_pack), level $level:"
awk 'NR == FNR { t[$1] = $2; s[$1] = $3; next }
     { line = sprintf("%-11s time %.2f", $1, $2 / t[$1]);
       if ($3 != "") line = line sprintf("  size %.3f", $3 / s[$1]);
       print line }' "$work/peer.txt" "$work/ours.txt"
