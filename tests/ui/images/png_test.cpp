// PNG both ways: decoding against ImageMagick and netpbm on fixtures of
// every colour type and depth, the inflate bound, the messages, and the
// encoder's output against pngcheck, pngfix and ImageMagick.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>

#include "bytes/checksums.h"
#include "bytes/deflate.h"
#include "bytes/gzip_zlib.h"
#include "bytes/inflate.h"
#include "core/vm/vm.h"
#include "support/oracle.h"
#include "support/run_process.h"
#include "ui/images/decoded_image.h"

using namespace ovex::userland::velth;
using velth_test::run_oracle;
using velth_test::run_shell;
using velth_test::sh_quote;
using velth_test::slurp;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Appends v with its most significant byte first, the byte order of PNG lengths and sizes and of
// the zlib checksum: 0x01020304 becomes 01 02 03 04. The shift counter is signed so that the loop
// can end below zero.
void put32(Bytes& o, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) o.push_back(std::uint8_t(v >> s));
}

// The framing comes from png_chunk itself, so files built here share it with the encoder.
// ShapeOfTheFile is the test that computes a chunk's CRC separately.
Bytes chunk(const char* type, const Bytes& data) {
    Bytes o;
    png_chunk(o, type, data);
    return o;
}

// Builds the 13 data bytes: two 4-byte sizes, depth, colour type, compression 0, filter method 0
// and the interlace flag. Nothing is validated, so a test can ask for a zero width, depth 3 or
// colour type 5 and leave the refusal to the decoder.
Bytes ihdr(std::uint32_t w, std::uint32_t h, int depth, int type, int interlace = 0) {
    Bytes d;
    put32(d, w);
    put32(d, h);
    d.insert(d.end(), {std::uint8_t(depth), std::uint8_t(type), 0, 0, std::uint8_t(interlace)});
    return chunk("IHDR", d);
}

// Wraps raw in a zlib stream: a two-byte header, the deflate data, then Adler-32. The checksum is
// taken over the uncompressed bytes, not over z, and deflate_fixed appends after the header
// already there.
Bytes zlib_of(const Bytes& raw) {
    Bytes z = {0x78, 0x01};
    deflate_fixed(raw, z);
    put32(z, ovex::bytes::adler32_extend(raw));
    return z;
}

// Joins the signature and the chunks exactly as given. No IEND is added and no order is enforced,
// which lets tests leave chunks out or cut the end off.
Bytes png_file(std::initializer_list<Bytes> chunks) {
    Bytes f = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    for (const Bytes& c : chunks) f.insert(f.end(), c.begin(), c.end());
    return f;
}

// Turns 0xAARRGGBB pixels into the R, G, B, A byte order that ImageMagick writes for "rgba:".
// 0x80112233 becomes 11 22 33 80, with alpha moved from the top byte to the end.
std::string rgba_bytes(const DecodedImage& d) {
    std::string s;
    for (std::uint32_t v : d.pixels) {
        s += char(v >> 16), s += char(v >> 8), s += char(v), s += char(v >> 24);
    }
    return s;
}

// Every other byte: the high bytes of 16-bit RGBA samples.
std::string high_bytes(const std::string& rgba16) {
    std::string out;
    for (std::size_t i = 0; i < rgba16.size(); i += 2) out += rgba16[i];
    return out;
}

