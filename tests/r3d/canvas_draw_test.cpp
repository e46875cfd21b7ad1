// canvas_draw_r3d: a frame copied into a box of a canvas through its
// transform, clip, global alpha and composite mode, against a python port
// of the column table, the row blend and the 8-bit blends.
#include <sstream>

#include "r3d_call.h"
#include "ui/canvas/canvas.h"

using namespace r3d_test;

namespace {

// Draws synthetic frames onto synthetic canvases through the script function canvas_draw_r3d and
// compares the pixels with a Python model given the same input. A DrawCase describes one draw:
// frame_pixel and canvas_pixel fill its two pictures, the script VM runs the call, and the same
// case is written out as one line of text. kPort answers those lines in a single run, one line of
// pixels per case, so results pair up by position. A second test covers the error messages and the
// canvas's dirty rectangle.
struct DrawCase {
    const char* what;
    int tw, th;               // frame
    int cw, chh;              // canvas
    double tx, ty, sx, sy;    // transform
    std::vector<double> box;  // x, y, w, h as given (may be shorter)
    double alpha;
    int composite;  // 0 source-over, 1 lighter
    bool clip;      // clip rectangle 3..cw-2 x 2..ch-1
};

// The top byte is 0x80 on every third index and 0 on the rest, so a draw that let the frame's
// alpha byte through would differ from the port, which puts 0xFF on top of its colour. Index 0
// gives 0x80246801, index 1 gives 0x005FC518.
uint32_t frame_pixel(int i) {
    return static_cast<uint32_t>((i * 0x3B5D17u + 0x246801u) & 0xFFFFFF) |
           (i % 3 == 0 ? 0x80000000u : 0);
}
// Canvas pixels must stay opaque, because the port's blend exits with an error on a destination
// whose top byte is not 255. The product overflows 32 bits on the large canvases (39100 pixels),
// so it has to be unsigned, where overflow wraps.
uint32_t canvas_pixel(int i) {
    return 0xFF000000u | static_cast<uint32_t>((i * 0x1F2E3Du + 0x0A0B0Cu) & 0xFFFFFF);
}

const char kPort[] = R"(
import math, sys
LIN = [int(math.floor((i / 255.0) ** 2.2 * 65535.0 + 0.5)) for i in range(256)]
SRGB = [0] * 65536
j = 1
thr = math.ceil((0.5 / 255.0) ** 2.2 * 65535.0)
for v in range(65536):
    while j <= 255 and not (v < thr):
        j += 1
        if j <= 255: thr = math.ceil(((j - 0.5) / 255.0) ** 2.2 * 65535.0)
    SRGB[v] = j - 1 if j <= 255 else 255
def enc(v): return SRGB[min(v, 65535)]
def ch(p, s): return (p >> s) & 255
def blend(pixel, color, cov):
    if cov >= 255: return color | 0xFF000000
    if cov <= 0: return pixel
    keep, take = 255 - cov, cov
    if (pixel >> 24) == 255:
        return 0xFF000000 | (enc((LIN[ch(pixel, 16)] * keep + LIN[ch(color, 16)] * take) // 255) << 16) | \
            (enc((LIN[ch(pixel, 8)] * keep + LIN[ch(color, 8)] * take) // 255) << 8) | \
            enc((LIN[ch(pixel, 0)] * keep + LIN[ch(color, 0)] * take) // 255)
    raise SystemExit("translucent canvas pixels are not in these cases")
def lighter(pixel, color, cov):
    if cov <= 0: return pixel
    cov = min(cov, 255)
    out = 0xFF000000
    for s in (16, 8, 0):
        a = LIN[ch(color, s)] * cov // 255
        b = LIN[ch(pixel, s)]
        out |= SRGB[min(a + b, 65535)] << s
    return out
def rnd(v): return int(math.floor(abs(v) + 0.5)) * (1 if v >= 0 else -1)
def clamp(v, lo, hi): return lo if v < lo else hi if v > hi else v
for line in sys.stdin:
    f = line.split()
    tw, th, cw, chh = int(f[0]), int(f[1]), int(f[2]), int(f[3])
    tx, ty, sx, sy = float(f[4]), float(f[5]), float(f[6]), float(f[7])
    alpha, comp, clip = float(f[8]), int(f[9]), int(f[10])
    nbox = int(f[11]); box = [float(v) for v in f[12:12 + nbox]]; k = 12 + nbox
    frame = [int(v) for v in f[k:k + tw * th]]; k += tw * th
    canvas = [int(v) for v in f[k:k + cw * chh]]
    x = box[0] if nbox > 0 else 0.0
    y = box[1] if nbox > 1 else 0.0
    w = box[2] if nbox > 2 else cw / abs(sx)
    h = box[3] if nbox > 3 else chh / abs(sy)
    X, Y = rnd(x * sx + tx), rnd(y * sy + ty)
    W, H = rnd(abs(sx) * w), rnd(abs(sy) * h)
    lx, ly, hx, hy = 0, 0, cw, chh
    if clip: lx, ly, hx, hy = 3, 2, cw - 2, chh - 1
    x0, y0, x1, y1 = max(X, lx), max(Y, ly), min(X + W, hx), min(Y + H, hy)
    if W >= 1 and H >= 1 and x0 < x1 and y0 < y1:
        cols = []
        for i in range(x0, x1):
            s = (i - X + 0.5) * tw / W - 0.5
            c0 = int(clamp(math.floor(s), 0, tw - 1)); c1 = min(c0 + 1, tw - 1)
            cols.append((c0, c1, int(clamp((s - math.floor(s)) * 256, 0, 256))))
        for r in range(y0, y1):
            t = (r - Y + 0.5) * th / H - 0.5
            r0 = int(clamp(math.floor(t), 0, th - 1)); r1 = min(r0 + 1, th - 1)
            v = min(int(clamp((t - math.floor(t)) * 256, 0, 256)), 255)
            buf = []
            for c in range(tw):
                p0, p1 = frame[r0 * tw + c], frame[r1 * tw + c]
                buf.append([(ch(p0, s) * (256 - v) + ch(p1, s) * v) >> 8 for s in (16, 8, 0)])
            for j, (c0, c1, fw) in enumerate(cols):
                wgt = min(fw, 255)
                rgb = [(buf[c0][q] * (256 - wgt) + buf[c1][q] * wgt) >> 8 for q in range(3)]
                color = 0xFF000000 | rgb[0] << 16 | rgb[1] << 8 | rgb[2]
                i = r * cw + x0 + j
                direct = comp == 0 and alpha >= 0.999
                if direct: canvas[i] = color; continue
                m = 255 / 255.0 * alpha
                if m <= 0.001: continue
                if comp != 0: canvas[i] = lighter(canvas[i], color, int(clamp(m * 255 + 0.5, 0, 255)))
                elif m >= 0.999: canvas[i] = color
                else: canvas[i] = blend(canvas[i], color, int(clamp(m * 255, 0, 255)))
    print(" ".join(str(p) for p in canvas))
)";

TEST(R3dCanvasDraw, FramesOnTransformedCanvasesMatchThePort) {
    REQUIRE_PYTHON_NUMPY();
    // An empty box means the canvas size divided by the scale, which comes back to the full
    // canvas. A negative scale moves the origin, but the size uses its absolute value: the
    // mirrored case starts at 3 * -1.5 + 20 = 15.5, rounded to 16, and is 14 wide before the
    // canvas edge at 24 cuts it. Width 0 and a box wholly outside must leave the canvas as it was.
    const std::vector<DrawCase> cases = {
        {"2x2 filling the canvas", 2, 2, 9, 7, 0, 0, 1, 1, {}, 1, 0, false},
        {"7x5 into a box", 7, 5, 20, 16, 0, 0, 1, 1, {2, 3, 13, 9}, 1, 0, false},
        {"translated", 7, 5, 20, 16, 4.5, -2.5, 1, 1, {1, 1, 11, 12}, 1, 0, false},
        {"scaled", 2, 2, 24, 18, 1, 2, 2.5, 1.5, {0.5, 1, 7, 9}, 1, 0, false},
        {"mirrored scale", 7, 5, 24, 18, 20, 2, -1.5, 1, {3, 1, 9, 10}, 1, 0, false},
        {"partly outside", 7, 5, 16, 12, 0, 0, 1, 1, {-5, 7, 19, 11}, 1, 0, false},
        {"clipped", 7, 5, 16, 12, 0, 0, 1, 1, {-1, -1, 18, 14}, 1, 0, true},
        {"global alpha 0.5", 7, 5, 16, 12, 0, 0, 1, 1, {1, 2, 12, 8}, 0.5, 0, false},
        {"lighter", 2, 2, 16, 12, 0, 0, 1, 1, {1, 2, 12, 8}, 1, 1, false},
        {"lighter at alpha 0.3", 7, 5, 16, 12, 0, 0, 1, 1, {0, 0, 16, 12}, 0.3, 1, false},
        {"1x1 frame", 1, 1, 6, 5, 0, 0, 1, 1, {1, 1, 3, 3}, 1, 0, false},
        {"width 0", 7, 5, 6, 5, 0, 0, 1, 1, {1, 1, 0, 3}, 1, 0, false},
        {"wholly outside", 7, 5, 6, 5, 0, 0, 1, 1, {10, 1, 4, 3}, 1, 0, false},
        // Large enough for the chunk pool.
        {"7x5 onto a large canvas", 7, 5, 230, 170, 3, 2, 1, 1, {-4, 1, 220, 168}, 1, 0, false},
        {"7x5 at alpha 0.5 onto a large canvas", 7, 5, 230, 170, 0, 0, 1, 1, {}, 0.5, 0, true},
    };
    // got and input grow together, so entry k of got, line k of input and line k of the port's
    // answer belong to the same case.
    velth_test::ScriptVm s;
    std::string input;
    std::vector<std::vector<uint32_t>> got;
    for (const DrawCase& c : cases) {
        auto t = make_r3d_target();
        t->width = c.tw;
        t->height = c.th;
        t->color.fill(static_cast<size_t>(c.tw * c.th), 0);
        t->depth.fill(static_cast<size_t>(c.tw * c.th), 0);
        for (int i = 0; i < c.tw * c.th; ++i) t->color[static_cast<size_t>(i)] = frame_pixel(i);
        std::vector<uint32_t> px(static_cast<size_t>(c.cw * c.chh));
        for (size_t i = 0; i < px.size(); ++i) px[i] = canvas_pixel(static_cast<int>(i));
        Value canvas = make_canvas_value(c.cw, c.chh, px);
        std::string err;
        // cv reaches the state behind the canvas handle: settings written to it here apply to the
        // draw below, and the result is read from its pixels.
        auto cv = canvas_from_arg(canvas, err, "test");
        cv->translate_x = c.tx;
        cv->translate_y = c.ty;
        cv->scale_x = c.sx;
        cv->scale_y = c.sy;
        cv->global_alpha = c.alpha;
        cv->composite = c.composite;
        if (c.clip) {
            cv->clip_rect_on = true;
            // Half-open bounds: cw - 2 and chh - 1 are the first column and row left out. The port
            // gets just a flag and repeats these four numbers, so a change here needs the same
            // change there.
            cv->clip_x0 = 3, cv->clip_y0 = 2, cv->clip_x1 = c.cw - 2, cv->clip_y1 = c.chh - 1;
        }
        std::vector<Value> args{canvas, make_r3d_target_value(t)};
        // Values missing from the box are left off the call instead of being passed as zero, which
        // exercises the function's own defaults.
        for (double b : c.box) args.push_back(make_real(b));
        Value back = call(s, "canvas_draw_r3d", args, err);
        EXPECT_EQ(err, "") << c.what;
        EXPECT_TRUE(back.equals(canvas)) << c.what;
        got.push_back(cv->pixels);

        std::ostringstream line;
        // 17 significant digits carry a double through text unchanged, so the port computes from
        // the same numbers.
        line.precision(17);
        // This order is the one the port indexes after splitting the line. The box length precedes
        // the box because the frame and canvas values begin right after it.
        line << c.tw << ' ' << c.th << ' ' << c.cw << ' ' << c.chh << ' ' << c.tx << ' ' << c.ty
             << ' ' << c.sx << ' ' << c.sy << ' ' << c.alpha << ' ' << c.composite << ' '
             << (c.clip ? 1 : 0) << ' ' << c.box.size();
        for (double b : c.box) line << ' ' << b;
        for (int i = 0; i < c.tw * c.th; ++i) line << ' ' << frame_pixel(i);
        for (uint32_t p : px) line << ' ' << p;
        input += line.str() + "\n";
    }
    auto out = python(kPort, input);
    ASSERT_TRUE(out) << "the python port failed";
    std::istringstream lines(*out);
    for (size_t k = 0; k < cases.size(); ++k) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line)) << cases[k].what;
        std::istringstream words(line);
        std::vector<uint32_t> want;
        for (uint64_t v; words >> v;) want.push_back(static_cast<uint32_t>(v));
        ASSERT_EQ(got[k].size(), want.size()) << cases[k].what;
        // bad++ runs after a mismatch and not otherwise, so at most three differing pixels are
        // reported per case.
        size_t bad = 0;
        for (size_t i = 0; i < want.size(); ++i)
            if (got[k][i] != want[i] && bad++ < 3)
                ADD_FAILURE() << cases[k].what << ": pixel " << i << " is " << std::hex << got[k][i]
                              << ", want " << want[i] << std::dec;
    }
}

TEST(R3dCanvasDraw, ArgumentMessagesAndTheDirtyBox) {
    velth_test::ScriptVm s;
    eval(s, "let c = canvas_create(8, 8)\nlet t = r3d_target(2, 2)\n1");
    // The cases share c and t, and the checks after them rest on the last two: a zero-width box,
    // then a 3 by 4 box at (1, 2).
    const Case cases[] = {
        {"canvas_draw_r3d(t, t)",
         "error: canvas_draw_r3d() expects a canvas handle as first argument"},
        {"canvas_draw_r3d(c, 5)", "error: canvas_draw_r3d(): the second argument is an r3d_target"},
        {"canvas_draw_r3d(c, c)", "error: canvas_draw_r3d(): the second argument is an r3d_target"},
        // The target is judged before the numbers.
        {"canvas_draw_r3d(c, nil, \"x\")",
         "error: canvas_draw_r3d(): the second argument is an r3d_target"},
        {"canvas_draw_r3d(c, t, 1, \"2\")",
         "error: canvas_draw_r3d() wants a number, got a string"},
        {"canvas_draw_r3d(c, t, 1, 2, 0, 5) == c", "true"},
        {"canvas_draw_r3d(c, t, 1, 2, 3, 4) == c", "true"},
    };
    std::string err;
    auto cv = canvas_from_arg(*s.vm->get_global("c"), err, "test");
    // Cleared first, so that a set flag afterwards can be put down to these draws.
    cv->dirty = false;
    expect_cases(s, cases);
    EXPECT_TRUE(cv->dirty);
    // The rectangle is half-open: x runs from 1 to 1 + 3 = 4, y from 2 to 2 + 4 = 6. The
    // zero-width box was 5 rows high, so had it counted, dirty_y1 would be 7.
    EXPECT_EQ(cv->dirty_x0, 1);
    EXPECT_EQ(cv->dirty_y0, 2);
    EXPECT_EQ(cv->dirty_x1, 4);
    EXPECT_EQ(cv->dirty_y1, 6);
    // A drawn frame is opaque whatever its alpha byte.
    EXPECT_EQ(cv->pixels[2 * 8 + 1] >> 24, 0xFFu);
}

}  // namespace
