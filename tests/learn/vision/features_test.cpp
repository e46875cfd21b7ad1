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
#include "learn/vision/grey_resample.h"
#include "run_process.h"
#include "support/script.h"
#include "ui/canvas/canvas.h"

using namespace ovex::userland::velth;

namespace {

// Draws synthetic ARGB pictures in flat row-major vectors, runs the corner detector on them and
// holds the keypoints and descriptors to worked numbers, a hash and a stored fixture. Most tests
// wrap the pixels in a canvas value and call the image_features builtin on a fresh script VM; the
// stored-scene test calls detect_features directly and passes the result on to the matcher. The
// scene generator is deterministic, so the golden hash and the fixture hold just as long as its
// draws keep their order. Text helpers reduce unlike results to strings so that one table can
// compare them.
std::vector<uint32_t> picture(int32_t w, int32_t h, uint32_t fill) { return std::vector<uint32_t>(size_t(w) * size_t(h), fill); }

// Covers columns x0 to x1 - 1 and rows y0 to y1 - 1, so a single pixel at 25 is written 25, 25,
// 26, 26. Nothing is clipped: the caller must keep the rectangle inside the picture.
void fill_rect(std::vector<uint32_t>& px, int32_t w, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t c) {
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x) px[size_t(y) * size_t(w) + size_t(x)] = c;
}

