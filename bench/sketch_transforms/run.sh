#!/bin/sh
# hrr_bind and fwht of 2^20 values beside numpy doing the same in one run.
# Usage: run.sh path/to/bench_sketch_transforms
set -e
BENCH=${1:?usage: run.sh path/to/bench_sketch_transforms}
PEER=$(/usr/bin/python3 - <<'PYEOF'
import timeit
import numpy as np
n = 1 << 20
i = np.arange(n)
a = ((i * 7919) % 1000) / 500.0 - 1.0
b = ((i * 104729) % 1000) / 500.0 - 1.0
def conv():
    return np.real(np.fft.ifft(np.fft.fft(a) * np.fft.fft(b)))
def fwht():
    v = a.copy()
    h = 1
    while h < n:
        w = v.reshape(-1, 2, h)
        x = w[:, 0, :].copy()
        w[:, 0, :] += w[:, 1, :]
        w[:, 1, :] = x - w[:, 1, :]
        h *= 2
    return v
print(" ".join("%.3f" % (min(timeit.repeat(f, number=1, repeat=7)) * 1e3) for f in (conv, fwht)))
PYEOF
)
echo "peer: numpy $(/usr/bin/python3 -c 'import numpy; print(numpy.__version__)'), load $(cut -d' ' -f1-3 /proc/loadavg)"
"$BENCH" --peer $PEER
