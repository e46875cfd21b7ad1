// JPEG decoding against djpeg's float transform on cjpeg fixtures, the
// refusals, and crafted files that used to overflow.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "support/oracle.h"
#include "support/run_process.h"
#include "ui/images/jpeg.h"
#include "ui/images/photo_ppm.h"

using namespace ovex::userland::velth;
using velth_test::run_oracle;
using velth_test::photo_ppm;
using velth_test::sh_quote;
using velth_test::slurp;

namespace {

using Bytes = std::vector<std::uint8_t>;


// The samples of a P5 or P6 file, expanded to RGB.
std::string pnm_rgb(const std::string& pnm) {
    std::istringstream in(pnm);
    std::string magic;
    int w, h, maxval;
    in >> magic >> w >> h >> maxval;
    in.get();
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (magic == "P6") return body;
    std::string out;
    for (char c : body) out += {c, c, c};
    return out;
}

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Encodes the PPM with cjpeg's options and decodes it with ours and with
// djpeg's float transform: within 3 per channel where no plane is
// subsampled, a mean error below 2 where chroma is (djpeg upsamples chroma
// its own way; `smooth` lets it blend as we do rather than repeat samples).
void expect_like_djpeg_float(const std::string& ppm, std::uint32_t w, std::uint32_t h, const std::string& options,
                             bool subsampled, bool smooth = false) {
    const std::string jpg = ppm + ".jpg";
    ASSERT_TRUE(run_oracle("cjpeg " + options + " -outfile " + sh_quote(jpg) + " " + sh_quote(ppm)));
    auto want = run_oracle(std::string("djpeg -dct float ") + (smooth ? "" : "-nosmooth ") + "-pnm " + sh_quote(jpg));
    ASSERT_TRUE(want) << options;
    const DecodedImage d = decode_image(bytes_of(slurp(jpg)));
    std::remove(jpg.c_str());
    ASSERT_TRUE(d.ok) << options << ": " << d.error.message;
    ASSERT_EQ(d.width, w) << options;
    ASSERT_EQ(d.height, h) << options;
    const std::string rgb = pnm_rgb(*want);
    ASSERT_EQ(rgb.size(), d.pixels.size() * 3);
    int worst = 0;
    double total = 0;
    for (std::size_t i = 0; i < d.pixels.size(); ++i) {
        EXPECT_EQ(d.pixels[i] >> 24, 0xFFu);
        for (int k = 0; k < 3; ++k) {
            const int ours = int(d.pixels[i] >> (16 - 8 * k) & 0xFF), theirs = int(std::uint8_t(rgb[i * 3 + std::size_t(k)]));
            worst = std::max(worst, std::abs(ours - theirs));
            total += std::abs(ours - theirs);
        }
    }
    const double mean = total / double(rgb.size());
    if (subsampled) EXPECT_LT(mean, 2.0) << options << " " << w << "x" << h;
    else EXPECT_LE(worst, 3) << options << " " << w << "x" << h;
}

}  // namespace

TEST(JpegOracle, DecodesLikeDjpegFloat) {
    VELTH_REQUIRE_ORACLE("command -v cjpeg && command -v djpeg");
    const std::string ppm = velth_test::temp_path("velth-jd") + ".ppm";
    std::ofstream(ppm, std::ios::binary) << photo_ppm(61, 37);
    struct Case {
        const char* options;
        bool subsampled;
    } cases[] = {
        {"-grayscale", false},         {"-sample 1x1", false},      {"-sample 2x1", true},
        {"-sample 1x2", true},         {"-sample 2x2", true},       {"-sample 1x1 -restart 1", false},
        {"-sample 1x1 -optimize", false}, {"-sample 1x1 -quality 5", false}, {"-sample 1x1 -quality 100", false},
        {"-grayscale -quality 40 -restart 2", false}, {"-sample 2x2 -quality 95", true},
        {"-progressive -sample 1x1", false}, {"-progressive -grayscale -quality 30", false},
        {"-progressive -sample 2x2 -restart 1", true}, {"-progressive -sample 2x1 -optimize -quality 98", true},
    };
    for (const Case& c : cases) expect_like_djpeg_float(ppm, 61, 37, c.options, c.subsampled);
    std::remove(ppm.c_str());
}