// Reads a PAM of depth 1-4 at maxval 65535 into RGBA from the high bytes.
std::optional<std::string> pam_high_rgba(const std::string& pam) {
    std::istringstream in(pam);
    std::string word;
    int w = 0, h = 0, depth = 0, maxval = 0;
    // The header is read word by word. The magic number and any TUPLTYPE line match no branch and
    // are simply passed over.
    while (in >> word && word != "ENDHDR") {
        if (word == "WIDTH") in >> w;
        else if (word == "HEIGHT") in >> h;
        else if (word == "DEPTH") in >> depth;
        else if (word == "MAXVAL") in >> maxval;
    }
    // Extraction stops before the newline that ends ENDHDR. Left in place, it would become the
    // first sample byte, and the size check below would reject the picture.
    in.get();
    if (maxval != 65535) return std::nullopt;
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Samples are two bytes each at this maxval, so both a truncated body and a body with extra
    // bytes are refused.
    if (body.size() != std::size_t(w) * std::size_t(h) * std::size_t(depth) * 2) return std::nullopt;
    std::string out;
    for (std::size_t p = 0; p < std::size_t(w) * std::size_t(h); ++p) {
        // Gives the high byte of channel c in pixel p. At depth 4, channel 2 of pixel 1 is sample
        // 6 and so byte 12; the low byte after it is dropped.
        auto ch = [&](int c) { return body[(p * std::size_t(depth) + std::size_t(c)) * 2]; };
        // Depths 1 and 2 are grey, repeated into red, green and blue; depths 3 and 4 carry colour.
        // Even depths end in alpha, and odd ones get an opaque 255.
        if (depth <= 2) out += {ch(0), ch(0), ch(0), depth == 2 ? ch(1) : char(255)};
        else out += {ch(0), ch(1), ch(2), depth == 4 ? ch(3) : char(255)};
    }
    return out;
}

std::string source_dir() { return std::string(VELTH_SOURCE_DIR) + "/tests/ui/images"; }

}  // namespace

TEST(PngOracle, FixturesDecodeAsTheReferenceTools) {
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c 'import PIL'");
    VELTH_REQUIRE_ORACLE("/usr/bin/convert -version");
    VELTH_REQUIRE_ORACLE("command -v pngtopam && command -v pnmtopng");
    const std::string dir = velth_test::temp_path("velth-png-fixtures");
    // The script's standard output is the list of fixture names, one to a line, and the loop below
    // reads it in that order.
    auto list = run_oracle("mkdir -p " + sh_quote(dir) + " && /usr/bin/python3 " +
                           sh_quote(source_dir() + "/png_fixtures.py") + " " + sh_quote(dir));
    ASSERT_TRUE(list) << "fixture script failed";
    std::istringstream names(*list);
    std::string name;
    int checked = 0;
    // Keeps each decoded picture by file name for the copies that follow. The script therefore has
    // to list a sound file before its split or broken-CRC copy.
    std::map<std::string, std::string> decoded;
    while (std::getline(names, name)) {
        const std::string path = dir + "/" + name;
        const Bytes file = bytes_of(slurp(path));
        const DecodedImage d = decode_image(file);
        ASSERT_TRUE(d.ok) << name << ": " << d.error.message;
        const std::string got = rgba_bytes(d);
        decoded[name] = got;
        // Split and broken-CRC copies must decode as their sound twin.
        for (const char* suffix : {"-split.png", "-badcrc.png"}) {
            // The suffix must end the name, not just occur in it. For "a-split.png" the match is
            // at 1, and the twin is "a.png".
            const std::size_t at = name.find(suffix);
            if (at != std::string::npos && at + std::strlen(suffix) == name.size()) {
                const std::string twin = name.substr(0, at) + ".png";
                // Checked first because operator[] on the map would insert an empty string for a
                // missing twin, and the comparison would then blame the decoder.
                ASSERT_TRUE(decoded.count(twin)) << name;
                EXPECT_EQ(got, decoded[twin]) << name;
                // Leaves both the suffix loop and the rest of this pass. A copy is compared with
                // its twin alone and does not add to checked.
                goto next;
            }
        }
        {
            // The braces around this part close the scope of want and diff before the label; C++
            // does not let a goto jump into the scope of an initialised variable.
            std::optional<std::string> want;
            // Byte 24 is the bit depth: 8 bytes of signature, 4 of length, 4 of type, then 4 each
            // of width and height come before it.
            if (file[24] == 16) {
                // pngtopam leaves 16-bit colour keys opaque: keyed files go
                // through ImageMagick, big-endian so the high byte comes first.
                const bool keyed = slurp(path).find("tRNS") != std::string::npos;
                if (keyed) {
                    auto wide = run_oracle("/usr/bin/convert " + sh_quote(path) + " -endian MSB -depth 16 rgba:-");
                    ASSERT_TRUE(wide) << name;
                    want = high_bytes(*wide);
                } else {
                    auto pam = run_oracle("pngtopam -alphapam " + sh_quote(path));
                    ASSERT_TRUE(pam) << name;
                    want = pam_high_rgba(*pam);
                }
            } else {
                want = run_oracle("/usr/bin/convert " + sh_quote(path) + " -depth 8 rgba:-");
            }
            ASSERT_TRUE(want) << name;
            EXPECT_EQ(got.size(), want->size()) << name;
            std::size_t diff = 0;
            while (diff < got.size() && diff < want->size() && got[diff] == (*want)[diff]) ++diff;
            // The message is built only on a mismatch. Then diff is below got.size() and at most
            // want->size(), and std::string allows reading the index equal to its size, so a
            // shorter reference picture still prints.
            EXPECT_EQ(diff, got.size()) << name << " differs at byte " << diff << ": " << int(std::uint8_t(got[diff])) << " vs " << int(std::uint8_t((*want)[diff]));
            ++checked;
        }
    next:;
    }
    // Without a minimum, a script that printed few names or none would let the test pass having
    // compared almost nothing.
    EXPECT_GT(checked, 20);
    run_shell("rm -rf " + sh_quote(dir));
}

