/*
 * Pairs the keypoints of two pictures by the Hamming distance of their 256-bit descriptors and has
 * a homography fitted to the pairs. Feature maps from a script are checked and unpacked into
 * keypoints, whose descriptors are then regrouped into 64-bit words for fast counting. A
 * brute-force search runs in both directions, using the processor's count instruction where it
 * exists and plain arithmetic elsewhere, with equal results. Pairs that are close, distinctive and
 * mutual go to ransac_homography, and its inliers are reported back as coordinates.
 */
#include "learn/vision/feature_match.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "learn/vision/ransac.h"
#include "learn/vision/vision_args.h"

namespace ovex::userland::velth {

namespace {

using Words = std::array<uint64_t, 4>;

// The descriptor as four little-endian 64-bit words, whatever the host.
Words descriptor_words(const uint8_t* d) {
    Words w{};
    // Reading from byte 7 down leaves byte 0 lowest in the word, so the result does not depend on
    // the host's byte order.
    for (int k = 0; k < 4; ++k)
        for (int i = 7; i >= 0; --i) w[size_t(k)] = (w[size_t(k)] << 8) | d[8 * k + i];
    return w;
}

// The four words' bit counts, with the byte sums of all four added before
// the last folding: the same count as four popcounts, without a library
// call on processors where the build cannot assume a count instruction.
inline int32_t words_distance(const Words& a, const Words& b) {
    constexpr uint64_t m1 = 0x5555555555555555ull, m2 = 0x3333333333333333ull, m4 = 0x0F0F0F0F0F0F0F0Full;
    uint64_t bytes = 0;
    for (size_t k = 0; k < 4; ++k) {
        uint64_t x = a[k] ^ b[k];
        // Turns each two-bit field into its own bit count: 11 becomes 3 - 1 = 2, and 10 becomes 2
        // - 1 = 1. The next steps add these counts up to nibbles and bytes.
        x -= (x >> 1) & m1;
        x = (x & m2) + ((x >> 2) & m2);
        bytes += (x + (x >> 4)) & m4;  // each byte at most 8, four words at most 32
    }
    // 256 does not fit a byte: add in 16-bit lanes.
    const uint64_t lanes = (bytes & 0x00FF00FF00FF00FFull) + ((bytes >> 8) & 0x00FF00FF00FF00FFull);
    // The multiplication adds all four lanes into the top one. With all 256 bits different each
    // byte holds 32, each lane 64, and the top lane 256.
    return int32_t((lanes * 0x0001000100010001ull) >> 48);
}

std::vector<Words> all_words(const std::vector<Keypoint>& k) {
    std::vector<Words> out(k.size());
    for (size_t i = 0; i < k.size(); ++i) out[i] = descriptor_words(k[i].desc.data());
    return out;
}

}  // namespace

// Both pointers must give 32 readable bytes; the result runs from 0 for equal descriptors to 256.
int32_t descriptor_distance(const uint8_t* a, const uint8_t* b) {
    return words_distance(descriptor_words(a), descriptor_words(b));
}

bool read_features_arg(const Value& v, std::vector<Keypoint>& out, double& w, double& h, std::string& err,
                       const char* name) {
    // On failure out is left empty, and w and h keep the values they had.
    out.clear();
    const std::string wants = std::string(name) + "() wants features from image_features()";
    const MapObj* m = v.map_obj();
    const Value* points = m ? m->find("points") : nullptr;
    const Value* desc = m ? m->find("desc") : nullptr;
    const Value* wv = m ? m->find("w") : nullptr;
    const Value* hv = m ? m->find("h") : nullptr;
    if (!points || !points->list_obj() || !desc || !desc->bytes_obj() || !wv || !wv->is_number() || !hv ||
        !hv->is_number()) {
        err = wants;
        return false;
    }
    const auto& items = points->list_obj()->items;
    const auto& bytes = desc->bytes_obj()->data;
    // Point k owns the 32 bytes from 32 * k, so this check is what keeps the copy below within the
    // data.
    if (bytes.size() != items.size() * 32) {
        err = wants + " (its desc is not 32 bytes a point)";
        return false;
    }
    out.resize(items.size());
    for (size_t k = 0; k < items.size(); ++k) {
        const ListObj* p = items[k].list_obj();
        // Entries after x and y are allowed and ignored.
        if (!p || p->items.size() < 2 || !p->items[0].is_number() || !p->items[1].is_number()) {
            out.clear();
            err = wants;
            return false;
        }
        out[k].x = float(number_value(p->items[0]));
        out[k].y = float(number_value(p->items[1]));
        std::memcpy(out[k].desc.data(), bytes.data() + 32 * k, 32);
    }
    w = number_value(*wv);
    h = number_value(*hv);
    return true;
}

namespace {

// Both passes' distances. With a count instruction the four counts are
// four instructions; without, the bit-sliced count above.
struct SlicedCount {
    static int32_t distance(const Words& a, const Words& b) { return words_distance(a, b); }
};
struct InstructionCount {
    // Inlining is required for speed: the builtin turns into the count instruction only when it is
    // compiled inside a function whose target has it.
    [[gnu::always_inline]] static int32_t distance(const Words& a, const Words& b) {
        return __builtin_popcountll(a[0] ^ b[0]) + __builtin_popcountll(a[1] ^ b[1]) +
               __builtin_popcountll(a[2] ^ b[2]) + __builtin_popcountll(a[3] ^ b[3]);
    }
};

// One loop serves both ways of counting, so ties are settled identically. Its cost is from.size()
// times to.size() distances.
template <class Count>
[[gnu::always_inline]] inline void nearest_pass(const std::vector<Words>& from, const std::vector<Words>& to,
                                                int32_t* best, int32_t* second, int64_t* index) {
    // Larger than any distance. It stays as the second best when there is a single candidate,
    // which then passes the ratio test easily.
    constexpr int32_t kFar = 1 << 30;
    for (size_t i = 0; i < from.size(); ++i) {
        int32_t d1 = kFar, d2 = kFar;
        int64_t j = -1;
        for (size_t k = 0; k < to.size(); ++k) {
            const int32_t d = Count::distance(from[i], to[k]);
            // An equal distance goes to the else branch and becomes the second best. Distances 40,
            // 25, 25 give d1 = 25 at index 1 and d2 = 25.
            if (d < d1) d2 = d1, d1 = d, j = int64_t(k);
            else d2 = std::min(d2, d);
        }
        best[i] = d1, second[i] = d2, index[i] = j;
    }
}

// May be called only after the processor is known to have the instruction, which nearest() checks.
__attribute__((target("popcnt"))) void nearest_counted(const std::vector<Words>& from, const std::vector<Words>& to,
                                                       int32_t* best, int32_t* second, int64_t* index) {
    nearest_pass<InstructionCount>(from, to, best, second, index);
}

void nearest_sliced(const std::vector<Words>& from, const std::vector<Words>& to, int32_t* best, int32_t* second,
                    int64_t* index) {
    nearest_pass<SlicedCount>(from, to, best, second, index);
}

// For each of `from`, the first nearest of `to` (strictly smaller wins),
// its distance and the second-best distance; index -1 when `to` is empty.
void nearest(const std::vector<Words>& from, const std::vector<Words>& to, int32_t* best, int32_t* second,
             int64_t* index) {
    // The processor is asked once, on the first call, and the answer is kept; initialising a local
    // static is thread-safe in C++.
    static const bool counted = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("popcnt") != 0;
    }();
    (counted ? nearest_counted : nearest_sliced)(from, to, best, second, index);
}

}  // namespace

