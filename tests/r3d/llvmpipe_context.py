# One GL context of the system's software renderer (Mesa's llvmpipe through
# EGL, no window), and the framebuffer calls the comparison scripts draw
# with. Importing it makes the context current, or ends the program saying
# why not.
import ctypes as C
import os
import sys

os.environ.setdefault("EGL_PLATFORM", "surfaceless")
os.environ.setdefault("LIBGL_ALWAYS_SOFTWARE", "1")
os.environ.setdefault("GALLIUM_DRIVER", "llvmpipe")

egl = C.CDLL("libEGL.so.1")
gl = C.CDLL("libGL.so.1")
egl.eglGetProcAddress.restype = C.c_void_p
egl.eglGetProcAddress.argtypes = [C.c_char_p]


def proc(name, res, *args):
    p = egl.eglGetProcAddress(name.encode())
    if not p:
        sys.exit("no " + name)
    return C.CFUNCTYPE(res, *args)(p)


get_display = proc("eglGetPlatformDisplayEXT", C.c_void_p, C.c_int, C.c_void_p, C.c_void_p)
dpy = get_display(0x31DD, None, None)  # surfaceless platform
major, minor = C.c_int(), C.c_int()
egl.eglInitialize.argtypes = [C.c_void_p, C.POINTER(C.c_int), C.POINTER(C.c_int)]
if not egl.eglInitialize(dpy, C.byref(major), C.byref(minor)):
    sys.exit("eglInitialize failed")
egl.eglBindAPI(0x30A2)  # desktop GL
attribs = (C.c_int * 3)(0x3040, 0x0008, 0x3038)  # renderable: GL
cfg, n = C.c_void_p(), C.c_int()
egl.eglChooseConfig.argtypes = [C.c_void_p, C.c_void_p, C.POINTER(C.c_void_p), C.c_int, C.POINTER(C.c_int)]
egl.eglChooseConfig(dpy, attribs, C.byref(cfg), 1, C.byref(n))
egl.eglCreateContext.restype = C.c_void_p
egl.eglCreateContext.argtypes = [C.c_void_p, C.c_void_p, C.c_void_p, C.c_void_p]
ctx = egl.eglCreateContext(dpy, cfg, None, None)
egl.eglMakeCurrent.argtypes = [C.c_void_p, C.c_void_p, C.c_void_p, C.c_void_p]
if not ctx or not egl.eglMakeCurrent(dpy, None, None, ctx):
    sys.exit("no GL context")
gl.glGetString.restype = C.c_char_p
renderer = gl.glGetString(0x1F01).decode()
if "llvmpipe" not in renderer:
    sys.exit("not llvmpipe: " + renderer)

gen_fb = proc("glGenFramebuffers", None, C.c_int, C.POINTER(C.c_uint))
bind_fb = proc("glBindFramebuffer", None, C.c_uint, C.c_uint)
gen_rb = proc("glGenRenderbuffers", None, C.c_int, C.POINTER(C.c_uint))
bind_rb = proc("glBindRenderbuffer", None, C.c_uint, C.c_uint)
rb_storage = proc("glRenderbufferStorage", None, C.c_uint, C.c_uint, C.c_int, C.c_int)
fb_rb = proc("glFramebufferRenderbuffer", None, C.c_uint, C.c_uint, C.c_uint, C.c_uint)