// A textured scene: rectangles of many greys from a fixed generator.
std::vector<uint32_t> blocks_scene(int32_t w, int32_t h, uint64_t seed) {
    auto px = picture(w, h, 0xFF808080u);
    // The seed must not be zero: xor and shifts of zero give zero, and each draw would then return
    // 0.
    uint64_t s = seed;
    auto next = [&s] {
        s ^= s << 13, s ^= s >> 7, s ^= s << 17;
        return s;
    };
    for (int k = 0; k < 120; ++k) {
        // Both sides must exceed 40, since the remainder is taken by w - 40 and h - 40. The order
        // of the draws (x, y, width, height, grey) is part of the scene; changing it changes each
        // stored result.
        int32_t x0 = int32_t(next() % uint64_t(w - 40)), y0 = int32_t(next() % uint64_t(h - 40));
        // Sizes run from 8 to 47. In a 640 wide scene a block may start at 599 and reach 646,
        // which is why the fill below cuts it at the picture's edge.
        int32_t bw = 8 + int32_t(next() % 40), bh = 8 + int32_t(next() % 40);
        uint32_t g = uint32_t(next() % 256);
        // The channels come from one draw but differ: 200 gives red 200, green 55, blue 100.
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

// Streams print six significant digits by default, so 31.0 becomes "31" and smaller differences do
// not show in a comparison.
std::string text_of(const std::vector<double>& v) {
    std::ostringstream o;
    for (size_t i = 0; i < v.size(); ++i) o << (i ? " " : "") << v[i];
    return o.str();
}
std::string grey_text(const GreyPlane& v) { return text_of(std::vector<double>(v.begin(), v.end())); }
std::string pair_text(const SamplingPair& p) { return text_of(std::vector<double>{double(p.x1), double(p.y1), double(p.x2), double(p.y2)}); }

// The first keypoint's x, y and size, and how many there are.
std::string first_point(std::vector<uint32_t> px, int32_t w, int32_t h) {
    Value v = features_of(std::move(px), w, h);
    const auto& pts = v.map_obj()->find("points")->list_obj()->items;
    // Returning here keeps pts[0] from being read when nothing was detected.
    if (pts.empty()) return "n 0";
    const auto& k = pts[0].list_obj()->items;
    // Item 2, the angle, is left out because it depends on the maths library.
    return text_of(std::vector<double>{k[0].payload.r, k[1].payload.r, k[3].payload.r}) + " of " + std::to_string(pts.size());
}

TEST(Features, WorkedExamples) {
    const auto& pairs = sampling_pairs();
    // A 2x2 bright dot at (200, 100) of a 1600 x 1200 picture is one bright
    // pixel at (100, 50) of the 800 x 600 level 0 (s = 2).
    auto big = picture(1600, 1200, 0xFF000000u);
    fill_rect(big, 1600, 200, 100, 202, 102, 0xFFFFFFFFu);
    // 60 x 60: level 1 would be 42 x 42, so level 0 alone, tested on
    // 20..39: the dot at 25 is found (size 31, level 0), the one at 41 not.
    auto small = picture(60, 60, 0xFF101010u);
    fill_rect(small, 60, 25, 25, 26, 26, 0xFFF0F0F0u);
    fill_rect(small, 60, 41, 30, 42, 31, 0xFFF0F0F0u);
    std::vector<double> budgets;
    // The wanted budgets halve from level to level and still add up to the whole: 413 + 206 + 103
    // + 52 + 26 = 800.
    for (int32_t L = 0; L < 5; ++L) budgets.push_back(double(level_budget(800, 5, L)));
    std::vector<float> seven(7 * 7);
    for (size_t i = 0; i < seven.size(); ++i) seven[i] = float(i);
    // Five columns by three rows. Halving wants (0 + 1 + 10 + 11) / 4 = 5.5 and (2 + 3 + 12 + 13)
    // / 4 = 7.5; the odd last column and row are dropped.
    const GreyPlane ramp{0, 1, 2, 3, 4, 10, 11, 12, 13, 14, 20, 21, 22, 23, 24};
    std::vector<uint32_t> cols(10);  // greys 0, 20, .., 180
    for (uint32_t i = 0; i < 10; ++i) cols[i] = 0xFF000000u | (i * 20) << 16 | (i * 20) << 8 | (i * 20);
    const std::vector<uint32_t> mid(6, 0xFF808080u);
    struct Row {
        const char* what;
        std::string got, want;
    };
    // The big picture's corner is wanted at (100 + 0.5) * 2 - 0.5 = 200.5, with size 31 * 2 = 62;
    // substr keeps those 14 characters and drops the count. Shrinking 1..5 to two columns wants
    // the means of 1, 2, 3 and of 3, 4, 5: the middle column counts whole in both, where weighting
    // by area would give 1.8 and 4.2.
    const Row rows[] = {
            {"first pair", pair_text(pairs[0]), "1 6 -12 3"},
            {"second pair", pair_text(pairs[1]), "-2 3 4 -7"},
            {"third pair", pair_text(pairs[2]), "9 -6 2 3"},
            {"fourth pair", pair_text(pairs[3]), "-3 0 -3 3"},
            {"last pair", pair_text(pairs[255]), "0 -2 5 2"},
            {"1600x1200 corner at level-0 (100, 50)", first_point(big, 1600, 1200).substr(0, 14), "200.5 100.5 62"},
            {"budgets of 800 over 5 levels", text_of(budgets), "413 206 103 52 26"},
            {"one level of 800", std::to_string(level_budget(800, 1, 0)), "800"},
            {"60x60: level 0 only", first_point(small, 60, 60), "25 25 31 of 1"},
            {"47 pixels high", first_point(blocks_scene(300, 47, 7), 300, 47), "n 0"},
            {"uniform picture", first_point(picture(200, 200, 0xFF777777u), 200, 200), "n 0"},
            {"resize_area 5x1 to 2x1", grey_text(resize_area({1, 2, 3, 4, 5}, 5, 1, 2, 1)), "2 4"},
            {"resize_area to the same size", grey_text(resize_area(ramp, 5, 3, 5, 3)), grey_text(ramp)},
            {"halve_mean 5x3", grey_text(halve_mean(ramp, 5, 3)), "5.5 7.5"},
            {"box_mean5 corner: the 3x3 mean", grey_text({box_mean5(seven, 7, 7)[0]}), "8"},
            {"box_mean5 of a constant", grey_text(box_mean5(GreyPlane(12, 7.25f), 4, 3)), grey_text(GreyPlane(12, 7.25f))},
            {"grey_block_mean of 0xFF808080", grey_text(grey_block_mean(mid.data(), 3, 2, 2, 1)), "128 128"},
            {"grey_block_mean 10 to 4 columns (0, 2, 5, 7, 10)", grey_text(grey_block_mean(cols.data(), 10, 1, 4, 1)),
             "10 60 110 160"},
    };
    for (const Row& r : rows) EXPECT_EQ(r.got, r.want) << r.what;
    ASSERT_EQ(pairs.size(), 256u);
    // The same address twice shows that callers share one table instead of getting a copy each.
    EXPECT_EQ(&pairs, &sampling_pairs());
    for (const SamplingPair& q : pairs) {
        // A pair whose ends coincide would sample one point twice and tell nothing about the
        // picture.
        EXPECT_TRUE(q.x1 != q.x2 || q.y1 != q.y2);
        for (int32_t c : {q.x1, q.y1, q.x2, q.y2}) EXPECT_LE(std::abs(c), 13);
    }
}

TEST(Features, EqualNeighbouringScoresKeepTheEarlier) {
    // A bright 2 x 1 bar at level 0: its two pixels score alike; only the
    // left one survives suppression.
    auto px = picture(60, 60, 0xFF000000u);
    fill_rect(px, 60, 30, 30, 32, 31, 0xFFFFFFFFu);
    Value v = features_of(px, 60, 60);
    const auto& pts = v.map_obj()->find("points")->list_obj()->items;
    // A fatal check, because the next lines index pts[0]. At 60 x 60 there is a single level, so a
    // second keypoint could not come from a shrunk copy of the bar.
    ASSERT_EQ(pts.size(), 1u);
    EXPECT_EQ(pts[0].list_obj()->items[0].payload.r, 30.0);
    EXPECT_EQ(pts[0].list_obj()->items[1].payload.r, 30.0);
}

TEST(Features, OptionsClampAndANonMapIsIgnored) {
    const auto scene = blocks_scene(400, 300, 11);
    velth_test::ScriptVm vm;
    // A nil leaves the options argument out altogether. The checks inside are EXPECT because
    // gtest's ASSERT macros need a function that returns void.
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
    // An out-of-range value must give the same count as the bound it is clamped to: 0 as 1 here,
    // and below 1000 as 200, 99 as 12 and 10 as 64.
    EXPECT_EQ(run(opts({{"max", 0}})), run(opts({{"max", 1}})));
    // The fraction is cut off, not rounded, so 10.9 gives 10 and not 11; the single level gets the
    // whole budget.
    EXPECT_EQ(run(opts({{"max", 10.9}, {"levels", 1}})), 10);
    EXPECT_EQ(run(opts({{"threshold", 1000}})), run(opts({{"threshold", 200}})));
    EXPECT_EQ(run(opts({{"levels", 99}})), run(opts({{"levels", 12}})));
    EXPECT_EQ(run(opts({{"max_side", 10}})), run(opts({{"max_side", 64}})));
    // Without this the equality above would also hold if max_side were ignored.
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
    // FNV-1a takes in one byte at a time, so the hash depends on the order of the keypoints as
    // well as on their bits.
    for (uint8_t b : desc) fnv = (fnv ^ b) * 0x100000001b3ull;
    const auto& pts = v.map_obj()->find("points")->list_obj()->items;
    double sx = 0, sa = 0;
    for (const Value& p : pts) sx += p.list_obj()->items[0].payload.r, sa += p.list_obj()->items[2].payload.r;
    // Printed ahead of the checks, so the actual figures are in the log when one fails.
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
        // A shorter string would make substr or stoi throw below instead of failing the test.
        ASSERT_EQ(hex.size(), 64u);
        for (size_t i = 0; i < 32; ++i) k.desc[i] = uint8_t(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
        stored.push_back(k);
    }
    const auto got = detect_features(blocks_scene(640, 480, 3), 640, 480, 800, 120, 20, 5);
    // The loop below pairs the two lists by index, so both their length and their order must
    // agree.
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
    // Integer arithmetic rounds down: 441 keypoints would need 396 matches in place.
    EXPECT_GE(in_place, got.size() * 9 / 10);
    if (!velth_test::windows_programs()) {
        EXPECT_EQ(same, got.size()) << "descriptor goldens are kept to the Linux build";
    }
}