// Appends to from and to without clearing them; equal positions in the two form a pair.
void match_keypoints(const std::vector<Keypoint>& a, const std::vector<Keypoint>& b, double ratio,
                     int32_t max_distance, std::vector<Point2>& from, std::vector<Point2>& to) {
    const std::vector<Words> wa = all_words(a), wb = all_words(b);
    std::vector<int32_t> back_best(b.size()), back_second(b.size()), d1(a.size()), d2(a.size());
    std::vector<int64_t> back(b.size()), fwd(a.size());
    // The reverse search is there for the mutual test: back[j] names the point of a that is
    // nearest to point j of b.
    nearest(wb, wa, back_best.data(), back_second.data(), back.data());
    nearest(wa, wb, d1.data(), d2.data(), fwd.data());
    for (size_t i = 0; i < a.size(); ++i) {
        const int64_t j = fwd[i];
        // The test for j < 0 comes first because j indexes back. At ratio 0.8 and a second best of
        // 40 the best must be below 32. Two equally near candidates fail whenever the ratio is at
        // most 1, even at distance 0.
        if (j < 0 || d1[i] > max_distance || !(double(d1[i]) < ratio * double(d2[i])) || back[size_t(j)] != int64_t(i))
            continue;
        from.push_back({double(a[i].x), double(a[i].y)});
        to.push_back({double(b[size_t(j)].x), double(b[size_t(j)].y)});
    }
}

Value image_match_builtin(Vm&, std::vector<Value>& args, std::string& err) {
    std::vector<Keypoint> a, b;
    double aw = 0, ah = 0, bw = 0, bh = 0;
    if (!read_features_arg(args[0], a, aw, ah, err, "image_match") ||
        !read_features_arg(args[1], b, bw, bh, err, "image_match"))
        return make_nil();
    const MapObj* opts = map_arg_at(args, 2);
    const auto num = [opts](const char* key, double def, double lo, double hi) {
        const double v = opt_number(opts, key, def);
        // NaN would pass through clamp unchanged and make the integer casts below undefined, so it
        // falls back to the default.
        return v != v ? def : std::clamp(v, lo, hi);
    };
    const double ratio = num("ratio", 0.8, 0.1, 1);
    const int32_t max_distance = int32_t(num("max_distance", 64, 1, 256));
    const int64_t iterations = int64_t(num("iterations", 2000, 10, 100000));
    const int64_t min_inliers = int64_t(num("min_inliers", 12, 4, 100000));
    // By default 1 percent of the second picture's longer side and at least 3: a side of 1200
    // gives 12, one of 200 gives 3. Unlike the other options it is not clamped here.
    const double tolerance = opt_number(opts, "tolerance", std::max(3.0, 0.01 * std::max(bw, bh)));
    std::vector<Point2> from, to;
    match_keypoints(a, b, ratio, max_distance, from, to);
    Homography hm;
    std::vector<size_t> inliers;
    const bool found = ransac_homography(from, to, aw, ah, tolerance, iterations, min_inliers, hm, inliers);
    std::vector<Value> pairs;
    pairs.reserve(inliers.size());
    // The inliers are positions in from and to, so one index fetches both ends: x and y in the
    // first picture, then in the second.
    for (size_t k : inliers)
        pairs.push_back(make_list({make_real(from[k].x), make_real(from[k].y), make_real(to[k].x), make_real(to[k].y)}));
    auto m = new_map();
    m->set("matches", make_int(int64_t(from.size())));
    m->set("found", make_bool(found));
    // Written whether or not a homography was found, so a reader has to check found before using
    // it.
    m->set("h", reals_value(hm.data(), hm.size()));
    m->set("inliers", make_int(int64_t(inliers.size())));
    m->set("pairs", make_list(std::move(pairs)));
    return make_map_value(std::move(m));
}

}  // namespace ovex::userland::velth
