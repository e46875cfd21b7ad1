// r3d_lines, r3d_points and r3d_project: tensor rows through the item
// projection, lines clipped at the near plane and bent into arcs.
#include "r3d/items/items.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>

#include "core/lang/builtin_args.h"
#include "core/parallel/chunk_pool.h"
#include "core/vm/vm.h"
#include "r3d/r3d_builtins.h"
#include "tensor/tensor.h"

namespace ovex::userland::velth {

// Both focal lengths come from the horizontal field of view, so widening the target at the same
// fov scales the picture up; y_scale then adjusts the vertical one alone. The vertical centre is a
// fraction of the height, center_y, while the horizontal one is always the middle.
ItemView item_view(const R3dTarget& t, const R3dCam& cam, double fov_deg, bool jitter) {
    ItemView v;
    v.cam = cam;
    // Dividing by 360 instead of 180 halves the angle while turning it into radians. A target 800
    // wide at 90 degrees gives 400 / tan(45 degrees) = 400 pixels.
    v.focal = (t.width / 2.0) / std::tan(fov_deg * std::numbers::pi / 360.0);
    v.cx = t.width / 2.0 + (jitter ? t.taa_jitter[0] : 0.0);
    v.cy = t.height * t.center_y + (jitter ? t.taa_jitter[1] : 0.0);
    v.focal_y = v.focal * t.y_scale;
    return v;
}

bool read_fov(const Value& v, double& fov, std::string& err, const char* name) {
    if (!want_number_arg(v, err, name)) return false;
    fov = number_of(v);
    // The test is written as a negated range so that NaN, which fails both comparisons, is refused
    // too. Both bounds are excluded.
    if (!(fov > 1 && fov < 179)) {
        err = std::string(name) + "(): fov_deg must be between 1 and 179";
        return false;
    }
    return true;
}

const TensorObj* read_row_tensor(const Value& v, std::string& err, const char* name,
                                 const std::string& wants, const std::string& gpu_text) {
    const TensorObj* t = tensor_of(v);
    // Any value that yields no tensor ends here, with its type named in the message. On success
    // the caller gets a plain pointer and no ownership.
    if (!t || !v.object) {
        err = std::string(name) + "() wants " + wants + " (tensor_from), got a " + type_name(v.tag);
        return nullptr;
    }
    if (t->gpu) {
        err = std::string(name) + "(): " + gpu_text + " on the GPU; tensor_cpu() them first";
        return nullptr;
    }
    return t;
}

// Needs a two-dimensional tensor with at least one column, since it reads shape[0] and shape[1]
// unchecked; read_item_setup tests the shape before calling it. It stops at the first bad row.
bool check_row_ids(const TensorObj& rows, std::string& err, const char* name) {
    const size_t n = static_cast<size_t>(rows.shape[0]), cols = static_cast<size_t>(rows.shape[1]);
    for (size_t i = 0; i < n; ++i) {
        const float v = rows.data[i * cols + cols - 1];
        // NaN and infinite ids pass here because row_id later turns them into 0.
        if (!std::isfinite(v)) continue;
        // Up to 16777216, which is 2^24, a float holds every whole number exactly, so accepted ids
        // are not rounded to a neighbour.
        if (v < 0 || v > 16777216.0f || v != std::trunc(v)) {
            char num[64];
            // The largest finite float has 39 digits before the point, so sign, point and six
            // decimals still fit in 64 bytes.
            std::snprintf(num, sizeof num, "%.6f", static_cast<double>(v));
            err = std::string(name) + "(): row " + std::to_string(i) +
                  "'s id must be a whole number 0..16777216, got " + num;
            return false;
        }
    }
    return true;
}

// Counting in nanoseconds first keeps the fraction: 1500000 ns becomes 1.5 ms.
double ms_between(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count()) /
           1e6;
}

