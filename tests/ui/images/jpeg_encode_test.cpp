// The JPEG writer against libjpeg-turbo's tools, jpeginfo, PIL's view of the
// quantisation tables and ImageMagick's sampling factors.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "support/oracle.h"
#include "support/run_process.h"
#include "ui/images/jpeg.h"

using namespace ovex::userland::velth;
using velth_test::run_oracle;
using velth_test::sh_quote;

namespace {

// The stream is a temporary, so it is flushed and closed at the end of its statement and a tool
// can open the path as soon as this returns. The file stays on disk until the caller removes it.
std::string save(const std::vector<std::uint8_t>& f) {
    const std::string path = velth_test::temp_path("velth-jpeg") + ".jpg";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), long(f.size()));
    return path;
}

// The DQT entries of a file in zig-zag order, as written.
std::vector<int> dqt_of(const std::vector<std::uint8_t>& f) {
    // Starts after the two-byte start marker and hops from segment to segment. The bound keeps
    // both length bytes readable.
    for (std::size_t at = 2; at + 4 < f.size();) {
        const std::size_t len = std::size_t(f[at + 2]) << 8 | f[at + 3];
        // A segment's length counts its own two bytes but not the marker, so the body runs from at
        // + 4 to at + 2 + len. Only the first DQT segment is returned, with each table's id byte
        // still in front of its 64 entries.
        if (f[at + 1] == 0xDB) return std::vector<int>(f.begin() + long(at) + 4, f.begin() + long(at + 2 + len));
        at += 2 + len;
    }
    return {};
}

// Opaque ramps in red and green with six bits of noise in blue. The standard fixes mt19937's
// sequence, so a seed gives the same picture everywhere; the pinned digests rely on that and on
// drawing one number per pixel, row by row.
std::vector<std::uint32_t> photo(int w, int h, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint32_t> px(std::size_t(w) * std::size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px[std::size_t(y * w + x)] = 0xFF000000u | std::uint32_t((x * 7 + y) & 0xFF) << 16 |
                                         std::uint32_t((y * 5) & 0xFF) << 8 | (rng() & 0x3F);
    return px;
}

}  // namespace

TEST(JpegEncode, TablesFollowTheQuality) {
    std::uint8_t t[64];
    jpeg_quant_table(0, 100, t);
    for (std::uint8_t v : t) EXPECT_EQ(v, 1);
    jpeg_quant_table(1, 1, t);
    for (std::uint8_t v : t) EXPECT_EQ(v, 255);
    // Quality 50 leaves the base table unscaled. Entries 0 and 63 sit at the same place in natural
    // and zig-zag order, so these checks hold for either.
    jpeg_quant_table(0, 50, t);
    EXPECT_EQ(t[0], 16);
    EXPECT_EQ(t[63], 99);
    // Refusals come back as an empty vector. The frame header stores each side in 16 bits, so
    // 65536 is the first height that cannot be written; only one pixel exists here, so the size
    // has to be refused before pixels are read.
    EXPECT_TRUE(encode_jpeg(nullptr, 1, 1, 85).empty());
    const std::uint32_t px = 0;
    EXPECT_TRUE(encode_jpeg(&px, 0, 1, 85).empty());
    EXPECT_TRUE(encode_jpeg(&px, 1, 65536, 85).empty());
}

TEST(JpegOracle, OutputPassesTheDecodersAndMatchesTheirTables) {
    VELTH_REQUIRE_ORACLE("command -v djpeg && command -v cjpeg && command -v jpeginfo");
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c 'import PIL'");
    const std::string ppm = velth_test::temp_path("velth-q") + ".ppm";
    {
        std::ofstream f(ppm, std::ios::binary);
        f << "P6\n8 8\n255\n" << std::string(192, '\x40');
    }
    // 89 and 90 lie on either side of the switch from subsampled to full chroma, which is checked
    // at the end of the loop.
    for (int q : {1, 10, 25, 50, 85, 89, 90, 100}) {
        // Neither 37 nor 21 is a multiple of 8, so the right and bottom blocks are partly filled.
        const auto px = photo(37, 21, std::uint32_t(q));
        const auto f = encode_jpeg(px.data(), 37, 21, q);
        const std::string path = save(f);
        EXPECT_TRUE(run_oracle("jpeginfo -c " + sh_quote(path))) << q;
        auto pnm = run_oracle("djpeg -pnm " + sh_quote(path));
        ASSERT_TRUE(pnm) << q;
        EXPECT_EQ(pnm->rfind("P6\n37 21\n255\n", 0), 0u) << q;
        // PIL lists each table in natural order; the file stores zig-zag.
        auto theirs = run_oracle("(cjpeg -baseline -quality " + std::to_string(q) + " " + sh_quote(ppm) +
                                 " | /usr/bin/python3 -c \"import sys,io; from PIL import Image; "
                                 "t=Image.open(io.BytesIO(sys.stdin.buffer.read())).quantization; "
                                 "print(' '.join(str(v) for k in sorted(t) for v in t[k]))\")");
        ASSERT_TRUE(theirs) << q;
        std::vector<int> want;
        std::istringstream in(*theirs);
        for (int v; in >> v;) want.push_back(v);
        std::vector<int> ours = dqt_of(f);
        // Two tables in one segment, each an id byte and 64 entries: 2 * 65 = 130.
        ASSERT_EQ(ours.size(), 130u);
        std::vector<int> natural(128);
        // The + 1 steps over the id byte. For the second table's first entry, ours[66] lands in
        // natural[64].
        for (int t = 0; t < 2; ++t)
            for (int i = 0; i < 64; ++i) natural[std::size_t(t * 64 + jpeg_zigzag[i])] = ours[std::size_t(t * 65 + 1 + i)];
        EXPECT_EQ(natural, want) << q;
        if (q == 89 || q == 90) {
            auto s = run_oracle("/usr/bin/identify -format '%[jpeg:sampling-factor]' " + sh_quote(path));
            ASSERT_TRUE(s);
            // The first three characters are the first component's factors, the luma ones.
            EXPECT_EQ(s->substr(0, 3), q == 89 ? "2x2" : "1x1") << *s;
        }
        std::remove(path.c_str());
    }
    std::remove(ppm.c_str());
}

