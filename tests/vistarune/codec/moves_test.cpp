#include "vistarune/codec/moves.h"

#include <gtest/gtest.h>

#include "scenes.h"
#include "vistarune/codec/screen_codec.h"
#include "vistarune/codec/transform.h"

using namespace ovex::vistarune;
using codec_scenes::rgb;

namespace {

std::vector<uint8_t> changed_map(const Image& a, const Image& b) {
    int ta = (a.width + 63) / 64, td = (a.height + 63) / 64;
    std::vector<uint8_t> m(size_t(ta * td), 0);
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            size_t i = size_t(y) * size_t(a.width) + size_t(x);
            if (a.pixels[i] != b.pixels[i]) m[size_t((y / 64) * ta + x / 64)] = 1;
        }
    return m;
}

MoveList moves_between(const Image& previous, const Image& now) {
    Crew crew(2);
    std::vector<uint8_t> m = changed_map(previous, now);
    return find_moves(now, previous, m.data(), (now.width + 63) / 64, crew);
}

// The band-limit scenes: 1024 x 192 pictures of noise, with a move (3, 30)
// whose runs, sampled at rows 5 and 20, land in the first band (rows 35 and
// 50), and a move (-5, 2) found ten times in the last band. Each scene fills
// the first band's quota before (3, 30) can count, so only (-5, 2) is found,
// on both paths.
constexpr int kBandW = 1024, kBandH = 192;

Image band_noise(uint64_t seed) {
    codec_scenes::Rng r(seed);
    Image img;
    img.reset(kBandW, kBandH);
    for (auto& p : img.pixels) p = 0xFF000000u | (r.next() & 0xFFFFFFu);
    return img;
}

uint32_t& pixel_at(Image& img, int x, int y) { return img.pixels[size_t(y) * size_t(img.width) + size_t(x)]; }

void plant_band_moves(Image& before, Image& now) {
    for (int tx = 0; tx < kBandW / 64; ++tx)
        for (auto [sx, sy] : {std::pair{64 * tx, 5}, std::pair{64 * tx + 29, 20}})
            for (int k = 0; k < 32; ++k) pixel_at(before, sx + k + 3, sy + 30) = pixel_at(now, sx + k, sy);
    for (int tx = 1; tx <= 10; ++tx)
        for (int k = 0; k < 32; ++k) pixel_at(before, 64 * tx + k - 5, 133 + 2) = pixel_at(now, 64 * tx + k, 133);
}

void expect_only_the_last_band_move(const Image& before, const Image& now) {
    for (TransformPath path : {TransformPath::scalar, TransformPath::automatic}) {
        ASSERT_TRUE(transform_path_force(path));
        MoveList m = moves_between(before, now);
        ASSERT_EQ(m.count, 1);
        EXPECT_EQ(m.move[0], (Move{-5, 2}));
    }
    transform_path_force(TransformPath::automatic);
}

Image page(int w, int h, int first_line) {
    Image img;
    img.reset(w, h);
    codec_scenes::text_page(img, 0, 0, w, h, first_line, rgb(0, 0, 0), rgb(255, 255, 255));
    return img;
}

Image shifted_up(const Image& tall, int rows, int h) {
    Image out;
    out.reset(tall.width, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < tall.width; ++x)
            out.pixels[size_t(y) * size_t(tall.width) + size_t(x)] = tall.pixels[size_t(y + rows) * size_t(tall.width) + size_t(x)];
    return out;
}

}  // namespace

TEST(Moves, ScrollBy10RowsComesFirst) {
    Image tall = page(320, 260, 0);
    Image before = shifted_up(tall, 0, 240), after = shifted_up(tall, 10, 240);
    MoveList m = moves_between(before, after);
    ASSERT_GE(m.count, 1);
    EXPECT_EQ(m.move[0], (Move{0, 10}));
}

