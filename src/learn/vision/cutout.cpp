/*
 * Separates a picture's subject from its background. bi_image_cutout reads the script's arguments
 * and hands them to image_cutout, which averages the picture down to a working grid of Lab colours
 * and marks cells that are known background or subject. It then alternates between fitting two
 * colour mixtures and cutting a graph of neighbouring cells, tidies the mask and scales it back up
 * as alpha. The hint masks arrive at full size, and the source spans tie them to grid cells.
 * Failures travel as text, which the builtin puts in err before returning nil.
 */
#include "learn/vision/cutout.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "learn/vision/colour_mixture.h"
#include "learn/vision/cut_graph.h"
#include "learn/vision/cutout_mask.h"
#include "learn/vision/option_range.h"
#include "learn/vision/picture_routines.h"
#include "learn/vision/vision_args.h"
#include "ui/canvas/canvas.h"

namespace ovex::userland::velth {

namespace {

float lab_dist2(const Lab& p, const Lab& q) {
    float dl = p.L - q.L, da = p.a - q.a, db = p.b - q.b;
    return dl * dl + da * da + db * db;
}

// One working pixel's box of source pixels, [lo, hi) on one axis.
struct Span {
    int32_t lo = 0, hi = 0;
};

// Neighbouring spans share their bound, so shrinking leaves no gap: 10 pixels into 4 cells give
// [0,2), [2,5), [5,7) and [7,10). The lower limit of lo + 1 keeps a span from being empty when
// work exceeds full.
std::vector<Span> source_spans(int32_t full, int32_t work) {
    std::vector<Span> out(static_cast<size_t>(work));
    for (int32_t c = 0; c < work; ++c) {
        int32_t lo = int32_t(std::trunc(double(full) * c / work));
        int32_t hi = int32_t(std::trunc(double(full) * (c + 1) / work));
        out[size_t(c)] = {lo, std::min(full, std::max(lo + 1, hi))};
    }
    return out;
}

// A mask option: absent or nil gives null; bytes of one a pixel give them;
// anything else fails.
bool mask_option(const MapObj* opts, const char* key, size_t pixels, const std::vector<uint8_t>*& out) {
    // out borrows the bytes held by the script value and copies nothing, so the options map must
    // outlive its use.
    out = nullptr;
    if (!opts) return true;
    const Value* v = opts->find(key);
    if (!v || v->is_nil()) return true;
    const BytesObj* b = v->bytes_obj();
    if (!b || b->data.size() != pixels) return false;
    out = &b->data;
    return true;
}

}  // namespace

// px holds W x H packed pixels with alpha in the top byte, then red, green and blue. An empty
// string means success; on failure the reason is returned and result is left untouched.
std::string image_cutout(const uint32_t* px, int32_t W, int32_t H, const CutoutOptions& options,
                         CutoutResult& result) {
    const int32_t max_side = options.max_side, iterations = options.iterations;
    const double smoothness = options.smoothness, margin = options.margin;
    const bool keep_all = options.keep_all;
    const size_t full_n = size_t(W) * size_t(H);

    // Working copy.
    const double s = std::max(1.0, double(std::max(W, H)) / max_side);
    // A 2048 x 1024 picture with max_side 512 has s = 4 and a 512 x 256 grid. A picture that
    // already fits has s = 1 and is not enlarged.
    const int32_t ws = int32_t(std::max<long>(8, std::lround(W / s)));
    const int32_t hs = int32_t(std::max<long>(8, std::lround(H / s)));
    const size_t n = size_t(ws) * size_t(hs);
    const std::vector<Span> cols = source_spans(W, ws), rows = source_spans(H, hs);
    std::vector<Lab> colour(n);
    for (int32_t r = 0; r < hs; ++r)
        for (int32_t c = 0; c < ws; ++c) {
            const Span cx = cols[size_t(c)], ry = rows[size_t(r)];
            double sr = 0, sg = 0, sb = 0;
            for (int32_t y = ry.lo; y < ry.hi; ++y)
                for (int32_t x = cx.lo; x < cx.hi; ++x) {
                    const uint32_t p = px[size_t(y) * size_t(W) + size_t(x)];
                    sr += double((p >> 16) & 255), sg += double((p >> 8) & 255), sb += double(p & 255);
                }
            const double count = double(cx.hi - cx.lo) * double(ry.hi - ry.lo);
            colour[size_t(r) * size_t(ws) + size_t(c)] =
                    srgb_to_lab(uint32_t(std::trunc(sr / count + 0.5)), uint32_t(std::trunc(sg / count + 0.5)),
                                uint32_t(std::trunc(sb / count + 0.5)));
        }
    // Counts the non-zero mask bytes under one grid cell and reports the cell's pixel total
    // through box, so that the two hints can apply different thresholds.
    auto box_count = [&](const std::vector<uint8_t>& m, size_t i, size_t& box) {
        const Span cx = cols[i % size_t(ws)], ry = rows[i / size_t(ws)];
        size_t set = 0;
        for (int32_t y = ry.lo; y < ry.hi; ++y)
            for (int32_t x = cx.lo; x < cx.hi; ++x) set += m[size_t(y) * size_t(W) + size_t(x)] != 0;
        box = size_t(cx.hi - cx.lo) * size_t(ry.hi - ry.lo);
        return set;
    };

    // Seeds: the border band, then the hints.
    std::vector<uint8_t> bg(n, 0), fg(n, 0);
    std::vector<Lab> border;
    // On a 512 x 256 grid a margin of 0.025 gives 6 cells. The minimum of 1 means border is never
    // empty, so the clusters taken from it exist.
    const int32_t band = int32_t(std::max<long>(1, std::lround(margin * std::min(ws, hs))));
    for (int32_t r = 0; r < hs; ++r)
        for (int32_t c = 0; c < ws; ++c)
            if (c < band || r < band || c >= ws - band || r >= hs - band) {
                const size_t i = size_t(r) * size_t(ws) + size_t(c);
                bg[i] = 1;
                border.push_back(colour[i]);
            }
    if (options.has_background) {
        const Lab known = srgb_to_lab(options.background[0], options.background[1], options.background[2]);
        // Floods inwards from the band through cells within 8 Lab units of the given colour (64
        // squared). A patch of that colour enclosed by the subject is not reached and stays
        // undecided.
        std::vector<uint32_t> stack;
        for (size_t i = 0; i < n; ++i)
            if (bg[i]) stack.push_back(uint32_t(i));
        auto reach = [&](size_t j) {
            if (!bg[j] && lab_dist2(colour[j], known) < 64.0f) {
                // Marked when pushed, not when popped, so a cell enters the stack at most once.
                bg[j] = 1;
                stack.push_back(uint32_t(j));
            }
        };
        while (!stack.empty()) {
            const size_t i = stack.back();
            stack.pop_back();
            const size_t c = i % size_t(ws), r = i / size_t(ws);
            // The column tests stop the flood from wrapping to the neighbouring row, since i - 1
            // and i + 1 are plain array steps.
            if (c > 0) reach(i - 1);
            if (c + 1 < size_t(ws)) reach(i + 1);
            if (r > 0) reach(i - size_t(ws));
            if (r + 1 < size_t(hs)) reach(i + size_t(ws));
        }
    }
    if (options.background_mask)
        for (size_t i = 0; i < n; ++i) {
            size_t box = 0;
            // Background needs a strict majority: 3 set pixels in a box of 4, not 2.
            if (2 * box_count(*options.background_mask, i, box) > box) bg[i] = 1;
        }
    bool any_subject = false;
    if (options.foreground_mask)
        for (size_t i = 0; i < n; ++i) {
            size_t box = 0;
            // One set pixel is enough for the subject, so thin strokes survive the shrinking.
            // Running after the background steps lets this hint win, even in the border band, and
            // leaves no cell in both sets.
            if (box_count(*options.foreground_mask, i, box) > 0) fg[i] = 1, bg[i] = 0, any_subject = true;
        }

    // Does anything differ from the border's colours?
    const std::vector<ColourCluster> clusters = cluster_colours(border, 5);
    size_t standing = 0;
    for (size_t i = 0; i < n; ++i) {
        if (bg[i]) continue;
        // Distance is measured in spreads of the closest-fitting border cluster. The floor of 2.5
        // makes a perfectly flat border demand a distance of 7.5 before a cell counts as standing
        // out.
        float lowest = std::numeric_limits<float>::max();
        for (const ColourCluster& k : clusters)
            lowest = std::min(lowest, std::sqrt(lab_dist2(colour[i], k.centre)) / std::max(k.spread, 2.5f));
        if (lowest >= 3.0f) ++standing;
    }
    // Fewer than one cell in 1000 ends the work: on a 512 x 256 grid, 131 or less. A subject hint
    // skips this test, as the user has already said where to look.
    if (standing * 1000 < n && !any_subject) {
        return "nothing stands out from the background (a plainer background, or the subject "
               "filling more of the picture, helps)";
    }
    std::vector<uint8_t> mask(n);
    for (size_t i = 0; i < n; ++i) mask[i] = bg[i] ? 0 : 1;

    // Neighbour weights: right, below, below-right, below-left.
    static const int32_t kStep[4][2] = {{1, 0}, {0, 1}, {1, 1}, {-1, 1}};
    // The steps only go right or down, so a pair of neighbours is counted once, and r2 needs no
    // test against 0.
    double total = 0;
    size_t pairs = 0;
    for (int32_t r = 0; r < hs; ++r)
        for (int32_t c = 0; c < ws; ++c)
            for (const auto& st : kStep) {
                const int32_t c2 = c + st[0], r2 = r + st[1];
                if (c2 < 0 || c2 >= ws || r2 >= hs) continue;
                total += double(lab_dist2(colour[size_t(r) * size_t(ws) + size_t(c)],
                                          colour[size_t(r2) * size_t(ws) + size_t(c2)]));
                ++pairs;
            }
    // Scales contrast to this picture: a pair with the mean squared difference gets exp(-0.5) =
    // 0.607, which at smoothness 50 is a weight of 30.3, or 21.4 on a diagonal. A picture of one
    // colour gets beta 0 and full weights.
    const double beta = pairs > 0 && total > 0 ? 1.0 / (2.0 * total / double(pairs)) : 0.0;
    // Four slots a cell, in kStep order. Slots that would leave the grid stay 0 and add no edge.
    // The weights depend on colour alone, so one computation serves all the rounds.
    std::vector<float> weight(4 * n, 0.0f);
    for (int32_t r = 0; r < hs; ++r)
        for (int32_t c = 0; c < ws; ++c)
            for (int k = 0; k < 4; ++k) {
                const int32_t c2 = c + kStep[k][0], r2 = r + kStep[k][1];
                if (c2 < 0 || c2 >= ws || r2 >= hs) continue;
                const size_t i = size_t(r) * size_t(ws) + size_t(c);
                const double d2 = double(lab_dist2(colour[i], colour[size_t(r2) * size_t(ws) + size_t(c2)]));
                const double e = std::exp(-beta * d2);
                weight[4 * i + size_t(k)] =
                        float(k < 2 ? smoothness * e : e * (smoothness / std::numbers::sqrt2));
            }

    // Alternate mixture fits and cuts.
    std::vector<Lab> subject_colours, background_colours;
    ColourMixture subject_mix, background_mix;
    for (int32_t it = 0; it < iterations; ++it) {
        subject_colours.clear();
        background_colours.clear();
        for (size_t i = 0; i < n; ++i) (mask[i] ? subject_colours : background_colours).push_back(colour[i]);
        // Too few colours on either side to fit a mixture: the mask of the previous round, or the
        // initial one, is kept.
        if (subject_colours.size() < 16 || background_colours.size() < 16) break;
        fit_colour_mixture(subject_mix, subject_colours, 5);
        fit_colour_mixture(background_mix, background_colours, 5);
        // Built anew each round, because max_flow uses up the capacities and the terminals change
        // with the mixtures.
        CutGraph graph(int32_t(n), int64_t(4 * n));
        for (size_t i = 0; i < n; ++i) {
            // Positive ties a cell to the source, which stands for the subject: costs of 12 as
            // background and 5 as subject give +7. A cell's eight edges sum to about 341 at
            // smoothness 50, so 1e9 fixes the seeds against their neighbours.
            double t = bg[i]   ? -1e9
                       : fg[i] ? 1e9
                               : mixture_cost(background_mix, colour[i]) - mixture_cost(subject_mix, colour[i]);
            graph.set_terminal(int32_t(i), t);
        }
        for (int32_t r = 0; r < hs; ++r)
            for (int32_t c = 0; c < ws; ++c) {
                const size_t i = size_t(r) * size_t(ws) + size_t(c);
                for (int k = 0; k < 4; ++k) {
                    const float w = weight[4 * i + size_t(k)];
                    if (w > 0)
                        graph.add_edge(int32_t(i), int32_t((r + kStep[k][1]) * ws + c + kStep[k][0]), double(w));
                }
            }
        graph.max_flow();
        size_t changed = 0;
        for (size_t i = 0; i < n; ++i) {
            const uint8_t v = bg[i] ? 0 : fg[i] ? 1 : graph.source_side(int32_t(i)) ? 1 : 0;
            changed += v != mask[i];
            mask[i] = v;
        }
        // Settled once fewer than one cell in 2000 changed, which is 65 or less on a 512 x 256
        // grid.
        if (changed * 2000 < n) break;
    }

    // The radius follows the grid: 1 for a shorter side of 256, 8 for 2048, and never 0.
    const int32_t radius = std::max(1, std::min(ws, hs) / 256);
    morph_mask(mask, ws, hs, radius, false);
    morph_mask(mask, ws, hs, radius, true);
    keep_components(ws, hs, keep_all, mask);
    fill_mask_holes(mask, ws, hs);
    // The steps above may have emptied the mask, and the scaling below would then yield a fully
    // transparent picture.
    if (std::find(mask.begin(), mask.end(), uint8_t(1)) == mask.end()) {
        return "no subject found inside the border (a plainer background helps)";
    }

    // Back to full size with an edge about one full-size pixel wide.
    struct Tap {
        int32_t i0, i1;
        double f;
    };
    auto taps = [&](int32_t full, int32_t work) {
        std::vector<Tap> out(static_cast<size_t>(full));
        for (int32_t x = 0; x < full; ++x) {
            // Maps pixel centres to cell centres: at s = 4, x = 5 gives u = 0.875, so i0 = 0, i1 =
            // 1 and f = 0.875. The clamp repeats the outermost cell at the picture's edge.
            const double u = std::clamp((x + 0.5) / s - 0.5, 0.0, double(work - 1));
            const int32_t i0 = int32_t(u);
            out[size_t(x)] = {i0, std::min(i0 + 1, work - 1), u - i0};
        }
        return out;
    };
    const std::vector<Tap> tx = taps(W, ws), ty = taps(H, hs);
    // Interpolation spreads a straight mask edge over s pixels; stretching around 0.5 by the same
    // factor narrows it again. At s = 4, m = 0.375 becomes 0 and 0.625 becomes 1.
    const double steep = std::max(s, 2.0);
    std::vector<uint8_t> alpha(full_n);
    std::vector<uint32_t> out(full_n);
    size_t covered = 0;
    int32_t bx0 = W, by0 = H, bx1 = -1, by1 = -1;
    for (int32_t y = 0; y < H; ++y) {
        const Tap v = ty[size_t(y)];
        const uint8_t* m0 = &mask[size_t(v.i0) * size_t(ws)];
        const uint8_t* m1 = &mask[size_t(v.i1) * size_t(ws)];
        for (int32_t x = 0; x < W; ++x) {
            const Tap u = tx[size_t(x)];
            const double m = (1 - v.f) * ((1 - u.f) * m0[u.i0] + u.f * m0[u.i1]) +
                             v.f * ((1 - u.f) * m1[u.i0] + u.f * m1[u.i1]);
            const double a = std::clamp(0.5 + (m - 0.5) * steep, 0.0, 1.0);
            const uint32_t mv = uint32_t(std::lround(a * 255));
            const size_t i = size_t(y) * size_t(W) + size_t(x);
            alpha[i] = uint8_t(mv);
            const uint32_t p = px[i];
            // The colour bits are kept and the alphas multiplied, so pixels that were already
            // transparent stay so: 128 with mv 128 gives 64.
            out[i] = (p & 0x00FFFFFFu) | (((p >> 24) * mv / 255) << 24);
            if (mv >= 128) {
                ++covered;
                bx0 = std::min(bx0, x), bx1 = std::max(bx1, x);
                by0 = std::min(by0, y), by1 = std::max(by1, y);
            }
        }
    }
    if (covered == 0) {
        return "the subject vanished at full size";
    }

    // A coarse grid of samples is enough for a mean colour; a height of 1000 is read every 15
    // rows.
    const int32_t step_y = std::max(1, H / 64), step_x = std::max(1, W / 64);
    double sum[3] = {0, 0, 0};
    size_t seen = 0;
    for (int32_t y = 0; y < H; y += step_y)
        for (int32_t x = 0; x < W; x += step_x) {
            const size_t i = size_t(y) * size_t(W) + size_t(x);
            if (alpha[i] >= 128) continue;
            sum[0] += double((px[i] >> 16) & 255), sum[1] += double((px[i] >> 8) & 255), sum[2] += double(px[i] & 255);
            ++seen;
        }
    result.background.clear();
    // If no sample fell on the background, the list stays empty rather than reporting black.
    if (seen > 0)
        for (double v : sum) result.background.push_back(int64_t(std::lround(v / double(seen))));
    result.pixels = std::move(out);
    result.alpha = std::move(alpha);
    result.covered = covered;
    result.x0 = bx0, result.y0 = by0, result.x1 = bx1, result.y1 = by1;
    return {};

}

// On failure err is set and nil returned. The source pixels are only read; the cut-out goes into a
// new canvas.
Value bi_image_cutout(Vm&, std::vector<Value>& args, std::string& err) {
    int32_t W = 0, H = 0;
    std::vector<uint32_t>* src = nullptr;
    if (!canvas_pixels_arg(args[0], W, H, src, err, "image_cutout")) return make_nil();
    if (W < 8 || H < 8) {
        err = "image_cutout(): the picture is smaller than 8x8";
        return make_nil();
    }
    const MapObj* opts = map_arg_at(args, 1);
    CutoutOptions options;
    options.max_side = int32_t(option_in_range(opts, "max_side", 512, 64.0, 2048.0));
    options.iterations = int32_t(option_in_range(opts, "iterations", 5, 1.0, 20.0));
    options.smoothness = option_in_range(opts, "smoothness", 50, 0.0, 1000.0);
    options.margin = option_in_range(opts, "margin", 0.025, 0.002, 0.3);
    // A value that is not a string is ignored and leaves the default of the largest part, while an
    // unknown word is an error.
    if (const Value* k = opts ? opts->find("keep") : nullptr; k && k->tag == ValueTag::String) {
        const std::string& word = k->as_string();
        if (word == "all") {
            options.keep_all = true;
        } else if (word != "largest") {
            err = "image_cutout(): keep is \"largest\" or \"all\", not \"" + word + "\"";
            return make_nil();
        }
    }
    const size_t full_n = size_t(W) * size_t(H);
    if (!mask_option(opts, "background_mask", full_n, options.background_mask)) {
        err = "image_cutout(): background_mask wants bytes, one a pixel of the picture";
        return make_nil();
    }
    if (!mask_option(opts, "foreground_mask", full_n, options.foreground_mask)) {
        err = "image_cutout(): foreground_mask wants bytes, one a pixel of the picture";
        return make_nil();
    }

    if (const Value* v = opts ? opts->find("background") : nullptr; v && v->tag == ValueTag::List) {
        const std::vector<Value>& rgb = v->as_list();
        // Entries past the third are ignored, and a list shorter than three counts as no hint.
        // Values are clamped, so 300 becomes 255.
        if (rgb.size() >= 3) {
            options.has_background = true;
            for (int j = 0; j < 3; ++j)
                options.background[j] = uint32_t(std::clamp<int64_t>(rgb[size_t(j)].to_int(), 0, 255));
        }
    }
    CutoutResult found;
    if (std::string why = image_cutout(src->data(), W, H, options, found); !why.empty()) {
        err = "image_cutout(): " + why;
        return make_nil();
    }
    std::vector<Value> background;
    for (int64_t v : found.background) background.push_back(make_int(v));
    auto bbox = new_map();
    bbox->set("x", make_int(found.x0));
    bbox->set("y", make_int(found.y0));
    // The bounds are inclusive, hence the + 1: x0 = 10 and x1 = 19 give a width of 10.
    bbox->set("w", make_int(found.x1 - found.x0 + 1));
    bbox->set("h", make_int(found.y1 - found.y0 + 1));
    auto m = new_map();
    m->set("canvas", make_canvas_value(W, H, std::move(found.pixels)));
    // This is the cut-out's own alpha from 0 to 255, before it is multiplied with the picture's
    // alpha, unlike the canvas.
    m->set("mask", make_bytes(std::move(found.alpha)));
    m->set("w", make_int(W));
    m->set("h", make_int(H));
    m->set("bbox", make_map_value(std::move(bbox)));
    m->set("coverage", make_real(double(found.covered) / double(full_n)));
    // Repeats the limit of 3 spreads that image_cutout tests against, so the two numbers must
    // change together.
    m->set("threshold", make_real(3.0));
    m->set("background", make_list(std::move(background)));
    return make_map_value(std::move(m));
}

}  // namespace ovex::userland::velth