namespace {

// The target is held by shared ownership, but rows is a plain pointer. Items later keep pointers
// into its data, so the tensor must live until the drawing call returns.
struct ItemSetup {
    std::shared_ptr<R3dTarget> target;
    const TensorObj* rows = nullptr;
    ItemView view;
    LOpts opts;
    uint64_t count = 0, cols = 0;
    bool has_id = false;
};

// Both bounds are allowed and NaN is refused. On failure out keeps its old value. The message
// prints the bounds as integers, so callers should pass whole ones.
bool read_opt_number(const Value& v, const std::string& key, double lo, double hi, double& out,
                     std::string& err, const char* name) {
    if (v.is_number()) {
        const double d = number_of(v);
        if (d >= lo && d <= hi) {
            out = d;
            return true;
        }
    }
    err = std::string(name) + "(): " + key + " wants a number " +
          std::to_string(static_cast<int64_t>(lo)) + ".." + std::to_string(static_cast<int64_t>(hi));
    return false;
}

// A missing or nil fifth argument leaves the defaults in place. Entries are applied one after
// another, so options read before a bad one have already been stored in o when this fails.
bool read_item_opts(const std::vector<Value>& args, bool lines, LOpts& o, std::string& err,
                    const char* name) {
    if (args.size() < 5 || args[4].tag == ValueTag::Nil) return true;
    const MapObj* m = args[4].map_obj();
    if (!m) {
        err = std::string(name) + "(): opts wants a map";
        return false;
    }
    for (const auto& e : m->entries) {
        const std::string& k = e.key;
        const Value& v = e.value;
        if (k == "blend") {
            const bool is_text = v.tag == ValueTag::String;
            const std::string text = is_text ? v.as_string() : std::string();
            if (!is_text || (text != "add" && text != "over")) {
                err = std::string(name) + "(): blend is \"add\" or \"over\"";
                return false;
            }
            // The check above lets through just the two words, so anything but "add" here is
            // "over".
            o.blend_add = text == "add";
        } else if (k == "glow" && lines) {
            o.glow = truthy(v);
        } else if (k == "segments" && lines) {
            double d = 0;
            if (!read_opt_number(v, k, 1, 64, d, err, name)) return false;
            // A fraction is cut off, so 2.9 gives 2. The lower bound of 1 keeps the count from
            // reaching 0, which would break the division by steps in bi_r3d_lines.
            o.segments = static_cast<int32_t>(d);
        } else if (k == "min_px") {
            if (!read_opt_number(v, k, 0, 256, o.min_px, err, name)) return false;
        } else if (k == "max_px") {
            if (!read_opt_number(v, k, 0, 4096, o.max_px, err, name)) return false;
        } else {
            err = std::string(name) + "(): no option " + k +
                  (lines ? " (blend, glow, segments, min_px, max_px)" : " (blend, min_px, max_px)");
            return false;
        }
    }
    return true;
}

// Shared front half of the line and point builtins. args must hold at least four values: target,
// rows, camera and fov; the options may follow. On false, err is expected to hold the message and
// the caller returns nil.
bool read_item_setup(const std::vector<Value>& args, uint64_t base_cols, bool lines,
                     const char* name, const char* words, ItemSetup& s, std::string& err) {
    s.target = r3d_target_arg(args[0], err, name, true);
    if (!s.target) return false;
    R3dTarget& t = *s.target;
    // Set as soon as the target is known, so it stays set even when a later argument is refused.
    t.frame_drawn = true;
    const std::string shapes = "[N, " + std::to_string(base_cols) + "] or [N, " +
                               std::to_string(base_cols + 1) + "]";
    s.rows = read_row_tensor(args[1], err, name, "a tensor " + shapes, "the rows are");
    if (!s.rows) return false;
    const auto& shape = s.rows->shape;
    // The rank is tested first so that shape[1] is not read from a shape with fewer dimensions.
    // With base_cols 12 the accepted widths are 12 and 13.
    if (shape.size() != 2 ||
        (shape[1] != static_cast<int64_t>(base_cols) && shape[1] != static_cast<int64_t>(base_cols + 1))) {
        err = std::string(name) + "() wants a tensor " + shapes + " (" + words + " a row), got one of shape " +
              shape_text(shape);
        return false;
    }
    s.count = static_cast<uint64_t>(shape[0]);
    s.cols = static_cast<uint64_t>(shape[1]);
    s.has_id = s.cols == base_cols + 1;
    if (s.has_id && !check_row_ids(*s.rows, err, name)) return false;
    R3dCam cam;
    if (!read_camera(args[2], cam, err, name)) return false;
    double fov = 0;
    if (!read_fov(args[3], fov, err, name)) return false;
    if (!read_item_opts(args, lines, s.opts, err, name)) return false;
    s.view = item_view(t, cam, fov, true);
    // The counters restart after every argument has been accepted; a call refused above leaves the
    // previous call's numbers standing.
    t.tris = t.filled = t.clipped = t.pixels = t.skipped = 0;
    t.drawn_on_gpu = false;
    t.gpu_then_cpu = false;
    return true;
}

// NaN would not be brought into range by the clamp, so the kernels test a row's colour columns for
// finiteness before calling this.
double clamp01(float v) {
    return std::clamp(static_cast<double>(v), 0.0, 1.0);
}

// The stroke width or point diameter in pixels at a depth.
double pixel_width(double world, double focal, double depth, const LOpts& o) {
    // A negative world size counts as 0 and may still be raised to min_px. Size 0.1 at focal 400
    // and depth 2 gives 0.1 * 400 / 2 = 20 pixels. Depth must be above zero, which the callers get
    // from the near plane test.
    double w = std::max(o.min_px, std::max(world, 0.0) * focal / depth);
    // The upper limit is applied last, so it wins when min_px is larger than max_px.
    if (o.max_px > 0 && o.max_px < w) w = o.max_px;
    return w;
}

// Line ends stay in this form until they are clipped, because a straight line can be cut by plain
// interpolation before the division by depth, but not after it.
struct CamPoint {
    double right, up, depth;
};

}  // namespace

