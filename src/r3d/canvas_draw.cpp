// canvas_draw_r3d: a render target's resolved frame copied into a box of a
// canvas, scaled bilinearly with 8-bit weights, through the canvas's
// transform (translation and scale), clip, composite mode and global alpha.
#include <algorithm>
#include <cmath>

#include "core/lang/builtin_args.h"
#include "core/parallel/chunk_pool.h"
#include "core/vm/vm.h"
#include "hal/thread_exit.h"
#include "r3d/r3d_builtins.h"
#include "r3d/readout.h"
#include "r3d/target.h"
#include "ui/canvas/canvas.h"
#include "ui/canvas/colors.h"

namespace ovex::userland::velth {

namespace {

// One output column's sample, worked out once and reused by every row: the mix of source columns
// c0 and c1, with f 256ths taken from c1. At the last source column c1 repeats c0, so neither
// index leaves the target.
struct Column {
    int32_t c0, c1;
    int32_t f;
};

// Rounded half away from zero and kept far inside 32 bits, so a wild box
// cannot overflow the arithmetic below.
int64_t round_box(double v) {
    // Only NaN differs from itself. It must go before the clamp, which would pass it on to a cast
    // with no defined result. A zero scale ends here too: the default width is then infinite,
    // infinity times zero is NaN, and the box becomes 0 wide.
    if (!(v == v)) return 0;
    v = std::clamp(v, -1e9, 1e9);
    return static_cast<int64_t>(std::round(v));
}

// How a pixel is written: direct stores it, masked stores at mask 255, skips at 0 and blends
// between, general weighs each pixel by clip coverage and alpha.
enum class WriteMode { direct, masked, general };

}  // namespace

// Places the box in canvas pixels, cuts it to the clip and maps each remaining pixel back to a
// source position. Bad arguments give nil with err set; a box with nothing to draw is no error and
// returns the canvas as usual.
Value call_canvas_draw_r3d(Vm&, std::vector<Value>& args, std::string& err) {
    const char* name = "canvas_draw_r3d";
    auto canvas = canvas_from_arg(args[0], err, name);
    if (!canvas) return make_nil();
    const uint32_t* src = nullptr;
    int32_t tw = 0, th = 0;
    // Not read again below, but held until the function returns, so that the target behind src can
    // stay alive during the copy.
    std::shared_ptr<R3dTarget> keep;
    if (args.size() < 2 || !r3d_frame_pixels(args[1], src, tw, th, keep)) {
        err = "canvas_draw_r3d(): the second argument is an r3d_target";
        return make_nil();
    }
    for (size_t i = 2; i < args.size(); ++i)
        if (!want_number_arg(args[i], err, name)) return make_nil();
    VelthCanvas& c = *canvas;
    const double x = args.size() > 2 ? args[2].to_real() : 0.0;
    const double y = args.size() > 3 ? args[3].to_real() : 0.0;
    // Dividing by the scale cancels the multiplication below, so the default box is as wide as the
    // canvas: 640 pixels at scale 2 give w = 320, then bw = 640.
    const double w = args.size() > 4 ? args[4].to_real() : c.width / std::fabs(c.scale_x);
    const double h = args.size() > 5 ? args[5].to_real() : c.height / std::fabs(c.scale_y);
    const PathPoint corner = c.transform_point(x, y);
    const int64_t bx = round_box(corner.x), by = round_box(corner.y);
    const int64_t bw = round_box(std::fabs(c.scale_x) * w),
                  bh = round_box(std::fabs(c.scale_y) * h);
    // Past this test bw and bh are at least 1, which the divisions in the sampling steps rely on.
    if (bw < 1 || bh < 1 || tw < 1 || th < 1) return args[0];
    int64_t lx = 0, ly = 0, hx = c.width, hy = c.height;
    if (c.clip_rect_on) {
        lx = std::max<int64_t>(lx, c.clip_x0);
        ly = std::max<int64_t>(ly, c.clip_y0);
        hx = std::min<int64_t>(hx, c.clip_x1);
        hy = std::min<int64_t>(hy, c.clip_y1);
    }
    // Only the loop range is cut. Sampling still counts from bx and by, so clipping hides part of
    // the picture without shifting or rescaling it.
    const int64_t x0 = std::max(bx, lx), y0 = std::max(by, ly);
    const int64_t x1 = std::min(bx + bw, hx), y1 = std::min(by + bh, hy);
    if (x0 >= x1 || y0 >= y1) return args[0];

    const uint8_t* mask = c.usable_mask();
    const bool over = c.composite == 0;
    // The clip rectangle plays no part here, since the box is already cut to it. A clip mask that
    // usable_mask() gives no pointer for takes the general path, where clip_coverage() answers per
    // pixel.
    const WriteMode mode = !over || c.global_alpha < 0.999 ? WriteMode::general
                           : mask                          ? WriteMode::masked
                           : c.clip_mask                   ? WriteMode::general
                                                           : WriteMode::direct;
    std::vector<Column> columns(static_cast<size_t>(x1 - x0));
    // The bounds start reversed so that the first column sets both; x0 < x1 makes sure there is
    // one.
    int32_t cmin = tw - 1, cmax = 0;
    for (int64_t i = x0; i < x1; ++i) {
        // Pixel centres are mapped onto pixel centres, hence the two halves. With tw = 4 and bw =
        // 8, column 3 of the box gives 3.5 * 4 / 8 - 0.5 = 1.25: c0 = 1, c1 = 2, f = 64.
        const double s = (static_cast<double>(i - bx) + 0.5) * tw / static_cast<double>(bw) - 0.5;
        const double fl = std::floor(s);
        const int32_t c0 = static_cast<int32_t>(std::clamp(fl, 0.0, static_cast<double>(tw - 1)));
        const int32_t c1 = std::min(c0 + 1, tw - 1);
        const int32_t f = static_cast<int32_t>(std::clamp((s - fl) * 256.0, 0.0, 256.0));
        columns[static_cast<size_t>(i - x0)] = {c0, c1, f};
        cmin = std::min(cmin, c0);
        cmax = std::max(cmax, c1);
    }
    c.mark_dirty(static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1),
                 static_cast<int32_t>(y1));
    const auto& lin = canvas_gamma().to_linear;
    const double alpha = c.global_alpha;
    const int32_t composite = c.composite;
    uint32_t* dst = c.pixels.data();
    const size_t stride = static_cast<size_t>(c.width);
    const uint64_t rows = static_cast<uint64_t>(y1 - y0), cols = static_cast<uint64_t>(x1 - x0);