// The sampling shapes across sizes that leave partial MCUs, one pixel, and
// rows wide enough for the eight- and sixteen-sample paths.
TEST(JpegOracle, PictureTableAcrossSamplingAndSizes) {
    VELTH_REQUIRE_ORACLE("command -v cjpeg && command -v djpeg");
    struct Shape {
        const char* options;
        bool subsampled;
    } shapes[] = {
        {"-sample 1x1", false}, {"-sample 2x2", true}, {"-sample 2x1", true}, {"-grayscale", false},
        {"-progressive -sample 2x2", true}, {"-progressive -sample 1x1 -restart 1", false},
    };
    for (auto [w, h] : {std::pair{1u, 1u}, {13u, 7u}, {203u, 97u}}) {
        const std::string ppm = velth_test::temp_path("velth-jt") + ".ppm";
        std::ofstream(ppm, std::ios::binary) << photo_ppm(int(w), int(h));
        for (const Shape& s : shapes) expect_like_djpeg_float(ppm, w, h, s.options, s.subsampled, true);
        std::remove(ppm.c_str());
    }
}

// Once the entropy data stops, the rest reads as zero bits: a cut file
// must decode exactly as the same cut followed by real zero bytes, which go
// through the ordinary path block by block.
TEST(JpegOracle, DataThatRunsOutDecodesAsZeroBits) {
    VELTH_REQUIRE_ORACLE("command -v cjpeg");
    const std::string ppm = velth_test::temp_path("velth-jz") + ".ppm";
    std::ofstream(ppm, std::ios::binary) << photo_ppm(203, 97);
    // Optimised tables give other symbols to the all-zero codes, some with a
    // DC difference that walks the predictor from block to block.
    for (const char* options : {"-sample 2x2", "-sample 1x1 -optimize -restart 1", "-grayscale -optimize",
                                "-sample 2x1 -optimize -restart 3"}) {
        auto out = run_oracle(std::string("cjpeg ") + options + " " + sh_quote(ppm));
        ASSERT_TRUE(out) << options;
        const Bytes whole = bytes_of(*out);
        for (std::size_t cut : {whole.size() / 3, whole.size() / 2 + 1}) {
            Bytes cut_file(whole.begin(), whole.begin() + long(cut));
            Bytes zeros = cut_file;
            zeros.insert(zeros.end(), 400000, 0);
            const DecodedImage a = decode_jpeg(cut_file), b = decode_jpeg(zeros);
            ASSERT_EQ(a.ok, b.ok) << options << " " << a.error.message << " / " << b.error.message;
            EXPECT_EQ(a.error.message, b.error.message) << options;
            EXPECT_TRUE(a.pixels == b.pixels) << options << " cut at " << cut;
        }
    }
    std::remove(ppm.c_str());
}