TEST(PngDecode, MessagesInTheOrderTheChecksRun) {
    // One row of filter byte 0 and three samples. The cases that use it must fail over the missing
    // header or palette, not over this data.
    const Bytes good_idat = chunk("IDAT", zlib_of(Bytes{0, 1, 2, 3}));
    // A null message means that only the "png: " prefix is checked. The what text labels a failure
    // and plays no part in decoding.
    struct Case {
        const char* what;
        Bytes file;
        const char* message;
    } cases[] = {
        {"short", Bytes{0x89, 'P', 'N', 'G', 0, 0, 0}, "png: too short to be one"},
        {"signature", Bytes{0x89, 'P', 'N', 'G', 0, 0, 0, 0, 0}, "png: bad signature"},
        {"claims", png_file({Bytes{0x7F, 0, 0, 0, 'I', 'D', 'A', 'T'}}), "png: a chunk claims more bytes than arrived"},
        {"short ihdr", png_file({chunk("IHDR", Bytes(12, 1))}), "png: short IHDR"},
        {"zero", png_file({ihdr(0, 5, 8, 6)}), "png: zero-sized"},
        {"wide", png_file({ihdr(8193, 1, 8, 6)}), "png: 8193x1 is larger than this machine will decode"},
        {"many", png_file({ihdr(5000, 5100, 8, 6)}), "png: too many pixels to decode here"},
        {"type", png_file({ihdr(1, 1, 8, 5)}), "png: colour type 5"},
        {"depth", png_file({ihdr(1, 1, 3, 0)}), "png: bit depth 3"},
        {"no ihdr", png_file({good_idat}), "png: no IHDR"},
        {"no idat", png_file({ihdr(1, 1, 8, 0), chunk("IEND", {})}), "png: no image data"},
        {"no palette", png_file({ihdr(1, 1, 8, 3), good_idat}), "png: palette image with no palette"},
        {"zlib", png_file({ihdr(1, 1, 8, 0), chunk("IDAT", Bytes{0x78, 0x01, 0xFF})}), nullptr},
        {"short data", png_file({ihdr(2, 2, 8, 0), chunk("IDAT", zlib_of(Bytes{0, 1, 2}))}),
         "png: image data is 3 bytes, short of what the header describes"},
        {"filter", png_file({ihdr(1, 1, 8, 0), chunk("IDAT", zlib_of(Bytes{5, 9}))}), "png: filter type 5"},
    };
    // Some numbers behind the table: 5000 x 5100 is 25,500,000 pixels with both sides under the
    // 8193 of the "wide" case, so the area has a check of its own. The 2x2 grey picture needs 2 x
    // (1 + 2) = 6 bytes and gets 3. Filter 5 is one past the last type PNG defines.
    for (const Case& c : cases) {
        const DecodedImage d = decode_png(c.file);
        EXPECT_FALSE(d.ok) << c.what;
        EXPECT_EQ(d.error.kind, ovex::error_kind::invalid) << c.what;
        // rfind with position 0 can match only at the start, which makes it a prefix test.
        if (c.message) EXPECT_EQ(d.error.message, c.message) << c.what;
        else EXPECT_EQ(d.error.message.rfind("png: ", 0), 0u) << c.what << ": " << d.error.message;
        // Holds for late failures too: the bad filter type is found only after the data has been
        // inflated, and still no pixels are handed back.
        EXPECT_TRUE(d.pixels.empty()) << c.what;
    }
}

