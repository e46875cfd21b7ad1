// image_features: the sampling pairs, level sizes and budgets, where a
// corner of a shrunk picture is reported, suppression ties, and a golden
// of the descriptors themselves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "learn/vision/feature_match.h"
#include "learn/vision/features.h"
#include "run_process.h"
#include "support/script.h"
#include "ui/canvas/canvas.h"

using namespace ovex::userland::velth;

namespace {

std::vector<uint32_t> picture(int32_t w, int32_t h, uint32_t fill) { return std::vector<uint32_t>(size_t(w) * size_t(h), fill); }

void fill_rect(std::vector<uint32_t>& px, int32_t w, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t c) {
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x) px[size_t(y) * size_t(w) + size_t(x)] = c;
}

// A textured scene: rectangles of many greys from a fixed generator.
std::vector<uint32_t> blocks_scene(int32_t w, int32_t h, uint64_t seed) {
    auto px = picture(w, h, 0xFF808080u);
    uint64_t s = seed;
    auto next = [&s] {
        s ^= s << 13, s ^= s >> 7, s ^= s << 17;
        return s;
    };
    for (int k = 0; k < 120; ++k) {
        int32_t x0 = int32_t(next() % uint64_t(w - 40)), y0 = int32_t(next() % uint64_t(h - 40));
        int32_t bw = 8 + int32_t(next() % 40), bh = 8 + int32_t(next() % 40);
        uint32_t g = uint32_t(next() % 256);
        fill_rect(px, w, x0, y0, std::min(w, x0 + bw), std::min(h, y0 + bh), 0xFF000000u | g << 16 | (255 - g) << 8 | g / 2);
    }
    return px;
}

Value features_of(std::vector<uint32_t> px, int32_t w, int32_t h, const std::string& err_expect = "") {
    velth_test::ScriptVm vm;
    std::vector<Value> args = {make_canvas_value(w, h, std::move(px))};
    std::string err;
    Value v = image_features_builtin(*vm.vm, args, err);
    EXPECT_EQ(err, err_expect);
    return v;
}

}  // namespace

TEST(Features, SamplingPairsFromTheFixedSeed) {
    const auto& p = sampling_pairs();
    ASSERT_EQ(p.size(), 256u);
    EXPECT_EQ(&p, &sampling_pairs());
    const int32_t first[4][4] = {{1, 6, -12, 3}, {-2, 3, 4, -7}, {9, -6, 2, 3}, {-3, 0, -3, 3}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(p[size_t(k)].x1, first[k][0]) << k;
        EXPECT_EQ(p[size_t(k)].y1, first[k][1]) << k;
        EXPECT_EQ(p[size_t(k)].x2, first[k][2]) << k;
        EXPECT_EQ(p[size_t(k)].y2, first[k][3]) << k;
    }
    EXPECT_EQ(p[255].x1, 0);
    EXPECT_EQ(p[255].y1, -2);
    EXPECT_EQ(p[255].x2, 5);
    EXPECT_EQ(p[255].y2, 2);
    for (const SamplingPair& q : p) {
        EXPECT_TRUE(q.x1 != q.x2 || q.y1 != q.y2);
        for (int32_t c : {q.x1, q.y1, q.x2, q.y2}) EXPECT_LE(std::abs(c), 13);
    }
}

TEST(Features, LevelBudgets) {
    const int64_t five[] = {413, 206, 103, 52, 26};
    for (int32_t L = 0; L < 5; ++L) EXPECT_EQ(level_budget(800, 5, L), five[L]) << L;
    EXPECT_EQ(level_budget(800, 1, 0), 800);
    EXPECT_EQ(level_budget(1, 12, 11), 1);  // never below one
}

