// 8-bit and 4-bit quantization of float rows: per-column affine codes with
// a search over them, per-row symmetric codes, and 4-bit groups with exact
// outliers kept aside.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "bytes/bytes_builtins.h"

namespace ovex::userland::velth {

namespace {

// The index counts floats, not bytes. The copy through memcpy is needed because a byte vector
// promises no float alignment, and reading it through a float pointer would break the aliasing
// rules.
float f32_at(const uint8_t* base, size_t i) {
    float f;
    std::memcpy(&f, base + 4 * i, 4);
    return f;
}

// Overwrites in place, so `out` must already hold at least 4 * (i + 1) bytes; nothing here grows
// it.
void put_f32(std::vector<uint8_t>& out, size_t i, float f) { std::memcpy(out.data() + 4 * i, &f, 4); }

// Writes the low byte first whatever the machine's own order, so 258 becomes the bytes 2, 1, 0, 0.
void append_u32(std::vector<uint8_t>& out, uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

// Half away from zero, clamped; a NaN quotient gives 0.
int round_clamp(float q, int bound) {
    // The test comes first because both clamps below compare false for a NaN, which would then
    // reach the integer cast, where the result is undefined.
    if (std::isnan(q)) return 0;
    float r = std::round(q);
    // The clamp is done on the float, before the cast: an infinite or huge quotient lands on the
    // bound instead of overflowing an int.
    if (r > float(bound)) return bound;
    if (r < -float(bound)) return -bound;
    return static_cast<int>(r);
}

// The largest magnitude; a NaN never wins the comparison.
float abs_max(const uint8_t* base, size_t first, size_t count) {
    float amax = 0.0f;
    for (size_t i = 0; i < count; ++i) {
        float a = std::fabs(f32_at(base, first + i));
        if (a > amax) amax = a;
    }
    return amax;
}

// f32 vector of exactly `width` values, tested without forming 4 x width.
bool is_f32_vector(const std::vector<uint8_t>& v, int64_t width) {
    return v.size() % 4 == 0 && int64_t(v.size() / 4) == width;
}

}  // namespace

// Empty data passes for every positive width, so callers that need a row must test for it
// themselves. With 24 bytes, width 3 passes (6 floats, 24 % 12 == 0, two rows) and width 4 fails
// (24 % 16 is 8). After a true result, callers can divide by 4 * width without a zero divisor.
bool want_f32_rows(const std::vector<uint8_t>& data, int64_t width, std::string& err, const char* name) {
    // width is compared with the length before 4 x width is formed, so a
    // huge width cannot wrap the product.
    bool ok = width > 0 && (data.empty() || (uint64_t(width) <= data.size() / 4 &&
                                             data.size() % (4 * uint64_t(width)) == 0));
    if (!ok) bytes_fail(err, name, "the bytes are not rows of " + std::to_string(width) + " f32");
    return ok;
}

// Returns two f32 vectors, the column means and the column steps, in the form q8_pack takes them.
// The step puts code 127 at k standard deviations from the mean. For a column holding 1 and 3 with
// k = 2, the mean is 2, the variance is 10/2 - 4 = 1 and the step is 2/127.
Value bi_q8_fit(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_bytes_arg(args[0], err, "q8_fit")) return make_nil();
    if (!want_whole_number_arg(args[1], err, "q8_fit", "the width")) return make_nil();
    if (args[2].tag != ValueTag::Int && args[2].tag != ValueTag::Real) {
        err = "q8_fit() wants a number of standard deviations";
        return make_nil();
    }
    const auto& rows = args[0].as_bytes();
    const int64_t width = args[1].as_int();
    if (!want_f32_rows(rows, width, err, "q8_fit")) return make_nil();
    const double k = args[2].to_real();
    const size_t W = size_t(width), n = rows.size() / (4 * W);
    // Written as !(k > 0) so that a NaN spread is refused too. Zero rows must stop here because
    // the means divide by n.
    if (n == 0 || !(k > 0)) {
        err = "q8_fit() wants rows to fit, and a spread above 0";
        return make_nil();
    }
    std::vector<double> s1(W, 0.0), s2(W, 0.0);
    for (size_t r = 0; r < n; ++r)
        for (size_t j = 0; j < W; ++j) {
            double x = f32_at(rows.data(), r * W + j);
            s1[j] += x;
            s2[j] += x * x;
        }
    std::vector<uint8_t> means(4 * W), steps(4 * W);
    for (size_t j = 0; j < W; ++j) {
        double mean = s1[j] / double(n);
        double var = s2[j] / double(n) - mean * mean;
        // Rounding can push the difference a little below zero for a nearly constant column, and
        // the square root of that would be NaN.
        if (var < 0) var = 0;
        double step = std::sqrt(var) * k / 127.0;
        put_f32(means, j, float(mean));
        put_f32(steps, j, float(step));
    }
    return make_list({make_bytes(std::move(means)), make_bytes(std::move(steps))});
}

// Each value becomes (value - mean) / step for its column, rounded and held to -127..127. With
// mean 2 and step 0.5, the value 3.3 gives about 2.6 and code 3, while 100 gives 196 and code 127.
Value bi_q8_pack(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_bytes_arg(args[0], err, "q8_pack")) return make_nil();
    if (!want_whole_number_arg(args[1], err, "q8_pack", "the width")) return make_nil();
    if (!want_bytes_arg(args[2], err, "q8_pack") || !want_bytes_arg(args[3], err, "q8_pack")) return make_nil();
    const auto& rows = args[0].as_bytes();
    const int64_t width = args[1].as_int();
    if (!want_f32_rows(rows, width, err, "q8_pack")) return make_nil();
    const auto& means = args[2].as_bytes();
    const auto& steps = args[3].as_bytes();
    if (!is_f32_vector(means, width) || !is_f32_vector(steps, width))
        return bytes_fail(err, "q8_pack", "the mean and the step are " + std::to_string(width) + " f32 each");
    const size_t W = size_t(width), N = rows.size() / 4;
    std::vector<uint8_t> out(N);
    for (size_t i = 0; i < N; ++i) {
        const size_t j = i % W;
        const float step = f32_at(steps.data(), j);
        int code = 0;
        // A step that is zero, negative or NaN fails this test and leaves code 0, so a constant
        // column packs to zeros instead of dividing by zero.
        if (step > 0) code = round_clamp((f32_at(rows.data(), i) - f32_at(means.data(), j)) / step, 127);
        // The signed code is stored as its two's complement byte, -1 as 255; q8_topk reads it back
        // through int8_t.
        out[i] = static_cast<uint8_t>(static_cast<int8_t>(code));
    }
    return make_bytes(std::move(out));
}