TEST(PngDecode, CutFilesUseOnlyWholeChunks) {
    // The whole stream in the first IDAT: a second, cut IDAT does not matter.
    const Bytes raw = {0, 10, 20, 30, 0, 40, 50, 60};
    Bytes z = zlib_of(raw);
    Bytes file = png_file({ihdr(3, 2, 8, 0), chunk("IDAT", z), chunk("IDAT", Bytes(40, 7))});
    // The last chunk is 4 + 4 + 40 + 4 = 52 bytes. Cutting 10 takes its CRC and 6 data bytes, so
    // it claims more than is there.
    file.resize(file.size() - 10);
    DecodedImage d = decode_png(file);
    ASSERT_TRUE(d.ok) << d.error.message;
    // Pixel 5 is column 2 of row 1, the last sample: 60 is 0x3C, repeated into three channels and
    // made opaque.
    EXPECT_EQ(d.pixels[5], 0xFF3C3C3Cu);
    // Half the stream in a whole chunk and the rest cut: the zlib message.
    const Bytes head(z.begin(), z.begin() + 4), tail(z.begin() + 4, z.end());
    file = png_file({ihdr(3, 2, 8, 0), chunk("IDAT", head), chunk("IDAT", tail)});
    // Only half of the last CRC goes. All of the tail's data is present, but the chunk is not
    // whole, so the stream ends after the four bytes of head.
    file.resize(file.size() - 2);
    d = decode_png(file);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.error.message.rfind("png: ", 0), 0u);
}

TEST(PngDecode, InterlacedSmallPicturesSkipEmptyPasses) {
    // 1x1: only the first pass has a pixel. 3x3: passes starting at column
    // or row 4 are skipped; each remaining pass is one filter byte per row.
    Bytes raw1 = {0, 77};
    DecodedImage d = decode_png(png_file({ihdr(1, 1, 8, 0, 1), chunk("IDAT", zlib_of(raw1))}));
    ASSERT_TRUE(d.ok) << d.error.message;
    EXPECT_EQ(d.pixels[0], 0xFF4D4D4Du);
    // 3x3 passes: 1 (0,0); 4 (2,0); 5 (0,2),(2,2); 6 (1,0),(1,2); 7 rows 1.
    Bytes raw3 = {0, 1, 0, 4, 0, 5, 6, 0, 2, 0, 3, 0, 7, 8, 9};
    // The bytes split by pass as {0,1}, {0,4}, {0,5,6}, {0,2} {0,3} and {0,7,8,9}, each row led by
    // filter byte 0. A filter byte read for a skipped pass would shift everything after it.
    d = decode_png(png_file({ihdr(3, 3, 8, 0, 1), chunk("IDAT", zlib_of(raw3))}));
    ASSERT_TRUE(d.ok) << d.error.message;
    const int want[9] = {1, 2, 4, 7, 8, 9, 5, 3, 6};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(d.pixels[std::size_t(i)] & 0xFF, std::uint32_t(want[i])) << i;
}