TEST(Features, ShrunkCornerIsReportedInInputPixels) {
    // A 2x2 bright dot at (200, 100) of a 1600 x 1200 picture is one bright
    // pixel at (100, 50) of the 800 x 600 level 0 (s = 2).
    auto px = picture(1600, 1200, 0xFF000000u);
    fill_rect(px, 1600, 200, 100, 202, 102, 0xFFFFFFFFu);
    Value v = features_of(px, 1600, 1200);
    const MapObj* m = v.map_obj();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->find("w")->payload.i, 1600);
    EXPECT_EQ(m->find("h")->payload.i, 1200);
    const auto& pts = m->find("points")->list_obj()->items;
    ASSERT_GE(pts.size(), 1u);
    const auto& k = pts[0].list_obj()->items;
    EXPECT_EQ(k[0].payload.r, 200.5);
    EXPECT_EQ(k[1].payload.r, 100.5);
    EXPECT_EQ(k[3].payload.r, 62.0);
    EXPECT_EQ(m->find("desc")->bytes_obj()->data.size(), pts.size() * 32);
}

TEST(Features, SizesThatGiveOneLevelOrNone) {
    // 60 x 60: level 1 would be 42 x 42, so level 0 alone, tested on 20..39.
    // Dots inside that area are found at level size 31; one at x 41 is not.
    auto px = picture(60, 60, 0xFF101010u);
    fill_rect(px, 60, 25, 25, 26, 26, 0xFFF0F0F0u);
    fill_rect(px, 60, 41, 30, 42, 31, 0xFFF0F0F0u);
    Value v = features_of(px, 60, 60);
    const auto& pts = v.map_obj()->find("points")->list_obj()->items;
    ASSERT_EQ(pts.size(), 1u);
    EXPECT_EQ(pts[0].list_obj()->items[0].payload.r, 25.0);
    EXPECT_EQ(pts[0].list_obj()->items[3].payload.r, 31.0);
    // 47 pixels high, or uniform: nothing at all.
    struct Case {
        int32_t w, h;
        uint32_t fill;
    };
    for (Case c : {Case{300, 47, 0}, Case{200, 200, 0xFF777777u}}) {
        auto q = c.fill ? picture(c.w, c.h, c.fill) : blocks_scene(c.w, c.h, 7);
        Value r = features_of(q, c.w, c.h);
        EXPECT_EQ(r.map_obj()->find("n")->payload.i, 0) << c.w << "x" << c.h;
        EXPECT_TRUE(r.map_obj()->find("desc")->bytes_obj()->data.empty());
    }
}

TEST(Features, EqualNeighbouringScoresKeepTheEarlier) {
    // A bright 2 x 1 bar at level 0: its two pixels score alike; only the
    // left one survives suppression.
    auto px = picture(60, 60, 0xFF000000u);
    fill_rect(px, 60, 30, 30, 32, 31, 0xFFFFFFFFu);
    Value v = features_of(px, 60, 60);
    const auto& pts = v.map_obj()->find("points")->list_obj()->items;
    ASSERT_EQ(pts.size(), 1u);
    EXPECT_EQ(pts[0].list_obj()->items[0].payload.r, 30.0);
    EXPECT_EQ(pts[0].list_obj()->items[1].payload.r, 30.0);
}

TEST(Features, OptionsClampAndANonMapIsIgnored) {
    const auto scene = blocks_scene(400, 300, 11);
    velth_test::ScriptVm vm;
    auto run = [&](Value opts) {
        std::vector<Value> args = {make_canvas_value(400, 300, scene)};
        if (!opts.is_nil()) args.push_back(opts);
        std::string err;
        Value v = image_features_builtin(*vm.vm, args, err);
        EXPECT_TRUE(err.empty()) << err;
        return v.map_obj()->find("n")->payload.i;
    };
    auto opts = [](std::initializer_list<std::pair<const char*, double>> kv) {
        auto m = new_map();
        for (auto& [k, x] : kv) m->set(k, make_real(x));
        return make_map_value(m);
    };
    const int64_t plain = run(make_nil());
    EXPECT_GT(plain, 50);
    EXPECT_EQ(run(make_int(5)), plain);
    EXPECT_EQ(run(opts({{"max", 0}})), run(opts({{"max", 1}})));
    EXPECT_EQ(run(opts({{"max", 10.9}, {"levels", 1}})), 10);
    EXPECT_EQ(run(opts({{"threshold", 1000}})), run(opts({{"threshold", 200}})));
    EXPECT_EQ(run(opts({{"levels", 99}})), run(opts({{"levels", 12}})));
    EXPECT_EQ(run(opts({{"max_side", 10}})), run(opts({{"max_side", 64}})));
    EXPECT_LT(run(opts({{"max_side", 64}})), plain);
}