namespace {

struct Scored {
    float score;
    int64_t row;
};

// Ranking order: higher score first, then lower row; a NaN score ranks
// below every number so the order stays strict.
float rank_key(float s) { return std::isnan(s) ? -std::numeric_limits<float>::infinity() : s; }
bool ranks_before(const Scored& a, const Scored& b) {
    float ka = rank_key(a.score), kb = rank_key(b.score);
    if (ka != kb) return ka > kb;
    // Rows are distinct within one search, so this tie-break leaves no two entries equal and the
    // result order is fully determined.
    return a.row < b.row;
}

}  // namespace

// A row's score is the dot product of the query with mean + code * step. It is split into c0, the
// sum of mean * query, which is the same for all rows, and the weights step * query, so a row
// costs one multiply and add per column. With mean 1, step 0.5, query 2 and code 3, that is 2 + 3
// * 1 = 5, the same as 2.5 * 2.
Value bi_q8_topk(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_bytes_arg(args[0], err, "q8_topk")) return make_nil();
    if (!want_whole_number_arg(args[1], err, "q8_topk", "the width")) return make_nil();
    for (size_t i = 2; i < 5; ++i)
        if (!want_bytes_arg(args[i], err, "q8_topk")) return make_nil();
    if (!want_whole_number_arg(args[5], err, "q8_topk", "how many")) return make_nil();
    const auto& codes = args[0].as_bytes();
    const int64_t width = args[1].as_int();
    // The sign test must stay first: it keeps a zero width away from the remainder.
    if (width <= 0 || codes.size() % uint64_t(width))
        return bytes_fail(err, "q8_topk", "the codes are not rows of " + std::to_string(width));
    for (size_t i = 2; i < 5; ++i)
        if (!is_f32_vector(args[i].as_bytes(), width))
            return bytes_fail(err, "q8_topk",
                              "the mean, the step and the query are " + std::to_string(width) + " f32 each");
    const size_t W = size_t(width), n = codes.size() / W;
    const int64_t how_many = args[5].as_int();
    // A count below 1 asks for nothing, and a large one is cut to the number of rows before it
    // sizes the heaps.
    const size_t K = how_many < 1 ? 0 : std::min<uint64_t>(n, uint64_t(how_many));
    if (K == 0) return make_list({});
    const uint8_t* mean = args[2].as_bytes().data();
    const uint8_t* step = args[3].as_bytes().data();
    const uint8_t* query = args[4].as_bytes().data();
    std::vector<float> w(W);
    float c0 = 0.0f;
    for (size_t j = 0; j < W; ++j) {
        w[j] = f32_at(step, j) * f32_at(query, j);
        c0 += f32_at(mean, j) * f32_at(query, j);
    }
    const unsigned hw = bytes_hardware_threads();
    // Fewer than 20000 rows are scored on the calling thread; above that, up to 16 parts are used.
    // A reported thread count of 0 or 1 also means one part.
    const unsigned T = (n < 20000 || hw < 2) ? 1u : std::min(hw, 16u);
    std::vector<std::vector<Scored>> heaps(T);
    for (auto& h : heaps) h.reserve(K);
    // The heap's front is its worst entry under the ranking order, so every
    // part keeps exactly its own best K and the merge cannot depend on T.
    auto worse_on_top = [](const Scored& a, const Scored& b) { return ranks_before(a, b); };
    auto score_part = [&](unsigned t) {
        // Neighbouring parts compute the same boundary, so no row is missed or scored twice. With
        // n = 20001 and T = 4 the cuts fall at 0, 5000, 10000, 15000 and 20001.
        const size_t first = size_t(uint64_t(t) * n / T), last = size_t(uint64_t(t + 1) * n / T);
        // Each part writes only to its own heap and otherwise reads shared data, which is why no
        // lock is taken.
        auto& heap = heaps[t];
        for (size_t r = first; r < last; ++r) {
            const auto* row = reinterpret_cast<const int8_t*>(codes.data() + r * W);
            float s = c0;
            for (size_t j = 0; j < W; ++j) s += float(row[j]) * w[j];
            Scored e{s, int64_t(r)};
            if (heap.size() < K) {
                heap.push_back(e);
                std::push_heap(heap.begin(), heap.end(), worse_on_top);
            } else if (ranks_before(e, heap.front())) {
                // pop_heap moves the worst entry to the back, where it is overwritten, and
                // push_heap then restores the heap; the size stays K.
                std::pop_heap(heap.begin(), heap.end(), worse_on_top);
                heap.back() = e;
                std::push_heap(heap.begin(), heap.end(), worse_on_top);
            }
        }
    };
    if (T == 1) score_part(0);
    else run_on_threads(T, score_part);
    std::vector<Scored> all;
    // A row among the best K overall is also among the best K of its part, so these at most T * K
    // entries hold the whole answer. Heap order is not sorted order, hence the sort before the
    // cut.
    for (auto& h : heaps) all.insert(all.end(), h.begin(), h.end());
    std::sort(all.begin(), all.end(), ranks_before);
    all.resize(std::min(all.size(), K));
    std::vector<Value> out;
    out.reserve(all.size());
    for (const Scored& e : all) out.push_back(make_list({make_int(e.row), make_real(double(e.score))}));
    return make_list(std::move(out));
}