// Works in three passes: a parallel one builds each row's pieces in its own range of slots, a
// serial one assigns final places, and a parallel one packs items and pieces together. The packed
// order therefore does not depend on how the threads ran.
Value bi_r3d_lines(Vm&, std::vector<Value>& args, std::string& err) {
    const auto start = std::chrono::steady_clock::now();
    ItemSetup s;
    if (!read_item_setup(args, 12, true, "r3d_lines", "x0 y0 z0 x1 y1 z1 r g b a width lift [id]", s,
                         err))
        return make_nil();
    R3dTarget& t = *s.target;
    const uint64_t n = s.count, cols = s.cols, seg = static_cast<uint64_t>(s.opts.segments);
    // Pieces are counted in 32 bits: a call may make at most that many.
    if (n * seg > UINT32_MAX) {
        err = "r3d_lines(): " + std::to_string(n) + " rows of " + std::to_string(seg) +
              " segments make more than 4294967295 pieces";
        return make_nil();
    }
    const float* data = s.rows->data.data();
    ItemList items(n);
    // Row i owns the slots from i * seg to i * seg + seg - 1, so chunks write without locks. Slots
    // a row does not use stay unset and must not be read.
    PieceList slots(n * seg);
    std::vector<uint32_t> clips(n, 0);
    std::vector<uint8_t> skipped(n, 0);
    const ItemView& V = s.view;
    const LOpts& O = s.opts;
    const double glow = O.glow ? 3.2 : 1.0;
    velth_for_chunks(n, 256, n * seg * 32, [&](uint64_t b, uint64_t e, uint64_t) {
        for (uint64_t i = b; i < e; ++i) {
            const float* row = data + i * cols;
            bool finite = true;
            // The id column is left out of this test, so a row with a NaN id is still drawn, with
            // id 0.
            for (int k = 0; k < 12; ++k) finite = finite && std::isfinite(row[k]);
            if (!finite) {
                // items[i] stays unset for a skipped row; the later passes must check this flag
                // before reading it.
                skipped[i] = 1;
                continue;
            }
            LItem& it = items[i];
            it.first_piece = 0;
            it.x = it.y = it.radius = it.inv_z = 0;
            it.row = row;
            it.row_len = static_cast<uint32_t>(cols);
            it.r = clamp01(row[6]);
            it.g = clamp01(row[7]);
            it.b = clamp01(row[8]);
            it.alpha = clamp01(row[9]);
            it.id = s.has_id ? row_id(row[12]) : 0;
            // The box starts inside out so that the first piece sets all four sides. A row wholly
            // behind the near plane keeps it that way, with no pieces and key 0, yet still counts
            // as filled.
            it.x_min = it.y_min = 1e300;
            it.x_max = it.y_max = -1e300;
            const double width = row[10], lift = row[11];
            // Without lift the line is straight and one piece is enough, whatever the segments
            // option says.
            const uint64_t steps = lift != 0 ? seg : 1;
            LPiece* out = &slots[i * seg];
            uint32_t made = 0;
            double key_sum = 0;
            CamPoint prev{};
            for (uint64_t k = 0; k <= steps; ++k) {
                const double tt = static_cast<double>(k) / static_cast<double>(steps);
                const double px = row[0] + (row[3] - static_cast<double>(row[0])) * tt;
                const double py = row[1] + (row[4] - static_cast<double>(row[1])) * tt;
                // The last term is a parabola added to z: 0 at both ends and exactly lift at the
                // middle. With lift 2, tt = 0.25 adds 4 * 2 * 0.25 * 0.75 = 1.5.
                const double pz =
                    row[2] + (row[5] - static_cast<double>(row[2])) * tt + 4 * lift * tt * (1 - tt);
                CamPoint cur;
                V.to_camera(px, py, pz, cur.right, cur.up, cur.depth);
                if (k > 0) {
                    CamPoint a = prev, c = cur;
                    const bool a_in = a.depth >= item_near, c_in = c.depth >= item_near;
                    if (!a_in && !c_in) {
                        ++clips[i];
                    } else {
                        if (!a_in || !c_in) {
                            ++clips[i];
                            // The ends lie on opposite sides of the plane, so the divisor is not
                            // zero. Depths 1.05 and -0.95 give f = (0.05 - 1.05) / (-2) = 0.5. The
                            // new point then replaces whichever end is behind.
                            const double f = (item_near - prev.depth) / (cur.depth - prev.depth);
                            const CamPoint m{prev.right + (cur.right - prev.right) * f,
                                             prev.up + (cur.up - prev.up) * f, item_near};
                            (a_in ? c : a) = m;
                        }
                        LPiece& p = out[made++];
                        p.x0 = V.screen_x(a.right, a.depth);
                        p.y0 = V.screen_y(a.up, a.depth);
                        p.inv_z0 = 1.0 / a.depth;
                        p.half_w0 = 0.5 * pixel_width(width, V.focal, a.depth, O);
                        p.x1 = V.screen_x(c.right, c.depth);
                        p.y1 = V.screen_y(c.up, c.depth);
                        p.inv_z1 = 1.0 / c.depth;
                        p.half_w1 = 0.5 * pixel_width(width, V.focal, c.depth, O);
                        // The pad covers the wider end, stretched 3.2 times when glow is on, plus
                        // one pixel, so the item's box encloses the stroke and not just its centre
                        // line.
                        const double pad = std::max(p.half_w0, p.half_w1) * glow + 1;
                        it.x_min = std::min({it.x_min, p.x0 - pad, p.x1 - pad});
                        it.x_max = std::max({it.x_max, p.x0 + pad, p.x1 + pad});
                        it.y_min = std::min({it.y_min, p.y0 - pad, p.y1 - pad});
                        it.y_max = std::max({it.y_max, p.y0 + pad, p.y1 + pad});
                        key_sum += p.inv_z0 + p.inv_z1;
                    }
                }
                // The unclipped point is carried on, so the next segment starts on the true curve
                // and is clipped on its own.
                prev = cur;
            }
            it.piece_count = made;
            // The key is the mean of 1 / depth over both ends of every piece. One piece with ends
            // at depths 1 and 2 gives (1 + 0.5) / 2 = 0.75.
            it.key = made ? key_sum / (2.0 * made) : 0.0;
        }
    });
    // Places in row order, then the drawn rows and their pieces copied
    // there side by side.
    std::vector<uint32_t> item_at(n), piece_at(n);
    uint64_t kept = 0, piece_total = 0;
    for (uint64_t i = 0; i < n; ++i) {
        if (skipped[i]) {
            ++t.skipped;
            continue;
        }
        ++t.filled;
        // Clips are counted per segment, so one arched row can add as many as its segments.
        t.clipped += clips[i];
        item_at[i] = static_cast<uint32_t>(kept++);
        // The sum cannot exceed n * seg, which was checked against 32 bits at the start, so the
        // cast loses nothing.
        piece_at[i] = static_cast<uint32_t>(piece_total);
        piece_total += items[i].piece_count;
    }
    ItemList drawn(kept);
    PieceList pieces(piece_total);
    velth_for_chunks(n, 256, piece_total * 8 + n * 8, [&](uint64_t b, uint64_t e, uint64_t) {
        for (uint64_t i = b; i < e; ++i) {
            if (skipped[i]) continue;
            LItem& it = drawn[item_at[i]];
            it = items[i];
            // The copied item still has 0 here; it must point at the packed range before drawing.
            it.first_piece = piece_at[i];
            std::copy(slots.begin() + static_cast<ptrdiff_t>(i * seg),
                      slots.begin() + static_cast<ptrdiff_t>(i * seg + it.piece_count),
                      pieces.begin() + static_cast<ptrdiff_t>(piece_at[i]));
        }
    });
    t.tris = static_cast<int64_t>(pieces.size());
    return draw_items(t, drawn, pieces, O, false, start);
}