TEST(JpegOracle, RefusedModesAndCutFiles) {
    VELTH_REQUIRE_ORACLE("command -v cjpeg");
    const std::string ppm = velth_test::temp_path("velth-jr") + ".ppm";
    std::ofstream(ppm, std::ios::binary) << photo_ppm(40, 24);
    auto make = [&](const std::string& options) {
        auto out = run_oracle("cjpeg " + options + " " + sh_quote(ppm));
        return out ? bytes_of(*out) : Bytes{};
    };
    const Bytes arithmetic = make("-arithmetic");
    if (!arithmetic.empty()) {
        const DecodedImage d = decode_jpeg(arithmetic);
        EXPECT_EQ(d.error.kind, ovex::error_kind::unsupported);
        EXPECT_EQ(d.error.message, "jpeg: an arithmetic or hierarchical mode this decoder does not read");
    }
    // A progressive file cut anywhere after its first scan still gives the
    // picture's size, unless the cut falls inside a segment's header.
    const Bytes progressive = make("-progressive -quality 90");
    ASSERT_FALSE(progressive.empty());
    std::size_t first_scan = 0;
    for (std::size_t i = 2; i + 1 < progressive.size(); ++i)
        if (progressive[i] == 0xFF && progressive[i + 1] == 0xDA) {
            first_scan = i;
            break;
        }
    ASSERT_GT(first_scan, 0u);
    int decoded = 0;
    for (std::size_t cut = first_scan + 30; cut < progressive.size(); cut += 11) {
        const DecodedImage d = decode_jpeg(std::span(progressive.data(), cut));
        if (!d.ok) {
            EXPECT_TRUE(d.error.message == "jpeg: a segment runs past the file" ||
                        d.error.message == "jpeg: truncated at a segment header")
                << cut << ": " << d.error.message;
            continue;
        }
        ++decoded;
        EXPECT_EQ(d.pixels.size(), 40u * 24u);
    }
    EXPECT_GT(decoded, 3);
    // Cut anywhere: a picture from zero bits or a coefficient message, never a crash.
    const Bytes whole = make("-quality 90 -restart 1");
    ASSERT_FALSE(whole.empty());
    for (std::size_t cut = 2; cut < whole.size(); cut += 7) {
        const DecodedImage d = decode_jpeg(std::span(whole.data(), cut));
        if (d.ok) EXPECT_EQ(d.pixels.size(), 40u * 24u);
        else EXPECT_EQ(d.error.message.rfind("jpeg: ", 0), 0u) << d.error.message;
    }
    std::remove(ppm.c_str());
}

TEST(JpegDecode, HeaderMessages) {
    auto sof = [](std::uint16_t w, std::uint16_t h, int comps, int precision = 8) {
        Bytes b = {0xFF, 0xD8, 0xFF, 0xC0, 0, std::uint8_t(8 + 3 * comps), std::uint8_t(precision), std::uint8_t(h >> 8),
                   std::uint8_t(h), std::uint8_t(w >> 8), std::uint8_t(w), std::uint8_t(comps)};
        b.reserve(64);
        for (int i = 0; i < comps; ++i) {
            b.push_back(std::uint8_t(i + 1));
            b.push_back(0x11);
            b.push_back(0);
        }
        return b;
    };
    struct Case {
        Bytes file;
        ovex::ErrorKind kind;
        const char* message;
    } cases[] = {
        {{0xFF, 0xD8, 0}, 4, "jpeg: bad signature"},
        {{0xFF, 0xD9, 0, 0}, 4, "jpeg: bad signature"},
        {sof(8193, 1, 1), 4, "jpeg: 8193x1 is larger than this machine will decode"},
        {sof(6000, 5000, 1), 4, "jpeg: too many pixels to decode here"},
        {sof(8, 8, 4), 6, "jpeg: 4 components (only greyscale and YCbCr)"},
        {sof(8, 8, 1, 12), 6, "jpeg: only 8-bit samples are decoded here"},
        {sof(8, 8, 1), 4, "jpeg: unexpected eof"},
        {{0xFF, 0xD8, 0xFF, 0xDA, 0, 2}, 4, "jpeg: a scan before the frame header"},
        {{0xFF, 0xD8, 0xFF, 0xDB, 0, 9}, 4, "jpeg: a segment runs past the file"},
    };
    for (const Case& c : cases) {
        const DecodedImage d = decode_jpeg(c.file);
        EXPECT_FALSE(d.ok);
        EXPECT_EQ(d.error.kind, c.kind) << c.message;
        EXPECT_EQ(d.error.message, c.message);
    }
    // A stray zero between segments is skipped; DQT before DHT then a scan.
    Bytes f = sof(8, 8, 1);
    f.push_back(0);
    f.insert(f.end(), {0xFF, 0xDB, 0, 67, 0});
    f.insert(f.end(), 64, 1);
    f.insert(f.end(), {0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 63, 0});
    EXPECT_EQ(decode_jpeg(f).error.message, "jpeg: a component uses a Huffman table that never arrived");
}

