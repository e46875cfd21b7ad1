# Draws textured triangles with the system's software GL (Mesa's llvmpipe,
# reached through EGL without a window) into an RGBA8 framebuffer with a
# depth test, for the textured renderer's comparison test and benchmark.
#
# stdin: a line "W H TW TH", a line of TW * TH texels (0xAARRGGBB as
#   decimal, top row first), then one line per triangle of three vertices
#   "xc yc zc wc s t" in clip space (w = view depth), s and t normalised.
# argv[1]: where to write the RGB bytes, rows top first.
# argv[2] (optional): repeat the draw this many times and print the wall
#   and CPU milliseconds of each draw (glDrawArrays to glFinish).
# argv[3] (optional): "smooth" samples bilinearly from mipmaps; otherwise
#   nearest from level 0.
import ctypes as C
import sys
import time

from llvmpipe_context import bind_fb, bind_rb, fb_rb, gen_fb, gen_rb, gl, rb_storage

lines = sys.stdin.read().split("\n")
W, H, TW, TH = [int(v) for v in lines[0].split()]
texels = [int(v) for v in lines[1].split()]
tris = [[float(v) for v in l.split()] for l in lines[2:] if l.strip()]
smooth = len(sys.argv) > 3 and sys.argv[3] == "smooth"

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
gl.glMatrixMode(0x1701)
gl.glLoadIdentity()
gl.glMatrixMode(0x1700)
gl.glLoadIdentity()
gl.glEnable(0x0B71)  # depth test
gl.glDepthFunc(0x0201)  # GL_LESS
gl.glClearColor.argtypes = [C.c_float] * 4
gl.glClearColor(0, 0, 0, 0)
gl.glClearDepth.argtypes = [C.c_double]
gl.glClearDepth(1.0)

tex = C.c_uint()
gl.glGenTextures(1, C.byref(tex))
gl.glBindTexture(0x0DE1, tex.value)
data = (C.c_ubyte * (TW * TH * 4))()
for i, p in enumerate(texels):
    data[4 * i], data[4 * i + 1], data[4 * i + 2], data[4 * i + 3] = (p >> 16) & 255, (p >> 8) & 255, p & 255, p >> 24
gl.glPixelStorei(0x0CF5, 1)
gl.glTexParameteri(0x0DE1, 0x2802, 0x2901)  # wrap s: repeat
gl.glTexParameteri(0x0DE1, 0x2803, 0x2901)  # wrap t: repeat
if smooth:
    gl.glTexParameteri(0x0DE1, 0x8191, 1)  # generate mipmaps
    gl.glTexParameteri(0x0DE1, 0x2801, 0x2701)  # min: linear, mipmap nearest
    gl.glTexParameteri(0x0DE1, 0x2800, 0x2601)  # mag: linear
else:
    gl.glTexParameteri(0x0DE1, 0x2801, 0x2600)  # nearest
    gl.glTexParameteri(0x0DE1, 0x2800, 0x2600)
gl.glTexImage2D(0x0DE1, 0, 0x8058, TW, TH, 0, 0x1908, 0x1401, data)
gl.glEnable(0x0DE1)
gl.glTexEnvi(0x2300, 0x2200, 0x1E01)  # replace

n = len(tris)
verts = (C.c_float * (12 * n))()
uvs = (C.c_float * (6 * n))()
for i, t in enumerate(tris):
    for k in range(3):
        for j in range(4):
            verts[12 * i + 4 * k + j] = t[6 * k + j]
        uvs[6 * i + 2 * k] = t[6 * k + 4]
        uvs[6 * i + 2 * k + 1] = t[6 * k + 5]
gl.glEnableClientState(0x8074)
gl.glEnableClientState(0x8078)
gl.glVertexPointer(4, 0x1406, 0, verts)
gl.glTexCoordPointer(2, 0x1406, 0, uvs)

runs = int(sys.argv[2]) if len(sys.argv) > 2 else 1
for _ in range(runs):
    gl.glClear(0x4100)
    gl.glFinish()
    start, cpu = time.perf_counter(), time.process_time()
    gl.glDrawArrays(4, 0, 3 * n)
    gl.glFinish()
    ms, cpu_ms = (time.perf_counter() - start) * 1000.0, (time.process_time() - cpu) * 1000.0
    if len(sys.argv) > 2:
        print("%.3f %.3f" % (ms, cpu_ms))

buf = (C.c_ubyte * (W * H * 4))()
gl.glPixelStorei(0x0D05, 1)
gl.glReadPixels(0, 0, W, H, 0x1908, 0x1401, buf)
raw = bytes(buf)
out = bytearray()
for row in range(H - 1, -1, -1):
    line = raw[row * W * 4:(row + 1) * W * 4]
    for x in range(W):
        out += line[4 * x:4 * x + 3]
with open(sys.argv[1], "wb") as f:
    f.write(bytes(out))
