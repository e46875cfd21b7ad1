# Checks a triangle mesh written as little-endian float32 xyz positions,
# float32 normals, float32 rgb colours and uint32 indices (four files in
# FOLDER: positions.bin normals.bin colors.bin indices.bin) and prints
#   vertices triangles max_index open_edges repeated_edges volume
#   normals_in red_above above blue_below below
# open_edges counts directed edges whose reverse is missing, repeated_edges
# directed edges that occur more than once; normals_in counts vertices
# whose normal points towards the centre (0, 0, 0).
import sys
from collections import Counter
import numpy as np

folder = sys.argv[1]
pos = np.fromfile(folder + '/positions.bin', dtype='<f4').reshape(-1, 3).astype(np.float64)
nrm = np.fromfile(folder + '/normals.bin', dtype='<f4').reshape(-1, 3).astype(np.float64)
col = np.fromfile(folder + '/colors.bin', dtype='<f4').reshape(-1, 3).astype(np.float64)
idx = np.fromfile(folder + '/indices.bin', dtype='<u4').reshape(-1, 3).astype(np.int64)
edges = Counter()
for a, b, c in idx.tolist():
    edges[(a, b)] += 1
    edges[(b, c)] += 1
    edges[(c, a)] += 1
open_edges = sum(1 for (a, b) in edges if (b, a) not in edges)
repeated = sum(1 for e, n in edges.items() if n > 1)
pa, pb, pc = pos[idx[:, 0]], pos[idx[:, 1]], pos[idx[:, 2]]
volume = float(np.sum(np.einsum('ij,ij->i', pa, np.cross(pb, pc))) / 6.0)
normals_in = int(np.sum(np.einsum('ij,ij->i', nrm, pos) <= 0))
above, below = pos[:, 2] > 3, pos[:, 2] < -3
is_red = (col[:, 0] > 0.5) & (col[:, 2] < 0.5)
is_blue = (col[:, 2] > 0.5) & (col[:, 0] < 0.5)
print(len(pos), len(idx), int(idx.max()), open_edges, repeated, repr(volume), normals_in,
      int(np.sum(is_red & above)), int(np.sum(above)), int(np.sum(is_blue & below)), int(np.sum(below)))