    auto canvas_draw_r3d_rows = [&](uint64_t begin, uint64_t end, uint64_t) {
        struct RowBuffer {};
        // Each thread reuses its own buffer from call to call, so rows running in parallel share
        // no scratch memory and seldom allocate.
        std::vector<uint32_t>& row_buffer = hal::thread_owned<std::vector<uint32_t>, RowBuffer>();
        row_buffer.resize(static_cast<size_t>(cmax - cmin + 1));
        for (uint64_t k = begin; k < end; ++k) {
            const int64_t r = y0 + static_cast<int64_t>(k);
            const double t =
                (static_cast<double>(r - by) + 0.5) * th / static_cast<double>(bh) - 0.5;
            const double fl = std::floor(t);
            const int32_t r0 =
                static_cast<int32_t>(std::clamp(fl, 0.0, static_cast<double>(th - 1)));
            const int32_t r1 = std::min(r0 + 1, th - 1);
            const uint32_t v = std::min<uint32_t>(
                static_cast<uint32_t>(std::clamp((t - fl) * 256.0, 0.0, 256.0)), 255);
            const uint32_t* p0 = src + static_cast<size_t>(r0) * static_cast<size_t>(tw);
            const uint32_t* p1 = src + static_cast<size_t>(r1) * static_cast<size_t>(tw);
            // The two source rows are mixed once for each needed source column; the loop over
            // output pixels then mixes only sideways. Indexes into row_buffer are therefore offset
            // by cmin.
            for (int32_t s = cmin; s <= cmax; ++s) {
                const uint32_t a = p0[s], b = p1[s];
                // Red and blue are mixed in one multiplication. The weights add up to 256, so a
                // channel reaches at most 255 * 256 = 65280 and cannot carry into its neighbour.
                // Values 100 and 200 with v = 64 give (19200 + 12800) / 256 = 125.
                const uint32_t rb =
                    (((a & 0xFF00FFu) * (256 - v) + (b & 0xFF00FFu) * v) >> 8) & 0xFF00FFu;
                const uint32_t g = (((a & 0xFF00u) * (256 - v) + (b & 0xFF00u) * v) >> 8) & 0xFF00u;
                row_buffer[static_cast<size_t>(s - cmin)] = rb | g;
            }
            uint32_t* out = dst + static_cast<size_t>(r) * stride;
            for (uint64_t j = 0; j < cols; ++j) {
                const Column& col = columns[j];
                const uint32_t wgt = static_cast<uint32_t>(std::min(col.f, 255));
                const uint32_t a = row_buffer[static_cast<size_t>(col.c0 - cmin)];
                const uint32_t b = row_buffer[static_cast<size_t>(col.c1 - cmin)];
                const uint32_t rb =
                    (((a & 0xFF00FFu) * (256 - wgt) + (b & 0xFF00FFu) * wgt) >> 8) & 0xFF00FFu;
                const uint32_t g =
                    (((a & 0xFF00u) * (256 - wgt) + (b & 0xFF00u) * wgt) >> 8) & 0xFF00u;
                const uint32_t color = 0xFF000000u | rb | g;
                const size_t index = static_cast<size_t>(r) * stride + static_cast<size_t>(x0) + j;
                uint32_t& px = out[static_cast<size_t>(x0) + j];
                if (mode == WriteMode::direct) {
                    px = color;
                    continue;
                }
                if (mode == WriteMode::masked) {
                    const uint8_t mv = mask[index];
                    if (mv == 255) {
                        px = color;
                        continue;
                    }
                    // Mask values from 1 to 254 fall through to the weighted blend below.
                    if (mv == 0) continue;
                }
                const double m = c.clip_coverage(index) / 255.0 * alpha;
                if (m <= 0.001) continue;
                if (composite == 1 || composite == 2) {
                    // This weight is rounded while the plain blend below truncates: m = 0.5 gives
                    // 128 here and 127 there.
                    px = blend_argb_mode(
                        px, color, static_cast<int32_t>(std::clamp(m * 255 + 0.5, 0.0, 255.0)),
                        composite == 2);
                } else if (m >= 0.999) {
                    px = color;
                } else {
                    px = blend_argb(px, color, lin[color >> 16 & 0xFF], lin[color >> 8 & 0xFF],
                                    lin[color & 0xFF],
                                    static_cast<int32_t>(std::clamp(m * 255, 0.0, 255.0)));
                }
            }
        }
    };
    // The chunks capture this function's locals by reference, so they must all finish before it
    // returns. Each row writes only its own canvas pixels and needs no lock.
    velth_for_chunks(rows, 16, rows * cols, canvas_draw_r3d_rows);
    return args[0];
}

Value bi_canvas_draw_r3d(Vm& vm, std::vector<Value>& args, std::string& err) {
    return call_canvas_draw_r3d(vm, args, err);
}

}  // namespace ovex::userland::velth