// The result holds R * W code bytes, followed by one f32 scale per row. A row of 127, -63.5 and
// 10.2 has scale 1 and codes 127, -64 and 10.
Value bi_q8_rows(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_bytes_arg(args[0], err, "q8_rows")) return make_nil();
    if (!want_whole_number_arg(args[1], err, "q8_rows", "the width")) return make_nil();
    const auto& rows = args[0].as_bytes();
    const int64_t width = args[1].as_int();
    if (!want_f32_rows(rows, width, err, "q8_rows")) return make_nil();
    const size_t W = size_t(width), R = rows.size() / (4 * W);
    std::vector<uint8_t> out(R * W + 4 * R);
    for (size_t r = 0; r < R; ++r) {
        const float scale = abs_max(rows.data(), r * W, W) / 127.0f;
        for (size_t c = 0; c < W; ++c) {
            // An all-zero row has scale 0 and gets zero codes without a division. If a row holds
            // an infinity, its scale is infinite: finite values divide to 0, and the infinity
            // itself gives a NaN quotient, which also becomes 0.
            int code = scale > 0 ? round_clamp(f32_at(rows.data(), r * W + c) / scale, 127) : 0;
            out[r * W + c] = static_cast<uint8_t>(static_cast<int8_t>(code));
        }
        std::memcpy(out.data() + R * W + 4 * r, &scale, 4);
    }
    return make_bytes(std::move(out));
}