// Goes over the rows twice, and both passes must sort a row the same way through mark_of. If they
// disagreed, a chunk would write more or fewer items than the places set aside for it.
Value bi_r3d_points(Vm&, std::vector<Value>& args, std::string& err) {
    const auto start = std::chrono::steady_clock::now();
    ItemSetup s;
    if (!read_item_setup(args, 8, false, "r3d_points", "x y z r g b a size [id]", s, err))
        return make_nil();
    R3dTarget& t = *s.target;
    const uint64_t n = s.count, cols = s.cols;
    const float* data = s.rows->data.data();
    const ItemView& V = s.view;
    const LOpts& O = s.opts;
    // 0 drawn, 1 skipped, 2 behind the camera.
    auto mark_of = [&](const float* row, double& right, double& up, double& depth) {
        for (int k = 0; k < 8; ++k)
            if (!std::isfinite(row[k])) return 1;
        V.to_camera(row[0], row[1], row[2], right, up, depth);
        return depth < item_near ? 2 : 0;
    };
    // A first pass counts each chunk's drawn rows, so that the second
    // writes every item straight to its place in row order.
    constexpr uint64_t chunk = 1024;
    // Rounds up: 1025 rows make 2 chunks and 0 rows make none.
    const uint64_t chunks = (n + chunk - 1) / chunk;
    std::vector<uint64_t> drawn(chunks, 0), skipped(chunks, 0), behind(chunks, 0);
    velth_for_chunks(n, chunk, n * 16, [&](uint64_t b, uint64_t e, uint64_t) {
        uint64_t counts[3] = {0, 0, 0};
        for (uint64_t i = b; i < e; ++i) {
            double right, up, depth;
            ++counts[mark_of(data + i * cols, right, up, depth)];
        }
        // Finding the chunk by b / chunk relies on each range starting at a multiple of 1024.
        drawn[b / chunk] = counts[0];
        skipped[b / chunk] = counts[1];
        behind[b / chunk] = counts[2];
    });
    std::vector<uint64_t> first(chunks, 0);
    size_t kept = 0;
    for (uint64_t c = 0; c < chunks; ++c) {
        // Each chunk starts where the drawn rows before it end: counts 1000, 900 and 50 give
        // starts 0, 1000 and 1900, and 1950 items in all.
        first[c] = kept;
        kept += drawn[c];
        t.skipped += static_cast<int64_t>(skipped[c]);
        // Points behind the camera count as filled and clipped though no item is made, in line
        // with how r3d_lines counts rows that lose every piece.
        t.filled += static_cast<int64_t>(drawn[c] + behind[c]);
        t.clipped += static_cast<int64_t>(behind[c]);
    }
    ItemList items(kept);
    velth_for_chunks(n, chunk, n * 32, [&](uint64_t b, uint64_t e, uint64_t) {
        uint64_t at = first[b / chunk];
        for (uint64_t i = b; i < e; ++i) {
            const float* row = data + i * cols;
            double right, up, depth;
            if (mark_of(row, right, up, depth) != 0) continue;
            LItem& it = items[at++];
            it.first_piece = 0;
            it.piece_count = 0;
            it.row = row;
            it.row_len = static_cast<uint32_t>(cols);
            it.r = clamp01(row[3]);
            it.g = clamp01(row[4]);
            it.b = clamp01(row[5]);
            it.alpha = clamp01(row[6]);
            it.id = s.has_id ? row_id(row[8]) : 0;
            it.inv_z = 1.0 / depth;
            // A point has a single depth, so its key is that inverse depth itself, on the same
            // scale as the mean used for lines.
            it.key = it.inv_z;
            it.x = V.screen_x(right, depth);
            it.y = V.screen_y(up, depth);
            it.radius = 0.5 * pixel_width(row[7], V.focal, depth, O);
            // One pixel beyond the radius is kept on each side of the box.
            it.x_min = it.x - (it.radius + 1);
            it.x_max = it.x + (it.radius + 1);
            it.y_min = it.y - (it.radius + 1);
            it.y_max = it.y + (it.radius + 1);
        }
    });
    t.tris = static_cast<int64_t>(kept);
    PieceList none;
    return draw_items(t, items, none, O, true, start);
}