TEST(JpegOracle, PixelsComeBackCloseAndTransparencyIsWhite) {
    VELTH_REQUIRE_ORACLE("command -v djpeg");
    struct Case {
        std::uint32_t colour;
        int want;  // grey level djpeg gives
    } cases[] = {{0x00000000, 255}, {0x80000000, 127}, {0xFFFFFFFF, 255}, {0xFF000000, 0}};
    // Pixels are blended over white: black at alpha 0x80 gives 255 - 128 = 127, and alpha 0 gives
    // 255 whatever the colour.
    for (const Case& c : cases) {
        const std::vector<std::uint32_t> px(std::size_t(20 * 11), c.colour);
        for (int q : {85, 95}) {
            const std::string path = save(encode_jpeg(px.data(), 20, 11, q));
            auto pnm = run_oracle("djpeg -pnm " + sh_quote(path));
            ASSERT_TRUE(pnm);
            // Taking the last 660 bytes avoids parsing the PNM header.
            const std::string body = pnm->substr(pnm->size() - 20 * 11 * 3);
            for (unsigned char v : body) ASSERT_NEAR(int(v), c.want, 2) << std::hex << c.colour << " q" << q;
            std::remove(path.c_str());
        }
    }
    // A 1x1 picture is a complete file of one block.
    const std::uint32_t one = 0xFF336699;
    const std::string path = save(encode_jpeg(&one, 1, 1, 90));
    auto pnm = run_oracle("djpeg -pnm " + sh_quote(path));
    ASSERT_TRUE(pnm);
    EXPECT_EQ(pnm->rfind("P6\n1 1\n255\n", 0), 0u);
    // The last byte is the pixel's blue channel.
    EXPECT_NEAR(int(std::uint8_t((*pnm)[pnm->size() - 1])), 0x99, 3);
    std::remove(path.c_str());
}

namespace {

// The xor comes before the multiply and the product wraps modulo 2^64, so the result depends on
// the order of the bytes as well as their values.
std::uint64_t fnv1a(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t h = 1469598103934665603ull;
    for (std::uint8_t c : bytes) h = (h ^ c) * 1099511628211ull;
    return h;
}

}  // namespace

// The exact bytes for pictures whose edges cut MCUs, with and without
// subsampling, with see-through rows among opaque ones: a faster path that
// changes one coefficient or one bit changes these. The small picture is
// coded as one run of strips; the large one in several, whose DC predictors
// carry over from run to run and whose bits are joined wherever they end,
// and it has a see-through patch on its right edge.
TEST(JpegEncode, BytesArePinned) {
    std::vector<std::uint32_t> small = photo(203, 77, 9);
    // Row 40 runs from alpha 0 to 202 across one colour, so blending is exercised at many levels
    // inside one row.
    for (int x = 0; x < 203; ++x) small[std::size_t(40 * 203 + x)] = std::uint32_t(x) << 24 | 0x336699;
    std::vector<std::uint32_t> large = photo(413, 301, 11);
    for (int x = 0; x < 413; ++x) large[std::size_t(150 * 413 + x)] = std::uint32_t(x % 256) << 24 | 0x336699;
    // The mask turns alpha 0xFF into 0x80 and leaves the colour alone, over columns 395 to 412 and
    // rows 200 to 229.
    for (int y = 200; y < 230; ++y)
        for (int x = 395; x < 413; ++x) large[std::size_t(y * 413 + x)] &= 0x80FFFFFFu;
    // Any change to the seeds, the ramps or the see-through areas above invalidates these values
    // as surely as a change in the encoder.
    const struct {
        int width, height, quality;
        std::size_t size;
        std::uint64_t digest;
    } cases[] = {{203, 77, 50, 2839, 0x04732f242ab46e6cull},    {203, 77, 85, 4842, 0xa36759823ef5ac1bull},
                 {203, 77, 95, 16958, 0xdbe7ac383c8fe9c8ull},   {203, 77, 100, 36936, 0x95bdcf6b10dc46d9ull},
                 {413, 301, 50, 17192, 0x9e2e997bd46f09cdull},  {413, 301, 85, 32572, 0xb8fac5c45c903213ull},
                 {413, 301, 95, 127799, 0x7f2232298dba329full}, {413, 301, 100, 281630, 0x7131d98a8c66b16full}};
    for (const auto& c : cases) {
        // Width alone selects the picture, so the two must keep different widths.
        const auto f = encode_jpeg((c.width == 203 ? small : large).data(), c.width, c.height, c.quality);
        EXPECT_EQ(f.size(), c.size) << c.width << " q" << c.quality;
        EXPECT_EQ(fnv1a(f), c.digest) << c.width << " q" << c.quality;
    }
}