TEST(JpegDecode, HugeDcDifferencesAndTablesWrapInsteadOfOverflowing) {
    // One grey 8x8 block after another, each with the largest DC difference
    // (category 15, all ones) under a 16-bit table of 65535: the predictor
    // and the products grow past 32 bits unless they wrap or clamp.
    Bytes f = {0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8, 0, 8, 1, 0, 1, 1, 0x11, 0};
    f.insert(f.end(), {0xFF, 0xDB, 0, 131, 0x10});
    for (int i = 0; i < 64; ++i) f.insert(f.end(), {0xFF, 0xFF});
    // DC table: one code of length 1 for category 15; AC table: one code of length 1 for end of block.
    f.insert(f.end(), {0xFF, 0xC4, 0, 2 + 17 + 1 + 17 + 1, 0x00, 1});
    f.insert(f.end(), 15, 0);
    f.push_back(15);
    f.insert(f.end(), {0x10, 1});
    f.insert(f.end(), 15, 0);
    f.push_back(0);
    f.insert(f.end(), {0xFF, 0xDA, 0, 8, 1, 1, 0x00, 0, 63, 0});
    // Per block: code 0 (1 bit), 15 one bits, EOB 0: 17 bits. Thirty-two blocks.
    std::vector<int> bits;
    for (int b = 0; b < 32; ++b) {
        bits.push_back(0);
        for (int i = 0; i < 15; ++i) bits.push_back(1);
        bits.push_back(0);
    }
    std::uint32_t acc = 0;
    int count = 0;
    for (int bit : bits) {
        acc = acc << 1 | std::uint32_t(bit);
        if (++count == 8) {
            f.push_back(std::uint8_t(acc));
            if (acc == 0xFF) f.push_back(0);
            acc = 0, count = 0;
        }
    }
    f.insert(f.end(), {0xFF, 0xD9});
    const DecodedImage d = decode_jpeg(f);
    ASSERT_TRUE(d.ok) << d.error.message;
    EXPECT_EQ(d.width, 256u);
}

TEST(JpegDecode, AFewBytesClaimingAHugePictureDecodeToItsSize) {
    // Our own 16x16 file with its frame header claiming 4000x4000 and its
    // entropy data cut to twenty bytes: everything past them is padding.
    std::vector<std::uint32_t> px(256);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = 0xFF000000u | std::uint32_t(i * 0x010203u);
    Bytes f = encode_jpeg(px.data(), 16, 16, 85);
    std::size_t sof = 0, sos = 0;
    for (std::size_t i = 2; i + 1 < f.size(); ++i) {
        if (f[i] == 0xFF && f[i + 1] == 0xC0 && !sof) sof = i;
        if (f[i] == 0xFF && f[i + 1] == 0xDA) {
            sos = i;
            break;
        }
    }
    ASSERT_TRUE(sof && sos);
    f[sof + 5] = 4000 >> 8, f[sof + 6] = 4000 & 0xFF, f[sof + 7] = 4000 >> 8, f[sof + 8] = 4000 & 0xFF;
    f.resize(sos + 2 + 12 + 20);
    const DecodedImage d = decode_jpeg(f);
    ASSERT_TRUE(d.ok) << d.error.message;
    ASSERT_EQ(d.width, 4000u);
    ASSERT_EQ(d.height, 4000u);
    // The standard tables' all-zero DC code is a zero difference, so every
    // padding MCU is the same: pixels a whole number of MCUs apart agree.
    EXPECT_EQ(d.pixels[std::size_t(2000) * 4000 + 2000], d.pixels[std::size_t(3600) * 4000 + 3200]);
    EXPECT_EQ(d.pixels[std::size_t(1000) * 4000 + 3000], d.pixels[std::size_t(3000) * 4000 + 1000]);
}