TEST(PngDecode, InflatesNoMoreThanThePassesNeed) {
    // 100 x 100 grey whose IDAT would inflate to 1 GiB: decoding reads only
    // the 10,100 bytes the rows use and ignores the rest.
    const std::size_t huge = std::size_t(1) << 30;
    // Fixed codes by hand: a literal 0, then length-258 distance-1 matches.
    Bytes z = {0x78, 0x01};
    std::uint64_t acc = 0;
    int count = 0;
    // Deflate fills bytes from the low bit up. New bits go above the count bits still waiting,
    // whole bytes are written out, and fewer than 8 bits remain between calls.
    auto bits = [&](std::uint32_t v, int n) {
        acc |= std::uint64_t(v) << count;
        for (count += n; count >= 8; count -= 8, acc >>= 8) z.push_back(std::uint8_t(acc));
    };
    // Huffman codes go into the stream from their top bit, unlike other fields, so the n bits are
    // reversed first: 0x30 in 8 bits, 00110000, is passed on as 00001100.
    auto code = [&](std::uint32_t c, int n) {
        std::uint32_t r = 0;
        for (int i = 0; i < n; ++i) r |= ((c >> i) & 1) << (n - 1 - i);
        bits(r, n);
    };
    // The block header: the final-block bit, then block type 1 in two bits, meaning fixed codes.
    bits(1, 1), bits(1, 2);
    code(0x30, 8);
    // made starts at 1 for the literal. Each match spends 13 bits on 258 bytes, so 4,161,790 of
    // them give almost 1 GiB from a stream of about 6.8 million bytes.
    for (std::size_t made = 1; made + 258 <= huge; made += 258) {
        code(0xC5, 8);  // length 258
        code(0, 5);     // distance 1
    }
    // Seven zero bits are the end-of-block code; the next line pads the last partial byte with
    // zeros.
    code(0, 7);
    if (count) z.push_back(std::uint8_t(acc));
    put32(z, 1);  // wrong checksum: never reached
    const Bytes file = png_file({ihdr(100, 100, 8, 0), chunk("IDAT", z), chunk("IEND", {})});
    // Every byte this thread allocates while decoding, freed or not.
    const auto before = thread_alloc_counts();
    const DecodedImage d = decode_png(file);
    const auto after = thread_alloc_counts();
    ASSERT_TRUE(d.ok) << d.error.message;
    EXPECT_EQ(d.width, 100u);
    EXPECT_EQ(d.pixels[0], 0xFF000000u);
    // The limit is 64 MiB against nearly 1 GiB of possible output. It leaves room for copies of
    // the compressed data, but inflating everything would go far past it.
    EXPECT_LT(after.second - before.second, std::uint64_t(64) << 20);
}

TEST(PngEncode, ShapeOfTheFile) {
    // A null pointer, a zero width and a negative height each give an empty result, which is how
    // encode_png reports that there is nothing to encode.
    EXPECT_TRUE(encode_png(nullptr, 1, 1).empty());
    const std::uint32_t one = 0x80112233;
    EXPECT_TRUE(encode_png(&one, 0, 1).empty());
    EXPECT_TRUE(encode_png(&one, 1, -1).empty());

    const Bytes f = encode_png(&one, 1, 1);
    // signature, IHDR, one IDAT, IEND and nothing else
    ASSERT_GT(f.size(), 8u + 25 + 12 + 12);
    std::vector<std::string> types;
    // Walks the chunks by their own length fields. A chunk is 12 bytes plus its data: 4 of length,
    // 4 of type and 4 of CRC.
    for (std::size_t at = 8; at + 12 <= f.size();) {
        const std::uint32_t len = std::uint32_t(f[at]) << 24 | f[at + 1] << 16 | f[at + 2] << 8 | f[at + 3];
        types.emplace_back(f.begin() + long(at) + 4, f.begin() + long(at) + 8);
        // The CRC covers the type and the data but not the length, hence the start at + 4 and the
        // size len + 4.
        const std::uint32_t crc = ovex::bytes::crc32_extend(std::span(f.data() + at + 4, len + 4));
        EXPECT_EQ(crc, std::uint32_t(f[at + 8 + len]) << 24 | f[at + 9 + len] << 16 | f[at + 10 + len] << 8 |
                           f[at + 11 + len]);
        at += 12 + len;
        if (at == f.size()) break;
    }
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    const DecodedImage d = decode_png(f);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.pixels, std::vector<std::uint32_t>{one});
}

TEST(PngEncode, FilterChoice) {
    // Filters the picture as 4-byte RGBA and returns the filter type of each row. An output row is
    // one type byte and w * 4 data bytes, so for w = 4 the types stand at 0, 17 and 34.
    auto filters = [](const std::vector<std::uint32_t>& px, int w, int h) {
        Bytes raw;
        for (std::uint32_t v : px) raw.insert(raw.end(), {std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v), std::uint8_t(v >> 24)});
        Bytes out;
        png_filter_rows(raw, w, h, 4, out);
        std::vector<int> types;
        for (int y = 0; y < h; ++y) types.push_back(out[std::size_t(y) * (std::size_t(w) * 4 + 1)]);
        return types;
    };
    // In one flat colour, Sub leaves just the first pixel of row 0 non-zero, and Up turns the
    // later rows to zeros. Paeth would give the same bytes in both places, so the expected values
    // also settle ties in favour of the lower type.
    EXPECT_EQ(filters(std::vector<std::uint32_t>(12, 0xFF87CEEB), 4, 3), (std::vector<int>{1, 2, 2}));
    // On zeros all five filters produce the same row, and type 0 must win.
    EXPECT_EQ(filters(std::vector<std::uint32_t>(12, 0), 4, 3), (std::vector<int>{0, 0, 0}));
}

