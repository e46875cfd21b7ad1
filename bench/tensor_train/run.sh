#!/bin/sh
# Compares training speed with numpy (float32 matmul on OpenBLAS) and with
# PyTorch (the same training step), each on as many threads as our pool
# uses (THREADS: all cores by default, at most 16). On a loaded machine a
# peer with a thread per core spun at its barriers for many minutes: its
# threads wait passively, and each peer run has a time limit.
# Usage: [THREADS=n] run.sh path/to/bench_tensor_train
set -e
BENCH=${1:?usage: run.sh path/to/bench_tensor_train}
HERE=$(cd "$(dirname "$0")" && pwd)
SCRIPT=$HERE/../../tests/data/tensor/transformer.vl
THREADS=${THREADS:-$(nproc)}
[ "$THREADS" -gt 16 ] && THREADS=16
export OMP_WAIT_POLICY=PASSIVE
LIMIT=${PEER_SECONDS:-600}
MATMUL=$(OPENBLAS_NUM_THREADS=$THREADS timeout "$LIMIT" /usr/bin/python3 - <<'PYEOF'
import timeit
import numpy as np
rng = np.random.default_rng(1)
a = rng.uniform(-1, 1, (1024, 1024)).astype(np.float32)
b = rng.uniform(-1, 1, (1024, 1024)).astype(np.float32)
print("%.3f" % (min(timeit.repeat(lambda: a @ b, number=1, repeat=30)) * 1e3))
PYEOF
) || MATMUL=
STEP=$(OMP_NUM_THREADS=$THREADS timeout "$LIMIT" /usr/bin/python3 "$HERE/../../tests/data/tensor/transformer_port.py" \
  "{\"layers\": 4, \"width\": 256, \"heads\": 4, \"T\": 128, \"batch\": 16, \"vocab\": 64, \"lr\": 1e-3, \"threads\": $THREADS}" time 5) || STEP=
echo "peers: numpy $(/usr/bin/python3 -c 'import numpy; print(numpy.__version__)') float32 matmul on OpenBLAS, torch $(/usr/bin/python3 -c 'import torch; print(torch.__version__)') CPU; $THREADS threads each; load $(cut -d' ' -f1-3 /proc/loadavg)"
if [ -n "$MATMUL" ] && [ -n "$STEP" ]; then
  "$BENCH" "$SCRIPT" "$THREADS" --peer $MATMUL $STEP
else
  echo "a peer failed or passed ${LIMIT}s: our figures alone"
  "$BENCH" "$SCRIPT" "$THREADS"
fi