Value bi_r3d_project(Vm&, std::vector<Value>& args, std::string& err) {
    const char* name = "r3d_project";
    auto tp = r3d_target_arg(args[0], err, name, false);
    if (!tp) return make_nil();
    const TensorObj* pts =
        read_row_tensor(args[1], err, name, "the points as a tensor [N, 3]", "the points are");
    if (!pts) return make_nil();
    if (pts->shape.size() != 2 || pts->shape[1] != 3) {
        err = std::string(name) + "() wants the points as a tensor [N, 3] (x, y, z a row), got one of shape " +
              shape_text(pts->shape);
        return make_nil();
    }
    R3dCam cam;
    if (!read_camera(args[2], cam, err, name)) return make_nil();
    double fov = 0;
    if (!read_fov(args[3], fov, err, name)) return make_nil();
    // Jitter is left out, so a fixed point and camera give the same pixel in every frame, whereas
    // drawn items move with the frame's offset.
    const ItemView V = item_view(*tp, cam, fov, false);
    const uint64_t n = static_cast<uint64_t>(pts->shape[0]);
    // Rows the kernel passes over are not written, so their zeros come from this buffer's starting
    // contents.
    std::vector<float> out = tensor_buffer(n * 3);
    const float* in = pts->data.data();
    velth_for_chunks(n, 4096, 16 * n, [&](uint64_t b, uint64_t e, uint64_t) {
        for (uint64_t i = b; i < e; ++i) {
            double right, up, depth;
            V.to_camera(in[3 * i], in[3 * i + 1], in[3 * i + 2], right, up, depth);
            // Behind the near plane, and NaN rows, stay (0, 0, 0).
            if (!(depth >= item_near)) continue;
            out[3 * i] = static_cast<float>(V.screen_x(right, depth));
            out[3 * i + 1] = static_cast<float>(V.screen_y(up, depth));
            // The third column is the view depth itself, not its inverse; since drawn depths are
            // at least item_near, a 0 here marks a point that was not projected.
            out[3 * i + 2] = static_cast<float>(depth);
        }
    });
    return tensor_value({static_cast<int64_t>(n), 3}, std::move(out));
}

}  // namespace ovex::userland::velth