TEST(PngEncode, LongRunsAndFarMatchesRoundTrip) {
    std::mt19937 rng(7);
    Bytes data(40000);
    for (auto& b : data) b = std::uint8_t(rng());
    // A separate copy, since inserting a vector's own range into itself is not allowed. Its second
    // appearance starts at 41,000, which is 40,900 bytes after the first and beyond the 32,768
    // that a deflate distance can express.
    const Bytes early(data.begin() + 100, data.begin() + 3100);
    data.resize(data.size() + 1000, 'x');               // runs past 258
    data.insert(data.end(), early.begin(), early.end());  // reaches back past 32 KiB
    Bytes z;
    deflate_fixed(data, z);
    Bytes back;
    std::size_t end = 0;
    std::string err;
    ASSERT_TRUE(ovex::bytes::inflate_append(z, 0, back, &end, 0, &err)) << err;
    EXPECT_EQ(back, data);
    EXPECT_EQ(z[0] & 7, 3);  // final block, fixed codes
}

TEST(PngOracle, EncodedCanvasesPassTheCheckersAndComeBackEqual) {
    VELTH_REQUIRE_ORACLE("command -v pngcheck && command -v pngfix && /usr/bin/convert -version");
    std::mt19937 rng(11);
    struct Shape {
        int w, h;
    } shapes[] = {{1, 1}, {7, 3}, {64, 33}, {300, 200}};
    for (const Shape& s : shapes) {
        std::vector<std::uint32_t> px(std::size_t(s.w) * s.h);
        // Every fifth pixel repeats one translucent colour among random ones. Alpha is random as
        // well, so colour lost under partial transparency would show.
        for (std::size_t i = 0; i < px.size(); ++i) px[i] = (i % 5 == 0) ? 0x7F203040 : rng();
        const Bytes f = encode_png(px.data(), s.w, s.h);
        const std::string path = velth_test::temp_path("velth-enc") + ".png";
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // flushed and closed before the checkers open it.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), long(f.size()));
        EXPECT_TRUE(run_oracle("pngcheck -q " + sh_quote(path))) << s.w << "x" << s.h;
        EXPECT_TRUE(run_oracle("pngfix -q " + sh_quote(path))) << s.w << "x" << s.h;
        auto back = run_oracle("/usr/bin/convert " + sh_quote(path) + " rgba:-");
        ASSERT_TRUE(back);
        DecodedImage d = decoded_image_ok(std::uint32_t(s.w), std::uint32_t(s.h), px);
        // Compared inside EXPECT_TRUE so that a failure does not print the raw pixels, 240,000
        // bytes for the largest shape.
        EXPECT_TRUE(*back == rgba_bytes(d)) << s.w << "x" << s.h;
        std::remove(path.c_str());
    }
}

TEST(PngDecode, ShortTransparencyAndIndicesPastThePalette) {
    const Bytes plte = {10, 20, 30, 40, 50, 60, 70, 80, 90};
    const Bytes raw = {0, 0, 1, 2, 7};
    const DecodedImage d = decode_png(png_file({ihdr(4, 1, 8, 3), chunk("PLTE", plte), chunk("tRNS", Bytes{0x10}),
                                                chunk("IDAT", zlib_of(raw))}));
    ASSERT_TRUE(d.ok) << d.error.message;
    // The single tRNS byte gives entry 0 alpha 0x10, and entries 1 and 2, which have none, are
    // opaque. Index 7 lies past the three entries and becomes opaque black, not an error.
    EXPECT_EQ(d.pixels, (std::vector<std::uint32_t>{0x100A141Eu, 0xFF28323Cu, 0xFF46505Au, 0xFF000000u}));
}