TEST(Features, NotAPicture) {
    velth_test::ScriptVm vm;
    std::vector<Value> args = {make_int(3)};
    std::string err;
    EXPECT_TRUE(image_features_builtin(*vm.vm, args, err).is_nil());
    EXPECT_EQ(err, "image_features() expects a canvas handle as first argument");
}

TEST(Features, DescriptorGolden) {
    // Byte-exact descriptors belong to the Linux build: another maths
    // library may round an angle's offsets the other way.
    if (velth_test::windows_programs()) GTEST_SKIP() << "descriptor goldens are kept to the Linux build";
    Value v = features_of(blocks_scene(640, 480, 3), 640, 480);
    const auto& desc = v.map_obj()->find("desc")->bytes_obj()->data;
    uint64_t fnv = 0xcbf29ce484222325ull;
    for (uint8_t b : desc) fnv = (fnv ^ b) * 0x100000001b3ull;
    const auto& pts = v.map_obj()->find("points")->list_obj()->items;
    double sx = 0, sa = 0;
    for (const Value& p : pts) sx += p.list_obj()->items[0].payload.r, sa += p.list_obj()->items[2].payload.r;
    std::printf("golden: n %zu fnv %016llx sum x %.6f sum angle %.6f\n", pts.size(), (unsigned long long)fnv, sx, sa);
    EXPECT_EQ(pts.size(), 441u);
    EXPECT_EQ(fnv, 0x3c63ac2a26db7b09ull);
}

TEST(Features, StoredFeaturesOfADrawnScene) {
    // Positions and sizes involve no maths library and agree everywhere; the
    // descriptors are byte-exact on Linux, and elsewhere must still match
    // the stored ones point for point.
    std::ifstream in(std::string(VELTH_TEST_DATA) + "/learn/vision/blocks_features.txt");
    ASSERT_TRUE(in) << "fixture missing";
    std::vector<Keypoint> stored;
    for (std::string line; std::getline(in, line);) {
        std::istringstream f(line);
        Keypoint k;
        std::string hex;
        f >> k.x >> k.y >> k.size >> hex;
        ASSERT_EQ(hex.size(), 64u);
        for (size_t i = 0; i < 32; ++i) k.desc[i] = uint8_t(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
        stored.push_back(k);
    }
    const auto got = detect_features(blocks_scene(640, 480, 3), 640, 480, 800, 120, 20, 5);
    ASSERT_EQ(got.size(), stored.size());
    size_t same = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].x, stored[i].x) << i;
        EXPECT_EQ(got[i].y, stored[i].y) << i;
        EXPECT_EQ(got[i].size, stored[i].size) << i;
        const int32_t d = descriptor_distance(got[i].desc.data(), stored[i].desc.data());
        EXPECT_LE(d, 8) << i;
        same += d == 0;
    }
    std::vector<Point2> from, to;
    match_keypoints(got, stored, 0.8, 64, from, to);
    size_t in_place = 0;
    for (size_t k = 0; k < from.size(); ++k) in_place += from[k].x == to[k].x && from[k].y == to[k].y;
    std::printf("stored scene: %zu of %zu descriptors identical, %zu matches, %zu in place\n", same, got.size(),
                from.size(), in_place);
    EXPECT_GE(in_place, got.size() * 9 / 10);
    if (!velth_test::windows_programs()) {
        EXPECT_EQ(same, got.size()) << "descriptor goldens are kept to the Linux build";
    }
}
