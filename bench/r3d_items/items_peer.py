# Mesa's llvmpipe drawing the benchmark's points as blended GL_POINTS and
# its arcs as blended line strips, with its default threads.
#
# argv[1]: W H, point size, line width, runs; argv[2]: points file (float32
#   x y r g b a per point, screen pixels, y down); argv[3]: strips file
#   (uint32 vertex count per strip, then float32 x y r g b a per vertex).
# Prints one line a run: "points_ms lines_ms" (wall, around the draw and
# glFinish); the first run warms the shaders up.
import ctypes as C
import sys

import numpy as np

sys.path.insert(0, sys.argv[4] if len(sys.argv) > 4 else "tests/r3d")
from llvmpipe_context import bind_fb, bind_rb, fb_rb, gen_fb, gen_rb, gl, proc, rb_storage  # noqa: E402
import time  # noqa: E402

W, H, psize, lwidth, runs = sys.argv[1].split(",")
W, H, runs = int(W), int(H), int(runs)
pts = np.fromfile(sys.argv[2], dtype=np.float32).reshape(-1, 6)
raw = open(sys.argv[3], "rb").read()
n_strips = int(np.frombuffer(raw[:4], dtype=np.uint32)[0])
counts = np.frombuffer(raw[4:4 + 4 * n_strips], dtype=np.uint32).astype(np.int32)
verts = np.frombuffer(raw[4 + 4 * n_strips:], dtype=np.float32).reshape(-1, 6)
firsts = np.concatenate([[0], np.cumsum(counts)[:-1]]).astype(np.int32)

fb = C.c_uint()
gen_fb(1, C.byref(fb))
bind_fb(0x8D40, fb.value)
rb = C.c_uint()
gen_rb(1, C.byref(rb))
bind_rb(0x8D41, rb.value)
rb_storage(0x8D41, 0x8058, W, H)
fb_rb(0x8D40, 0x8CE0, 0x8D41, rb.value)
gl.glViewport(0, 0, W, H)
gl.glMatrixMode(0x1701)
gl.glLoadIdentity()
gl.glOrtho.argtypes = [C.c_double] * 6
gl.glOrtho(0, W, H, 0, -1, 1)
gl.glMatrixMode(0x1700)
gl.glLoadIdentity()
gl.glEnable(0x0BE2)  # blend
gl.glBlendFunc(0x0302, 1)  # src alpha, one: added like "add"
gl.glEnable(0x0B10)  # point smooth
gl.glEnable(0x0B20)  # line smooth
gl.glPointSize.argtypes = [C.c_float]
gl.glLineWidth.argtypes = [C.c_float]
gl.glPointSize(float(psize))
gl.glLineWidth(float(lwidth))
gl.glEnableClientState(0x8074)
gl.glEnableClientState(0x8076)
multi = proc("glMultiDrawArrays", None, C.c_uint, C.c_void_p, C.c_void_p, C.c_int)
pxy = np.ascontiguousarray(pts[:, 0:2])
pcol = np.ascontiguousarray(pts[:, 2:6])
lxy = np.ascontiguousarray(verts[:, 0:2])
lcol = np.ascontiguousarray(verts[:, 2:6])
for r in range(runs + 1):
    gl.glClearColor.argtypes = [C.c_float] * 4
    gl.glClearColor(0, 0, 0, 0)
    gl.glClear(0x4000)
    gl.glFinish()
    t0 = time.perf_counter()
    gl.glVertexPointer(2, 0x1406, 0, pxy.ctypes.data_as(C.c_void_p))
    gl.glColorPointer(4, 0x1406, 0, pcol.ctypes.data_as(C.c_void_p))
    gl.glDrawArrays(0, 0, len(pxy))
    gl.glFinish()
    t1 = time.perf_counter()
    gl.glVertexPointer(2, 0x1406, 0, lxy.ctypes.data_as(C.c_void_p))
    gl.glColorPointer(4, 0x1406, 0, lcol.ctypes.data_as(C.c_void_p))
    multi(3, firsts.ctypes.data_as(C.c_void_p), counts.ctypes.data_as(C.c_void_p), len(counts))
    gl.glFinish()
    t2 = time.perf_counter()
    if r:
        print("%.3f %.3f" % ((t1 - t0) * 1000, (t2 - t1) * 1000), flush=True)
