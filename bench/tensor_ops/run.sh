#!/bin/sh
# Compares the tensor operations with numpy doing the same on the same shape
# in one run. Usage: run.sh path/to/bench_tensor_ops
set -e
BENCH=${1:?usage: run.sh path/to/bench_tensor_ops}
PEER=$(/usr/bin/python3 - <<'PYEOF'
import timeit
import numpy as np
n = 4096
rng = np.random.default_rng(1)
t = rng.uniform(-2, 2, (n, n)).astype(np.float32)
u = rng.uniform(-2, 2, (n, n)).astype(np.float32)
F = np.float32
def gelu(x):
    return (np.tanh((x + F(0.044715) * x * x * x) * F(0.7978846)) + F(1)) * (x * F(0.5))
def softmax(x):
    e = np.exp(x - x.max(axis=1, keepdims=True))
    return e / e.sum(axis=1, keepdims=True)
ops = [lambda: t + u, lambda: t * F(2), lambda: np.exp(t), lambda: gelu(t), lambda: softmax(t),
       lambda: t.sum(axis=1, keepdims=True)]
print(" ".join("%.3f" % (min(timeit.repeat(f, number=1, repeat=7)) * 1e3) for f in ops))
PYEOF
)
echo "peer: numpy $(/usr/bin/python3 -c 'import numpy; print(numpy.__version__)'), load $(cut -d' ' -f1-3 /proc/loadavg)"
"$BENCH" --peer $PEER