namespace {

// Nibbles and the scale of one group; values flagged in `skip` take no
// part and keep the zero nibble.
void quantize_group(const uint8_t* rows, size_t first, size_t group, const uint8_t* skip,
                    std::vector<uint8_t>& nibbles, float& scale) {
    float amax = 0.0f;
    for (size_t i = first; i < first + group; ++i) {
        if (skip && skip[i]) continue;
        float a = std::fabs(f32_at(rows, i));
        if (a > amax) amax = a;
    }
    // Codes run from -7 to 7 and are stored with 8 added, so a nibble is 1 to 15 and 8 means zero.
    // A group of 7 and -3.5 has scale 1, codes 7 and -4, nibbles 15 and 4, and packs to the byte
    // 0x4F.
    scale = amax / 7.0f;
    for (size_t i = first; i < first + group; ++i) {
        int q = 0;
        if (scale > 0 && !(skip && skip[i])) q = round_clamp(f32_at(rows, i) / scale, 7);
        const uint8_t nib = static_cast<uint8_t>(q + 8);
        // The even index takes the low half of the byte and the odd one the high half. The value
        // is ORed in, so the caller must hand over zeroed bytes and visit each group once.
        nibbles[i / 2] |= (i % 2) ? uint8_t(nib << 4) : nib;
    }
}

bool q4_checks(std::vector<Value>& args, int64_t& width, int64_t& group, std::string& err, const char* name,
               bool with_share) {
    if (!want_bytes_arg(args[0], err, name)) return false;
    if (!want_whole_number_arg(args[1], err, name, "the width")) return false;
    if (!want_whole_number_arg(args[2], err, name, "the group")) return false;
    if (with_share && !want_number_arg(args[3], err, name)) return false;
    width = args[1].as_int();
    group = args[2].as_int();
    if (!want_f32_rows(args[0].as_bytes(), width, err, name)) return false;
    // The group < 2 test comes first so the last remainder never divides by zero. An even group
    // fills whole bytes, so two groups never share one, and dividing the width keeps each group
    // inside one row.
    if (group < 2 || group % 2 || width % group) {
        bytes_fail(err, name, "the group is even and divides the width");
        return false;
    }
    return true;
}

}  // namespace

