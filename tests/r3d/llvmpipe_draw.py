# Draws screen triangles with the system's software GL (Mesa's llvmpipe,
# reached through EGL without a window) into an RGBA8 framebuffer with a
# depth test, for the renderer's comparison tests and its benchmark.
#
# stdin: a line "W H", then one line per triangle:
#   x0 y0 w0 x1 y1 w1 x2 y2 w2 r g b   (screen pixels, y down; w = 1/z, larger
#   nearer)
# argv[1]: where to write the RGB bytes, rows top first.
# argv[2] (optional): repeat the draw this many times and print the
#   wall and CPU milliseconds of each draw, timed around glDrawArrays and
#   glFinish.
import ctypes as C
import sys
import time

from llvmpipe_context import bind_fb, bind_rb, fb_rb, gen_fb, gen_rb, gl, rb_storage

lines = sys.stdin.read().split("\n")
W, H = [int(v) for v in lines[0].split()]
tris = [[float(v) for v in l.split()] for l in lines[1:] if l.strip()]

fb = C.c_uint()
gen_fb(1, C.byref(fb))
bind_fb(0x8D40, fb.value)
rbs = (C.c_uint * 2)()
gen_rb(2, rbs)
bind_rb(0x8D41, rbs[0])
rb_storage(0x8D41, 0x8058, W, H)  # RGBA8
fb_rb(0x8D40, 0x8CE0, 0x8D41, rbs[0])
bind_rb(0x8D41, rbs[1])
rb_storage(0x8D41, 0x81A6, W, H)  # DEPTH_COMPONENT24
fb_rb(0x8D40, 0x8D00, 0x8D41, rbs[1])

gl.glViewport(0, 0, W, H)
gl.glMatrixMode(0x1701)  # projection
gl.glLoadIdentity()
gl.glOrtho.argtypes = [C.c_double] * 6
gl.glOrtho(0, W, H, 0, -1, 1)  # y down, row 0 at the top
gl.glMatrixMode(0x1700)
gl.glLoadIdentity()
gl.glEnable(0x0B71)  # depth test
gl.glDepthFunc(0x0201)  # GL_LESS: the earlier of two equal depths stays
gl.glClearColor.argtypes = [C.c_float] * 4
gl.glClearColor(0, 0, 0, 0)
gl.glClearDepth.argtypes = [C.c_double]
gl.glClearDepth(1.0)

wmax = max([max(t[2], t[5], t[8]) for t in tris] + [1e-9])
verts = (C.c_float * (9 * len(tris)))()
cols = (C.c_ubyte * (9 * len(tris)))()
for i, t in enumerate(tris):
    for k in range(3):
        verts[9 * i + 3 * k] = t[3 * k]
        verts[9 * i + 3 * k + 1] = t[3 * k + 1]
        # Nearer (larger w) gets the smaller window depth.
        verts[9 * i + 3 * k + 2] = 2.0 * t[3 * k + 2] / wmax - 1.0
        cols[9 * i + 3 * k] = int(t[9])
        cols[9 * i + 3 * k + 1] = int(t[10])
        cols[9 * i + 3 * k + 2] = int(t[11])
gl.glEnableClientState(0x8074)
gl.glEnableClientState(0x8076)
gl.glVertexPointer(3, 0x1406, 0, verts)
gl.glColorPointer(3, 0x1401, 0, cols)
gl.glShadeModel(0x1D00)  # flat

runs = int(sys.argv[2]) if len(sys.argv) > 2 else 1
for _ in range(runs):
    gl.glClear(0x4100)
    gl.glFinish()
    start, cpu = time.perf_counter(), time.process_time()
    gl.glDrawArrays(4, 0, 3 * len(tris))
    gl.glFinish()
    ms, cpu_ms = (time.perf_counter() - start) * 1000.0, (time.process_time() - cpu) * 1000.0
    if len(sys.argv) > 2:
        print("%.3f %.3f" % (ms, cpu_ms))

buf = (C.c_ubyte * (W * H * 4))()
gl.glPixelStorei(0x0D05, 1)
gl.glReadPixels(0, 0, W, H, 0x1908, 0x1401, buf)  # RGBA, bytes; bottom row first
raw = bytes(buf)
out = bytearray()
for row in range(H - 1, -1, -1):
    line = raw[row * W * 4:(row + 1) * W * 4]
    for x in range(W):
        out += line[4 * x:4 * x + 3]
with open(sys.argv[1], "wb") as f:
    f.write(bytes(out))
