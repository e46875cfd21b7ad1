// The line and point rasteriser: items in a stable far-to-near order,
// drawn anti-aliased in bands of 16 rows, depth-tested without writing
// depth, blended "over" or added, and recorded for picking.
#include <algorithm>
#include <cmath>
#include <utility>

#include "core/parallel/chunk_pool.h"
#include "r3d/items/items.h"
#include "r3d/raster/srgb.h"

namespace ovex::userland::velth {

namespace {

using KeyIndex = std::pair<double, uint32_t>;

// Ties on the key fall back to the index, so two different entries never compare equal. std::sort
// is not stable, yet the result stays the same however many runs item_order splits the work into.
inline bool key_less(const KeyIndex& a, const KeyIndex& b) {
    return a.first < b.first || (a.first == b.first && a.second < b.second);
}

// Screen coordinates as pixel indices; far values are held well inside the
// int range so that huge strokes only clip.
inline int64_t pix(double v) {
    // The negated test also catches NaN, which would otherwise reach the cast, where its
    // conversion to an integer is undefined.
    if (!(v > -1e9)) return -1000000000;
    if (v > 1e9) return 1000000000;
    return static_cast<int64_t>(v);
}

// Total order of row values: NaN after every number.
inline int value_order(float a, float b) {
    // A float differs from itself only when it is NaN. With plain < a NaN would seem equal to
    // every number, and the strict ordering that std::sort relies on would be lost.
    const bool an = a != a, bn = b != b;
    if (an || bn) return an == bn ? 0 : (an ? 1 : -1);
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Scratch memory of one worker, reused from band to band and indexed from the band's first row.
// cov and dep describe the line being drawn, acc sums colour for "add" and count tallies blends.
// cov must be zero everywhere before a line pass starts; line() keeps that true by clearing the
// pixels listed in touched.
struct Lane {
    std::vector<float> cov, dep, acc;
    std::vector<uint32_t> touched;
    int64_t count = 0;
};

// One Raster serves all the workers of a draw. A band is handled by one worker, and the methods
// write target pixels only in rows top..last of that band, so no locks are needed.
struct Raster {
    R3dTarget& t;
    const ItemList& items;
    const PieceList& pieces;
    const LOpts& opts;
    bool hdr;
    // The items' colours in linear light, three a item; HDR targets only.
    std::vector<float> linear;

    // Blends item idx's colour with weight o into pixel i (band pixel bp
    // for the "add" accumulator).
    inline void blend(Lane& L, uint32_t idx, size_t i, size_t bp, double o) {
        const LItem& it = items[idx];
        const double c[3] = {it.r, it.g, it.b};
        const float* lin = hdr ? &linear[3 * static_cast<size_t>(idx)] : nullptr;
        // Added light goes to the band accumulator and reaches the target in finish_add. The sums
        // are in linear light for HDR and in 0..255 steps otherwise, so both places must agree on
        // hdr.
        if (opts.blend_add) {
            float* a = &L.acc[bp * 3];
            if (hdr) {
                for (int k = 0; k < 3; ++k) a[k] += static_cast<float>(lin[k] * o);
            } else {
                for (int k = 0; k < 3; ++k) a[k] += static_cast<float>(c[k] * 255.0 * o);
            }
            return;
        }
        if (hdr) {
            float* h = &t.hdr_color[i * 3];
            for (int k = 0; k < 3; ++k) h[k] = static_cast<float>(h[k] * (1 - o) + lin[k] * o);
            return;
        }
        const uint32_t old = t.color[i];
        uint32_t out = 0;
        for (int k = 0; k < 3; ++k) {
            const double oc = static_cast<double>(old >> (16 - 8 * k) & 0xFF);
            // Rounds to the nearest step. An old channel of 100 under a full-strength colour with
            // o = 0.25 gives 75 + 63.75 + 0.5 = 139.25, stored as 139.
            const double v = std::floor(oc * (1 - o) + c[k] * 255.0 * o + 0.5);
            out |= static_cast<uint32_t>(std::clamp(v, 0.0, 255.0)) << (16 - 8 * k);
        }
        t.color[i] = out;
    }

    // Depth holds inverse distance, so larger is nearer, and 0 means nothing was drawn there. The
    // factor lets an item lying on a surface win despite rounding: over a depth of 0.5 it passes
    // from 0.49995 up.
    inline bool depth_passes(size_t i, double iz) const {
        const double d = t.depth[i];
        return d == 0 || iz >= 0.9999 * d;
    }

    void point(Lane& L, uint32_t idx, int64_t top, int64_t last) {
        const LItem& it = items[idx];
        const int64_t W = t.width;
        // Rows are held to the band and columns to the screen. An item that spans two bands is
        // drawn once in each, and the two row ranges do not overlap, so no pixel is blended twice.
        const int64_t y0 = std::max(top, pix(std::floor(it.y_min)));
        const int64_t y1 = std::min(last, pix(std::ceil(it.y_max)));
        const int64_t x0 = std::max<int64_t>(0, pix(std::floor(it.x_min)));
        const int64_t x1 = std::min<int64_t>(W - 1, pix(std::ceil(it.x_max)));
        const double r = it.radius;
        for (int64_t py = y0; py <= y1; ++py) {
            const double ddy = py + 0.5 - it.y;
            for (int64_t px = x0; px <= x1; ++px) {
                const double ddx = px + 0.5 - it.x;
                const double d = std::sqrt(ddx * ddx + ddy * ddy);
                // Overlap of a pixel-wide window at distance d with the disc's extent -r..r. With
                // r = 2 and d = 2 it is 2 - 1.5 = 0.5, a half-covered rim; with r = 0.25 and d = 0
                // it is also 0.5, so tiny discs fade instead of vanishing.
                const double cov = std::min(std::min(r, d + 0.5) - std::max(-r, d - 0.5), 1.0);
                if (!(cov > 0)) continue;
                const size_t i = static_cast<size_t>(py * W + px);
                if (!depth_passes(i, it.inv_z)) continue;
                const double o = cov * it.alpha;
                if (o > 0) {
                    ++L.count;
                    blend(L, idx, i, static_cast<size_t>((py - top) * W + px), o);
                }
            }
        }
    }

    // Merges the coverage of one line piece into the lane without touching the target. F scales
    // the half widths, and line() blends the result once all pieces of the line are in.
    void scan_piece(Lane& L, const LPiece& in, double F, int64_t top, int64_t last) {
        const int64_t W = t.width, H = t.height;
        const double pad = std::max(in.half_w0, in.half_w1) * F + 1;
        LPiece p = in;
        // Very distant end points would cost precision in the distance arithmetic below, so such
        // pieces are shortened first. Ordinary pieces skip the clipping.
        if (std::fabs(p.x0) > 100000 || std::fabs(p.y0) > 100000 || std::fabs(p.x1) > 100000 ||
            std::fabs(p.y1) > 100000)
            p = clip_piece_to_screen(in, t.width, t.height, F);
        const int64_t cl = pix(std::floor(std::min(p.x0, p.x1) - pad));
        const int64_t ch = pix(std::ceil(std::max(p.x0, p.x1) + pad));
        const int64_t rl = pix(std::floor(std::min(p.y0, p.y1) - pad));
        const int64_t rh = pix(std::ceil(std::max(p.y0, p.y1) + pad));
        // Also drops pieces that clip_piece_to_screen found invisible, since it parks them left of
        // column 0 by more than the padding.
        if (ch < 0 || cl > W - 1 || rh < 0 || rl > H - 1) return;
        const int64_t c0 = std::max<int64_t>(cl, 0), c1 = std::min(ch, W - 1);
        const int64_t r0 = std::max<int64_t>(
            pix(std::floor(std::max(static_cast<double>(top), std::min(p.y0, p.y1) - pad))), 0);
        const int64_t r1 = std::min(
            pix(std::ceil(std::min(static_cast<double>(last), std::max(p.y0, p.y1) + pad))), H - 1);
        const double dx = p.x1 - p.x0, dy = p.y1 - p.y0, len2 = dx * dx + dy * dy;
        const bool narrow = std::fabs(dy) > 1e-9;
        // Half the width of the padded stroke measured along a row. For dx = 3, dy = 4 and pad = 2
        // it is 5 * 2 / 4 = 2.5 pixels. Nearly level pieces would divide by almost zero, so they
        // scan the full column range instead.
        const double e = narrow ? std::sqrt(len2) * pad / std::fabs(dy) : 0;
        for (int64_t py = r0; py <= r1; ++py) {
            int64_t a = c0, b = c1;
            if (narrow) {
                // Column where the centre line crosses the middle of this row. The 0.5 taken off
                // turns a screen position into a pixel index.
                const double xc = (py + 0.5 - p.y0) * dx / dy + p.x0 - 0.5;
                a = std::max(a, pix(std::floor(xc - e)));
                b = std::min(b, pix(std::ceil(xc + e)));
            }
            const double cy = py + 0.5 - p.y0;
            for (int64_t px = a; px <= b; ++px) {
                const double cx = px + 0.5 - p.x0;
                double tt = len2 > 0 ? (cy * dy + cx * dx) / len2 : 0.0;
                // Clamping to the ends makes pixels beyond them measure their distance to the end
                // point, which gives round caps. A piece of zero length uses tt = 0 and becomes a
                // dot.
                tt = std::clamp(tt, 0.0, 1.0);
                const double ex = p.x0 + tt * dx - (px + 0.5), ey = p.y0 + tt * dy - (py + 0.5);
                const double d = std::sqrt(ex * ex + ey * ey);
                const double hw = (p.half_w0 + (p.half_w1 - p.half_w0) * tt) * F;
                const double cov = std::min(std::min(hw, d + 0.5) - std::max(-hw, d - 0.5), 1.0);
                const size_t bp = static_cast<size_t>((py - top) * W + px);
                // Pieces of one line overlap at their joints. Keeping the greatest coverage
                // instead of summing stops a translucent line from showing darker or brighter
                // spots there, and the depth follows the piece that won.
                if (!(cov > 0) || !(cov > L.cov[bp])) continue;
                // Zero coverage means the pixel is new to this pass, so it enters the list once
                // however many pieces cover it.
                if (L.cov[bp] == 0) L.touched.push_back(static_cast<uint32_t>(bp));
                L.cov[bp] = static_cast<float>(cov);
                L.dep[bp] = static_cast<float>(p.inv_z0 + (p.inv_z1 - p.inv_z0) * tt);
            }
        }
    }

    void line(Lane& L, uint32_t idx, int64_t top, int64_t last) {
        const LItem& it = items[idx];
        const int64_t W = t.width;
        static const double width_factor[2] = {3.2, 1.0}, alpha_factor[2] = {0.16, 1.0};
        // With glow, a halo 3.2 times as wide at 0.16 of the alpha goes first, so that the core of
        // pass 1 lies over it. An item alpha of 0.5 gives a halo of at most 0.08.
        for (int pass = opts.glow ? 0 : 1; pass < 2; ++pass) {
            L.touched.clear();
            for (uint32_t k = 0; k < it.piece_count; ++k)
                scan_piece(L, pieces[it.first_piece + k], width_factor[pass], top, last);
            for (uint32_t bp : L.touched) {
                const size_t i = static_cast<size_t>(top * W) + bp;
                const double cov = L.cov[bp];
                // Cleared before the depth test can skip the pixel; otherwise coverage of a hidden
                // pixel would leak into the next pass or line.
                L.cov[bp] = 0;
                if (!depth_passes(i, L.dep[bp])) continue;
                const double o = alpha_factor[pass] * it.alpha * cov;
                if (o > 0) {
                    ++L.count;
                    blend(L, idx, i, bp, o);
                }
            }
        }
    }

    // Moves the band's summed light to the target, once all its items are drawn.
    void finish_add(Lane& L, int64_t top, int64_t last) {
        const int64_t W = t.width;
        const size_t n = static_cast<size_t>((last - top + 1) * W);
        const size_t base = static_cast<size_t>(top * W);
        for (size_t bp = 0; bp < n; ++bp) {
            const float* a = &L.acc[bp * 3];
            if (a[0] == 0 && a[1] == 0 && a[2] == 0) continue;
            const size_t i = base + bp;
            if (hdr) {
                float* h = &t.hdr_color[i * 3];
                for (int k = 0; k < 3; ++k) h[k] += a[k];
                continue;
            }
            const uint32_t old = t.color[i];
            uint32_t out = 0;
            for (int k = 0; k < 3; ++k) {
                // The sum is rounded once, not per item, so faint items still count: four
                // contributions of 0.3 make 1.2 and add one step. The result saturates at 255,
                // which keeps a channel from spilling into its neighbour.
                const double v = std::floor(static_cast<double>(a[k]) + 0.5) +
                                 static_cast<double>(old >> (16 - 8 * k) & 0xFF);
                out |= static_cast<uint32_t>(std::min(255.0, v)) << (16 - 8 * k);
            }
            t.color[i] = out;
        }
    }
};

// Sorts items into bands, then draws the bands in parallel. Within a band the items follow order,
// which "over" blending depends on; between bands the sequence does not matter because they share
// no pixels.
void draw_items_on_cpu(R3dTarget& t, const ItemList& items,
                       const PieceList& pieces, const LOpts& opts, bool points,
                       const std::vector<uint32_t>& order) {
    const int64_t W = t.width, H = t.height;
    if (W <= 0 || H <= 0) return;
    // Rounded up so that a short last band is kept: H = 100 gives 7 bands, the last covering rows
    // 96 to 99.
    const int64_t bands = (H + 15) / 16;
    // Band lists in drawing order: stretches of the order are sorted into
    // bands side by side, then each band joins its stretches in order.
    const uint64_t N = order.size();
    // Small draws use a single stretch. N = 50000 gives 3, and the bounds c * N / stretches split
    // the order without gaps or overlap. A stretch fills its own part[c], so the workers share no
    // list.
    const uint64_t stretches = std::clamp<uint64_t>(N / 16384, 1, 64);
    std::vector<std::vector<std::vector<uint32_t>>> part(
        stretches, std::vector<std::vector<uint32_t>>(static_cast<size_t>(bands)));
    velth_for_chunks(stretches, 1, N * 8, [&](uint64_t c0, uint64_t c1, uint64_t) {
        for (uint64_t c = c0; c < c1; ++c)
            for (uint64_t k = c * N / stretches; k < (c + 1) * N / stretches; ++k) {
                const uint32_t idx = order[k];
                const LItem& it = items[idx];
                // Items wholly off the screen must go here, because integer division rounds toward
                // zero: a lower edge at row -5 would give -5 / 16 = 0 and land in band 0.
                if (std::ceil(it.y_max) < 0 || std::floor(it.y_min) > H - 1 || std::ceil(it.x_max) < 0 ||
                    std::floor(it.x_min) > W - 1)
                    continue;
                // An item from y 20.3 to 40.1 covers rows 20 to 41 and so enters bands 1 and 2.
                const int64_t b0 = std::max<int64_t>(pix(std::floor(it.y_min)), 0) / 16;
                const int64_t b1 = std::min<int64_t>(pix(std::ceil(it.y_max)), H - 1) / 16;
                for (int64_t b = b0; b <= b1; ++b) part[c][static_cast<size_t>(b)].push_back(idx);
            }
    });
    std::vector<std::vector<uint32_t>> band_items(static_cast<size_t>(bands));
    velth_for_chunks(static_cast<uint64_t>(bands), 1, N * 2, [&](uint64_t b0, uint64_t b1, uint64_t) {
        for (uint64_t b = b0; b < b1; ++b) {
            size_t total = 0;
            for (uint64_t c = 0; c < stretches; ++c) total += part[c][b].size();
            band_items[b].reserve(total);
            for (uint64_t c = 0; c < stretches; ++c)
                band_items[b].insert(band_items[b].end(), part[c][b].begin(), part[c][b].end());
        }
    });
    // HDR drawing needs a colour buffer of exactly three floats per pixel; with another size the
    // packed 8-bit colours are drawn instead.
    Raster R{t, items, pieces, opts, t.hdr && t.hdr_color.size() == static_cast<size_t>(W * H * 3), {}};
    if (R.hdr) {
        R.linear.resize(items.size() * 3);
        velth_for_chunks(items.size(), 4096, items.size() * 16, [&](uint64_t i0, uint64_t i1, uint64_t) {
            for (uint64_t i = i0; i < i1; ++i) {
                R.linear[3 * i] = srgb_to_linear(items[i].r);
                R.linear[3 * i + 1] = srgb_to_linear(items[i].g);
                R.linear[3 * i + 2] = srgb_to_linear(items[i].b);
            }
        });
    }
    // One lane more than there are pool workers, with the index capped below, so a worker number
    // never runs past the vector.
    const size_t lanes = static_cast<size_t>(chunk_worker_count()) + 1;
    std::vector<Lane> lane(lanes);
    velth_for_chunks(static_cast<uint64_t>(bands), 1, static_cast<uint64_t>(W * H),
                     [&](uint64_t b0, uint64_t b1, uint64_t worker) {
                         Lane& L = lane[std::min<size_t>(worker, lanes - 1)];
                         const size_t band_px = static_cast<size_t>(16 * W);
                         // A lane gets its buffers with its first band, at full band size, and
                         // later bands reuse them. assign provides the zero coverage that line()
                         // expects. Points compute their coverage on the spot and need neither
                         // buffer.
                         if (!points && L.cov.size() < band_px) {
                             L.cov.assign(band_px, 0.0f);
                             L.dep.assign(band_px, 0.0f);
                         }
                         if (opts.blend_add && L.acc.size() < band_px * 3) L.acc.resize(band_px * 3);
                         for (uint64_t b = b0; b < b1; ++b) {
                             const int64_t top = static_cast<int64_t>(b) * 16;
                             const int64_t last = std::min<int64_t>(top + 16, H) - 1;
                             // The accumulator still holds the previous band's light, so the rows
                             // about to be used are cleared first.
                             if (opts.blend_add)
                                 std::fill(L.acc.begin(), L.acc.begin() + (last - top + 1) * W * 3, 0.0f);
                             for (uint32_t idx : band_items[b]) {
                                 if (points)
                                     R.point(L, idx, top, last);
                                 else
                                     R.line(L, idx, top, last);
                             }
                             if (opts.blend_add) R.finish_add(L, top, last);
                         }
                     });
    // Lanes count for themselves and are summed after the parallel part, which avoids a shared
    // counter. A pixel blended by three items counts three times.
    for (const Lane& L : lane) t.pixels += L.count;
}

}  // namespace

// Compares rows value by value; where one is the start of the other, the shorter comes first, as
// with {1, 2} before {1, 2, 0}. The index decides between identical rows, so only an item compared
// with itself is a tie.
bool item_row_less(const ItemList& items, uint32_t a, uint32_t b) {
    const LItem& A = items[a];
    const LItem& B = items[b];
    const uint32_t n = std::min(A.row_len, B.row_len);
    for (uint32_t k = 0; k < n; ++k) {
        const int c = value_order(A.row[k], B.row[k]);
        if (c) return c < 0;
    }
    if (A.row_len != B.row_len) return A.row_len < B.row_len;
    return a < b;
}

// Returns item indices by ascending key, built as a parallel merge sort: sorted runs first, then
// pairwise merges between a and b. The indices are 32 bits wide, which limits the number of items.
std::vector<uint32_t> item_order(const ItemList& items) {
    const uint64_t N = items.size();
    std::vector<KeyIndex> a(N), b(N);
    for (uint64_t i = 0; i < N; ++i) a[i] = {items[i].key, static_cast<uint32_t>(i)};
    const uint64_t W = chunk_worker_count();
    // Runs double until there is one for each thread, up to 64, while they keep at least 4096
    // entries. N = 100000 with plenty of workers stops at 16, since 32 runs would hold only 3125
    // each.
    uint64_t R = 1;
    while (R < W + 1 && R <= 63 && N / (2 * R) >= 4096) R *= 2;
    auto run_start = [&](uint64_t r) { return r * N / R; };
    velth_for_chunks(R, 1, N * 24, [&](uint64_t r0, uint64_t r1, uint64_t) {
        for (uint64_t r = r0; r < r1; ++r)
            std::sort(a.begin() + static_cast<ptrdiff_t>(run_start(r)),
                      a.begin() + static_cast<ptrdiff_t>(run_start(r + 1)), key_less);
    });
    // w is the number of runs already merged into one sorted block. With R = 4 the first round
    // merges two pairs and the second joins the halves. After the swap, a again holds the newest
    // state.
    for (uint64_t w = 1; w < R; w *= 2) {
        const uint64_t groups = (R + 2 * w - 1) / (2 * w);
        velth_for_chunks(groups, 1, N * 4, [&](uint64_t g0, uint64_t g1, uint64_t) {
            for (uint64_t g = g0; g < g1; ++g) {
                const uint64_t lo = run_start(g * 2 * w);
                const uint64_t mid = run_start(std::min(R, g * 2 * w + w));
                const uint64_t hi = run_start(std::min(R, g * 2 * w + 2 * w));
                std::merge(a.begin() + static_cast<ptrdiff_t>(lo), a.begin() + static_cast<ptrdiff_t>(mid),
                           a.begin() + static_cast<ptrdiff_t>(mid), a.begin() + static_cast<ptrdiff_t>(hi),
                           b.begin() + static_cast<ptrdiff_t>(lo), key_less);
            }
        });
        std::swap(a, b);
    }
    std::vector<uint32_t> order(N);
    for (uint64_t i = 0; i < N; ++i) order[i] = a[i].second;
    // Stretches of equal keys are ordered by their rows, so the picture
    // does not depend on where equal items stand in the tensor.
    std::vector<std::pair<uint64_t, uint64_t>> groups;
    // Collects half-open ranges of equal keys: keys 1, 2, 2, 2, 3 yield the one group {1, 4}.
    // Single entries need no further sorting.
    for (uint64_t i = 0; i < N;) {
        uint64_t j = i + 1;
        while (j < N && a[j].first == a[i].first) ++j;
        if (j - i >= 2) groups.push_back({i, j});
        i = j;
    }
    uint64_t in_groups = 0;
    for (auto& g : groups) in_groups += g.second - g.first;
    // Groups do not overlap, so they can be sorted in place side by side.
    velth_for_chunks(groups.size(), 64, 48 * in_groups, [&](uint64_t g0, uint64_t g1, uint64_t) {
        for (uint64_t g = g0; g < g1; ++g)
            std::sort(order.begin() + static_cast<ptrdiff_t>(groups[g].first),
                      order.begin() + static_cast<ptrdiff_t>(groups[g].second),
                      [&](uint32_t x, uint32_t y) { return item_row_less(items, x, y); });
    });
    return order;
}

// Shortens a piece to the part inside the screen grown by its padded half width, so that a stroke
// whose centre line runs just outside still shows its edge.
LPiece clip_piece_to_screen(const LPiece& p, int32_t width, int32_t height, double factor) {
    const double pad = std::max(p.half_w0, p.half_w1) * factor + 1;
    const double dx = p.x1 - p.x0, dy = p.y1 - p.y0;
    double t0 = 0, t1 = 1;
    // The visible part is where P[k] * t <= Q[k] holds for the left, right, top and bottom edges.
    // Negative P raises the start t0 and positive P lowers the end t1. A level piece from x -1000
    // to 1000 with pad 1 on a width of 100 keeps t 0.4995 to 0.5505, that is x -1 to 101.
    const double P[4] = {-dx, dx, -dy, dy};
    const double Q[4] = {p.x0 + pad, width + pad - p.x0, p.y0 + pad, height + pad - p.y0};
    bool empty = false;
    for (int k = 0; k < 4 && !empty; ++k) {
        // The piece runs parallel to this edge: it is either wholly outside, or the edge puts no
        // limit on t.
        if (P[k] == 0) {
            if (Q[k] < 0) empty = true;
            continue;
        }
        const double r = Q[k] / P[k];
        if (P[k] < 0) {
            if (r > t1) empty = true;
            else if (r > t0) t0 = r;
        } else {
            if (r < t0) empty = true;
            else if (r < t1) t1 = r;
        }
    }
    LPiece out = p;
    if (empty || !(t0 <= t1)) {
        // Nothing is visible, so both ends go to one spot off the screen. With pad = 3 that is
        // -16, and even the padded reach ends at -13, so scan_piece returns early.
        out.x0 = out.y0 = out.x1 = out.y1 = -4 * pad - 4;
        return out;
    }
    // Depth and half width are cut at the same t as the position, so the shortened piece keeps the
    // values it had at those places.
    auto at = [&](double t, double& x, double& y, double& iz, double& hw) {
        x = p.x0 + dx * t;
        y = p.y0 + dy * t;
        iz = p.inv_z0 + (p.inv_z1 - p.inv_z0) * t;
        hw = p.half_w0 + (p.half_w1 - p.half_w0) * t;
    };
    at(t0, out.x0, out.y0, out.inv_z0, out.half_w0);
    at(t1, out.x1, out.y1, out.inv_z1, out.half_w1);
    return out;
}

Value draw_items(R3dTarget& t, ItemList& items, PieceList& pieces,
                 const LOpts& opts, bool points, std::chrono::steady_clock::time_point start) {
    const auto begin = std::chrono::steady_clock::now();
    t.setup_ms = ms_between(start, begin);
    const std::vector<uint32_t> order = item_order(items);
    draw_items_on_cpu(t, items, pieces, opts, points, order);
    for (const LItem& it : items) {
        // Items without an id are drawn but cannot be picked.
        if (it.id == 0) continue;
        PickItem p;
        p.kind = points ? 2 : 1;
        p.id = it.id;
        p.x = it.x;
        p.y = it.y;
        p.radius = it.radius;
        p.inv_z = it.inv_z;
        // pick_pieces gathers the pieces of several draws, so the start is rebased to its present
        // end. It has to be read before the insert below.
        p.first_piece = static_cast<uint32_t>(t.pick_pieces.size());
        p.piece_count = it.piece_count;
        t.pick_items.push_back(p);
        t.pick_pieces.insert(t.pick_pieces.end(), pieces.begin() + it.first_piece,
                             pieces.begin() + it.first_piece + it.piece_count);
    }
    t.fill_ms = ms_between(begin, std::chrono::steady_clock::now());
    return make_int(t.filled);
}

}  // namespace ovex::userland::velth