// The result is N / 2 bytes of nibbles, then one f32 scale per group: 8 values in groups of 4 take
// 4 + 8 = 12 bytes.
Value bi_q4_rows(Vm&, std::vector<Value>& args, std::string& err) {
    int64_t width, group;
    if (!q4_checks(args, width, group, err, "q4_rows", false)) return make_nil();
    const auto& rows = args[0].as_bytes();
    const size_t N = rows.size() / 4, Gs = size_t(group), G = N / Gs;
    std::vector<uint8_t> out(N / 2 + 4 * G);
    for (size_t g = 0; g < G; ++g) {
        float scale;
        quantize_group(rows.data(), g * Gs, Gs, nullptr, out, scale);
        std::memcpy(out.data() + N / 2 + 4 * g, &scale, 4);
    }
    return make_bytes(std::move(out));
}

// Lays out five runs in order: nibbles, group scales, R + 1 row offsets, outlier columns, and
// outlier values as f32. The outliers of row r are the entries from offsets[r] up to, but not
// including, offsets[r + 1].
Value bi_q4_rows_outl(Vm&, std::vector<Value>& args, std::string& err) {
    int64_t width, group;
    if (!q4_checks(args, width, group, err, "q4_rows_outl", true)) return make_nil();
    const double share = args[3].to_real();
    if (!(share >= 0 && share < 0.5))
        return bytes_fail(err, "q4_rows_outl", "the share kept exact is from 0 to 0.5");
    const auto& rows = args[0].as_bytes();
    const size_t N = rows.size() / 4, W = size_t(width), R = N / W, Gs = size_t(group), G = N / Gs;
    const auto K = static_cast<size_t>(std::round(double(N) * share));
    // Magnitudes compared as the bit patterns with the sign cleared: the
    // same order as the floats, and a NaN sorts above every number instead
    // of breaking the selection.
    auto magnitude = [&](size_t i) {
        uint32_t b;
        std::memcpy(&b, rows.data() + 4 * i, 4);
        return b & 0x7FFFFFFFu;
    };
    uint32_t threshold = 0xFFFFFFFFu;
    if (K > 0) {
        std::vector<uint32_t> mags(N);
        for (size_t i = 0; i < N; ++i) mags[i] = magnitude(i);
        // Only the K-th largest magnitude is wanted, so a partial selection in descending order is
        // enough; it leaves that value at index K - 1.
        std::nth_element(mags.begin(), mags.begin() + static_cast<std::ptrdiff_t>(K - 1), mags.end(),
                         std::greater<uint32_t>());
        threshold = mags[K - 1];
    }
    std::vector<uint8_t> skip(N, 0);
    std::vector<uint32_t> offsets(R + 1, 0), columns;
    std::vector<uint8_t> values;
    size_t taken = 0;
    for (size_t r = 0; r < R; ++r) {
        for (size_t c = 0; c < W && taken < K; ++c) {
            const size_t i = r * W + c;
            // Ties can put more than K values at or above the threshold. The taken < K test in the
            // loop ends the picking, so among equal magnitudes the earlier positions win. With
            // magnitudes 5, 3, 3 and K = 2, the 5 and the first 3 are kept aside.
            if (magnitude(i) >= threshold) {
                // The flag keeps this value out of its group's maximum, so one large value does
                // not coarsen the scale of its neighbours.
                skip[i] = 1;
                ++taken;
                columns.push_back(uint32_t(c));
                values.insert(values.end(), rows.begin() + static_cast<std::ptrdiff_t>(4 * i),
                              rows.begin() + static_cast<std::ptrdiff_t>(4 * i + 4));
            }
        }
        // A row without outliers repeats the previous count, which readers see as an empty range.
        offsets[r + 1] = uint32_t(taken);
    }
    std::vector<uint8_t> out(N / 2 + 4 * G);
    for (size_t g = 0; g < G; ++g) {
        float scale;
        quantize_group(rows.data(), g * Gs, Gs, skip.data(), out, scale);
        std::memcpy(out.data() + N / 2 + 4 * g, &scale, 4);
    }
    out.reserve(out.size() + 4 * (R + 1) + 4 * columns.size() + values.size());
    for (uint32_t o : offsets) append_u32(out, o);
    for (uint32_t c : columns) append_u32(out, c);
    out.insert(out.end(), values.begin(), values.end());
    return make_bytes(std::move(out));
}

}  // namespace ovex::userland::velth