TEST(Moves, NoMovesWhenThereIsNothingToFollow) {
    Image tall = page(320, 260, 0);
    Image before = shifted_up(tall, 0, 240), after = shifted_up(tall, 10, 240);
    // Two changed tiles only.
    Image two = before;
    codec_scenes::text_line(two, 0, 2, 120, 4242, rgb(0, 0, 0), rgb(255, 255, 255));
    EXPECT_EQ(moves_between(before, two).count, 0);
    // 63 pixels wide.
    Image narrow_b = shifted_up(page(63, 260, 0), 0, 240), narrow_a = shifted_up(page(63, 260, 0), 10, 240);
    EXPECT_EQ(moves_between(narrow_b, narrow_a).count, 0);
    // A flat change gives no samples.
    Image flat = before;
    codec_scenes::fill(flat, 0, 0, 320, 240, rgb(9, 9, 9));
    EXPECT_EQ(moves_between(before, flat).count, 0);
}

TEST(Moves, RankingKeepsThreeOrMoreAndOrdersTiesByKey) {
    auto rep = [](std::vector<Move>& v, Move m, int n) {
        for (int i = 0; i < n; ++i) v.push_back(m);
    };
    std::vector<Move> v;
    rep(v, {5, 0}, 3);
    rep(v, {-1, 0}, 3);
    rep(v, {0, 7}, 2);    // twice: dropped
    rep(v, {0, -4}, 9);
    rep(v, {2, 2}, 4);
    rep(v, {3, 3}, 3);    // fifth by order: left out
    MoveList m = rank_moves(v);
    ASSERT_EQ(m.count, 4);
    EXPECT_EQ(m.move[0], (Move{0, -4}));
    EXPECT_EQ(m.move[1], (Move{2, 2}));
    EXPECT_EQ(m.move[2], (Move{-1, 0}));  // negative dx ranks above any other
    EXPECT_EQ(m.move[3], (Move{5, 0}));
}

TEST(Moves, ScrolledTilesGoAsCopies) {
    Image tall = page(640, 500, 0);
    Image before = shifted_up(tall, 0, 480), after = shifted_up(tall, 10, 480);
    ScreenEncoder enc(2);
    ScreenDecoder dec(2);
    EncodeStats st;
    std::string error;
    std::vector<uint8_t> full = enc.encode(before, 600000, &st);
    ASSERT_TRUE(dec.decode(full, error));
    std::vector<uint8_t> upd = enc.encode(after, 600000, &st);
    ASSERT_TRUE(dec.decode(upd, error)) << error;
    EXPECT_EQ(dec.image().pixels, enc.rebuilt().pixels);
    int blocks = st.copied_blocks + st.palette_blocks + st.transform_blocks + st.exact_blocks;
    EXPECT_GT(st.copied_blocks * 10, blocks * 8) << st.copied_blocks << " of " << blocks;
    std::printf("scroll by 10 rows at 640x480: full %zu B, update %zu B\n", full.size(), upd.size());
    EXPECT_LT(upd.size() * 4, full.size());
}

TEST(Moves, DraggedWindowIsCopiedAndKeepsItsSourceQuality) {
    // A noisy window (sent lossily) dragged over a still flat background:
    // its blocks copy with the move, and stay marked lossy, so the still
    // picture is sharpened to exact afterwards.
    Image back;
    back.reset(512, 384);
    codec_scenes::fill(back, 0, 0, 512, 384, rgb(30, 60, 90));
    auto with_window = [&](int x, int y) {
        Image f = back;
        codec_scenes::photo(f, x, y, 160, 128, 5);
        return f;
    };
    ScreenEncoder enc(2);
    ScreenDecoder dec(2);
    EncodeStats st;
    std::string error;
    Image a = with_window(64, 64), b = with_window(64 + 37, 64 + 21);
    ASSERT_TRUE(dec.decode(enc.encode(a, 600000, &st), error));
    ASSERT_GT(st.transform_blocks, 0);
    std::vector<uint8_t> upd = enc.encode(b, 600000, &st);
    ASSERT_TRUE(dec.decode(upd, error)) << error;
    EXPECT_EQ(dec.image().pixels, enc.rebuilt().pixels);
    EXPECT_GT(st.copied_blocks, 30);
    int frames = 0;
    do {
        std::vector<uint8_t> f = enc.encode(b, 600000, &st);
        if (f.empty()) break;
        ASSERT_TRUE(dec.decode(f, error)) << error;
        ++frames;
    } while (!st.settled && frames < 50);
    EXPECT_TRUE(st.settled);
    EXPECT_GT(frames, 0);
    Image want = b;
    for (auto& p : want.pixels) p |= 0xFF000000u;
    EXPECT_EQ(dec.image().pixels, want.pixels);
}

