// image_match on hand-made features maps: the mutual and ratio tests, the
// bit order of the distance, empty maps, and the reader's errors.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "learn/vision/feature_match.h"
#include "support/script.h"

using namespace ovex::userland::velth;

namespace {

using Desc = std::array<uint8_t, 32>;

Desc desc_of(uint64_t seed) {
    Desc d{};
    for (auto& b : d) {
        seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
        b = uint8_t(seed);
    }
    return d;
}

// A features map of points (x, y) with the given descriptors; `cut` drops
// that many bytes off desc.
Value features(const std::vector<std::pair<double, double>>& pts, const std::vector<Desc>& descs, size_t cut = 0) {
    std::vector<Value> items;
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < pts.size(); ++i) {
        items.push_back(make_list({make_real(pts[i].first), make_real(pts[i].second), make_real(0), make_real(31)}));
        bytes.insert(bytes.end(), descs[i].begin(), descs[i].end());
    }
    bytes.resize(bytes.size() - cut);
    auto m = new_map();
    m->set("w", make_int(640));
    m->set("h", make_int(480));
    m->set("n", make_int(int64_t(pts.size())));
    m->set("points", make_list(std::move(items)));
    m->set("desc", make_bytes(std::move(bytes)));
    return make_map_value(m);
}

struct Scene {
    std::vector<std::pair<double, double>> pts;
    std::vector<Desc> descs;
};

// Forty points on a grid with unrelated descriptors.
Scene grid_scene() {
    Scene s;
    for (int i = 0; i < 40; ++i) {
        s.pts.push_back({40.0 + 70 * (i % 8), 30.0 + 90 * (i / 8)});
        s.descs.push_back(desc_of(uint64_t(i) * 7919 + 1));
    }
    return s;
}

Value match(Value a, Value b, Value opts = make_nil(), std::string* err_out = nullptr) {
    velth_test::ScriptVm vm;
    std::vector<Value> args = {a, b};
    if (!opts.is_nil()) args.push_back(opts);
    std::string err;
    Value r = image_match_builtin(*vm.vm, args, err);
    if (err_out) *err_out = err;
    else EXPECT_EQ(err, "");
    return r;
}

int64_t int_of(const Value& m, const char* key) { return m.map_obj()->find(key)->payload.i; }

Value opts_of(const char* key, double v) {
    auto m = new_map();
    m->set(key, make_real(v));
    return make_map_value(m);
}

}  // namespace

TEST(FeatureMatch, DistanceReadsLittleEndianWords) {
    Desc a{}, b{};
    EXPECT_EQ(descriptor_distance(a.data(), b.data()), 0);
    b[0] = 0x01, b[7] = 0x80, b[31] = 0xFF;
    EXPECT_EQ(descriptor_distance(a.data(), b.data()), 10);
    for (auto& x : b) x = 0xFF;
    EXPECT_EQ(descriptor_distance(a.data(), b.data()), 256);
}

TEST(FeatureMatch, IdenticalMapsMatchEveryUniqueDescriptor) {
    Scene s = grid_scene();
    // Points 5 and 6 share a descriptor: d1 = d2 = 0 fails the ratio test.
    s.descs[6] = s.descs[5];
    Value f = features(s.pts, s.descs);
    Value r = match(f, f);
    EXPECT_EQ(int_of(r, "matches"), 38);
    EXPECT_TRUE(r.map_obj()->find("found")->as_bool());
    EXPECT_EQ(int_of(r, "inliers"), 38);
    const auto& h = r.map_obj()->find("h")->list_obj()->items;
    const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (size_t i = 0; i < 9; ++i) EXPECT_NEAR(h[i].payload.r, id[i], 1e-9) << i;
    for (const Value& p : r.map_obj()->find("pairs")->list_obj()->items) {
        const auto& q = p.list_obj()->items;
        EXPECT_EQ(q[0].payload.r, q[2].payload.r);
        EXPECT_EQ(q[1].payload.r, q[3].payload.r);
    }
    // ratio 1 still wants the best strictly below the second best.
    EXPECT_EQ(int_of(match(f, f, opts_of("ratio", 1)), "matches"), 38);
}

TEST(FeatureMatch, DistanceRatioAndMutualTests) {
    Scene a = grid_scene();
    Scene b = a;
    // b's point 0 differs from a's in 70 bits: beyond max_distance 64, but
    // within a max_distance of 300 (clamped to 256).
    for (int k = 0; k < 70; ++k) b.descs[0][size_t(k / 8)] ^= uint8_t(1u << (k % 8));
    Value fa = features(a.pts, a.descs), fb = features(b.pts, b.descs);
    EXPECT_EQ(int_of(match(fa, fb), "matches"), 39);
    EXPECT_EQ(int_of(match(fa, fb, opts_of("max_distance", 300)), "matches"), 40);
    // A single point in b: d2 stays far, so the ratio test passes, and the
    // fit has too few pairs: identity, nothing found.
    Value one = features({b.pts[3]}, {b.descs[3]});
    Value r = match(fa, one);
    EXPECT_EQ(int_of(r, "matches"), 1);
    EXPECT_FALSE(r.map_obj()->find("found")->as_bool());
    EXPECT_EQ(int_of(r, "inliers"), 0);
    // Not mutual: b holds a's point 2 twice over, one copy 1 bit off; a's
    // point 2 picks the exact copy, whose best in a is point 2: one match.
    // The near copy's best is also point 2 but a does not pick it back.
    Scene c;
    Desc near = a.descs[2];
    near[0] ^= 1;
    c.pts = {{1, 1}, {2, 2}};
    c.descs = {near, a.descs[2]};
    EXPECT_EQ(int_of(match(fa, features(c.pts, c.descs), opts_of("ratio", 1)), "matches"), 1);
}

TEST(FeatureMatch, EmptyMapsAndBadShapes) {
    Scene s = grid_scene();
    Value f = features(s.pts, s.descs), empty = features({}, {});
    for (auto [a, b] : {std::pair{f, empty}, {empty, f}, {empty, empty}}) {
        Value r = match(a, b);
        EXPECT_EQ(int_of(r, "matches"), 0);
        EXPECT_FALSE(r.map_obj()->find("found")->as_bool());
        EXPECT_EQ(r.map_obj()->find("h")->render_text(), "[1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0]");
        EXPECT_EQ(int_of(r, "inliers"), 0);
        EXPECT_TRUE(r.map_obj()->find("pairs")->list_obj()->items.empty());
    }
    auto bad_point = new_map();
    bad_point->set("w", make_int(10));
    bad_point->set("h", make_int(10));
    bad_point->set("points", make_list({make_list({make_real(3)})}));
    bad_point->set("desc", make_bytes(std::vector<uint8_t>(32)));
    struct Case {
        Value v;
        const char* err;
    };
    const Case cases[] = {
            {features(s.pts, s.descs, 40), "image_match() wants features from image_features() (its desc is not 32 bytes a point)"},
            {make_map_value(bad_point), "image_match() wants features from image_features()"},
            {make_int(4), "image_match() wants features from image_features()"},
            {make_map_value(), "image_match() wants features from image_features()"},
    };
    for (const Case& c : cases) {
        std::string err;
        EXPECT_TRUE(match(c.v, f, make_nil(), &err).is_nil());
        EXPECT_EQ(err, c.err);
        EXPECT_TRUE(match(f, c.v, make_nil(), &err).is_nil());
        EXPECT_EQ(err, c.err);
    }
}