// The vector search rolls eight rows at a time and leaves the last columns
// and rows to the plain loop: every width and height must find what the
// plain loop finds, down to the order of equal counts.
TEST(Moves, EveryPathFindsTheSameMoves) {
    struct Size {
        int w, h;
    };
    for (Size sz : {Size{64, 270}, Size{67, 301}, Size{130, 150}, Size{333, 203}}) {
        SCOPED_TRACE(testing::Message() << sz.w << "x" << sz.h);
        Image tall = page(sz.w, sz.h + 30, 3);
        Image before = shifted_up(tall, 0, sz.h), after = shifted_up(tall, 7, sz.h);
        // A second block moved sideways, so two moves compete.
        for (int y = 0; y < sz.h / 2; ++y)
            for (int x = 0; x + 3 < sz.w / 2; ++x)
                after.pixels[size_t(y) * size_t(sz.w) + size_t(x)] = before.pixels[size_t(y) * size_t(sz.w) + size_t(x + 3)];
        std::vector<MoveList> found;
        for (TransformPath path : {TransformPath::scalar, TransformPath::automatic}) {
            ASSERT_TRUE(transform_path_force(path));
            found.push_back(moves_between(before, after));
        }
        transform_path_force(TransformPath::automatic);
        EXPECT_GE(found[0].count, 1);
        ASSERT_EQ(found[1].count, found[0].count);
        for (int k = 0; k < found[0].count; ++k) EXPECT_EQ(found[1].move[k], found[0].move[k]);
    }
}

// Each band of 64 rows of the previous picture keeps only its first 4000
// matches, however the search is split up: a band whose top half repeats a
// sampled run thousands of times hides a move in its bottom half, while a
// smaller move in another band still counts.
TEST(Moves, MatchLimitHoldsForAWholeBand) {
    Image now = band_noise(1), before = band_noise(2);
    // The run sampled at (0, 5) alternates two colours, so it is found at
    // every other position of a row made of them.
    const uint32_t a = rgb(10, 20, 30), b = rgb(200, 100, 50);
    for (int x = 0; x < 32; ++x) pixel_at(now, x, 5) = x % 2 ? b : a;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < kBandW; ++x) pixel_at(before, x, y) = x % 2 ? b : a;
    plant_band_moves(before, now);
    expect_only_the_last_band_move(before, now);
}

// A stretch of one colour has one hash at every position inside it. When a
// sampled run's hash happens to equal it, the stretch matches all along and
// fills its band's quota of matches just as the rolling search would, so a
// move further down that band stays hidden: whole rows, and margins at
// either end of a row.
TEST(Moves, OneColourStretchesCountTheirMatchesEverywhere) {
    struct Stretch {
        const char* name;
        int x0, x1;
    };
    for (Stretch st : {Stretch{"whole rows", 0, kBandW}, Stretch{"left margins", 0, kBandW - 100},
                       Stretch{"right margins", 100, kBandW}}) {
        SCOPED_TRACE(st.name);
        Image now = band_noise(3), before = band_noise(4);
        // The search's hash of 32 pixels: h = h * K + p. The run sampled at
        // (0, 5) gets the last pixel that makes its hash that of 32 pixels of c.
        auto hash = [](const uint32_t* p) {
            uint32_t v = 0;
            for (int k = 0; k < 32; ++k) v = v * 0x9E3779B1u + p[k];
            return v;
        };
        const uint32_t c = rgb(240, 240, 240);
        const uint32_t flat[32] = {c, c, c, c, c, c, c, c, c, c, c, c, c, c, c, c,
                                   c, c, c, c, c, c, c, c, c, c, c, c, c, c, c, c};
        pixel_at(now, 31, 5) = 0;
        pixel_at(now, 31, 5) = hash(flat) - hash(&pixel_at(now, 0, 5));
        ASSERT_EQ(hash(&pixel_at(now, 0, 5)), hash(flat));
        // The band's first 32 rows holding c, rolled together: at least
        // 32 * 893 matches, far over the band's 4000.
        for (int y = 0; y < 32; ++y)
            for (int x = st.x0; x < st.x1; ++x) pixel_at(before, x, y) = c;
        plant_band_moves(before, now);
        expect_only_the_last_band_move(before, now);
    }
}
