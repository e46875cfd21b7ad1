// Sniffing, GIF and BMP: fixtures from PIL, ImageMagick and gifsicle against
// PIL's RGBA, and hand-made files for the messages and the odd corners.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "support/oracle.h"
#include "support/run_process.h"
#include "ui/images/decoded_image.h"

using namespace ovex::userland::velth;
using velth_test::run_oracle;
using velth_test::sh_quote;
using velth_test::slurp;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Turns 0xAARRGGBB pixels into the byte order of PIL's RGBA, whatever the machine's own byte
// order: 0x80060504 becomes 06 05 04 80.
std::string rgba_bytes(const DecodedImage& d) {
    std::string s;
    for (std::uint32_t v : d.pixels) s += {char(v >> 16), char(v >> 8), char(v), char(v >> 24)};
    return s;
}

// Writes the lowest n bytes of v, least significant first, over bytes that must already exist: 54
// in four bytes becomes 36 00 00 00.
void le(Bytes& b, std::size_t at, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}

// A 24-bit BMP with a 40-byte header, rows of the given stride filled with i.
Bytes bmp(std::int32_t w, std::int32_t h, int bpp = 24, std::uint32_t compression = 0) {
    // The sign is removed in 64 bits, so a height of INT32_MIN gives 2147483648 rows instead of
    // overflowing.
    const std::uint64_t rows = std::uint64_t(h < 0 ? -std::int64_t(h) : h);
    // BMP rows are padded to a multiple of four bytes. Two 24-bit pixels take 48 bits, and (48 +
    // 31) / 32 × 4 = 8 bytes.
    const std::uint64_t stride = (std::uint64_t(bpp) * std::uint32_t(w) + 31) / 32 * 4;
    // An 8-bit file carries 256 palette entries of four bytes between the 54 header bytes and its
    // rows.
    const std::uint32_t off = bpp == 8 ? 54 + 1024 : 54;
    // With either side above 64 the file is just 64 bytes long. The header still fits, and the
    // tests can declare huge dimensions without allocating the pixels.
    const std::uint64_t size = rows <= 64 && std::uint32_t(w) <= 64 ? off + rows * stride : 64;
    Bytes b(size, 0);
    b[0] = 'B', b[1] = 'M';
    le(b, 10, off, 4);
    le(b, 14, 40, 4);
    le(b, 18, std::uint32_t(w), 4);
    le(b, 22, std::uint32_t(h), 4);
    le(b, 28, std::uint32_t(bpp), 2);
    le(b, 30, compression, 4);
    for (std::size_t i = off; i < b.size(); ++i) b[i] = std::uint8_t(i);
    return b;
}

// A GIF89a of w x h with a 4-entry global table and LZW data given as codes.
Bytes gif(std::uint16_t w, std::uint16_t h, const std::vector<int>& codes, int min_size = 2, int transparent = -1,
          bool interlaced = false) {
    // The flag byte 0x81 announces a global colour table of 2^(1+1) = 4 entries. These 13 bytes
    // and the 12 of the table put the next block at offset 25.
    Bytes b = {'G', 'I', 'F', '8', '9', 'a', std::uint8_t(w), std::uint8_t(w >> 8), std::uint8_t(h), std::uint8_t(h >> 8),
               0x81, 0, 0};
    for (int i = 0; i < 4; ++i) b.insert(b.end(), {std::uint8_t(10 * i), std::uint8_t(10 * i + 1), std::uint8_t(10 * i + 2)});
    // The graphic control extension is written only when a transparent index is asked for. It
    // moves the image descriptor by eight bytes, so fixed offsets into the file hold only without
    // it.
    if (transparent >= 0) b.insert(b.end(), {0x21, 0xF9, 4, 1, 0, 0, std::uint8_t(transparent), 0});
    // The frame sits at left 7, top 9 although it is as large as the screen. The pixel checks
    // expect the frame from its own first pixel, so the offset must not shift or clip it.
    b.insert(b.end(), {0x2C, 7, 0, 9, 0, std::uint8_t(w), std::uint8_t(w >> 8), std::uint8_t(h), std::uint8_t(h >> 8),
                       std::uint8_t(interlaced ? 0x40 : 0), std::uint8_t(min_size)});
    Bytes data;
    std::uint32_t acc = 0;
    // Codes start one bit wider than the data, and the first free code follows clear and end: for
    // 2-bit data that is width 3 and code 6.
    int count = 0, width = min_size + 1, next = (1 << min_size) + 2;
    for (int c : codes) {
        acc |= std::uint32_t(c) << count;
        // Codes are packed from the lowest bit up. Whole bytes leave acc at once, so fewer than
        // eight bits wait for the next code.
        for (count += width; count >= 8; count -= 8, acc >>= 8) data.push_back(std::uint8_t(acc));
        // The width must change exactly when the decoder's does. The first code after a clear adds
        // no table entry, so next runs one ahead, hence > and not >=. After 4, 0, 1, 2 it reaches
        // 9, above 8, and the following codes take four bits.
        if (c == 1 << min_size) {
            width = min_size + 1, next = (1 << min_size) + 2;
        } else if (++next > (1 << width) && width < 12) {
            ++width;
        }
    }
    if (count) data.push_back(std::uint8_t(acc));
    // GIF data travels in blocks of at most 255 bytes, each preceded by its length. The zero
    // written after the loop ends the chain, and 0x3B ends the file.
    for (std::size_t i = 0; i < data.size(); i += 255) {
        const std::size_t n = std::min<std::size_t>(255, data.size() - i);
        b.push_back(std::uint8_t(n));
        b.insert(b.end(), data.begin() + long(i), data.begin() + long(i + n));
    }
    b.insert(b.end(), {0, 0x3B});
    return b;
}

}  // namespace

TEST(ImageSniff, PicksTheDecoderOrRefuses) {
    struct Case {
        Bytes bytes;
        ovex::ErrorKind kind;
        const char* message;
    } cases[] = {
        {{'B', 'M', 0}, 4, "not enough bytes to be an image"},
        {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'}, 6, "svg or webp container not parsed here"},
        {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B'}, 6, "an image format this engine does not decode"},
        {{0x89, 'P', 'N', 'G', 1, 2, 3}, 6, "an image format this engine does not decode"},
        {{0x89, 'P', 'N', 'G', 1, 2, 3, 4}, 4, "png: bad signature"},
        {{'G', 'I', 'F', '8', '7', 'b'}, 4, "gif: too short"},
        {{'B', 'M', 0, 0}, 4, "bmp: header too short"},
        {{'<', 's', 'v', 'g', '>'}, 6, "svg or webp container not parsed here"},
        {{'P', '6', '\n', '1'}, 6, "an image format this engine does not decode"},
    };
    // Some inputs differ by a single byte to fix where sniffing decides: seven bytes of a PNG
    // start are an unknown format, while eight reach the PNG decoder and fail on its signature.
    for (const Case& c : cases) {
        const DecodedImage d = decode_image(c.bytes);
        EXPECT_FALSE(d.ok);
        EXPECT_EQ(d.error.kind, c.kind) << c.message;
        EXPECT_EQ(d.error.message, c.message);
    }
}

TEST(ImageOracle, GifAndBmpFixturesEqualPil) {
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c 'import PIL'");
    VELTH_REQUIRE_ORACLE("/usr/bin/convert -version && command -v gifsicle");
    const std::string dir = velth_test::temp_path("velth-gif-bmp");
    auto list = run_oracle("mkdir -p " + sh_quote(dir) + " && /usr/bin/python3 " +
                           sh_quote(std::string(VELTH_SOURCE_DIR) + "/tests/ui/images/gif_bmp_fixtures.py") + " " +
                           sh_quote(dir));
    ASSERT_TRUE(list) << "fixture script failed";
    std::istringstream names(*list);
    std::string name;
    while (std::getline(names, name)) {
        const std::string file = slurp(dir + "/" + name);
        const DecodedImage d = decode_image(Bytes(file.begin(), file.end()));
        ASSERT_TRUE(d.ok) << name << ": " << d.error.message;
        const std::string got = rgba_bytes(d);
        // The truncated file must still decode successfully, so it is compared by prefix instead
        // of whole.
        if (name == "cut.gif") {
            // What decoded matches the whole file's start; the rest is 0.
            const std::string whole = slurp(dir + "/pil-p.gif.rgba");
            ASSERT_EQ(got.size(), whole.size());
            std::size_t same = 0;
            while (same < got.size() && got[same] == whole[same]) ++same;
            EXPECT_GT(same, 0u);
            EXPECT_LT(same, got.size());
            // Rounding down to a multiple of four starts at the first pixel that differs. With
            // same = 4001 the check begins at byte 4000, so that pixel must be entirely zero and
            // not partly decoded.
            EXPECT_EQ(got.find_first_not_of('\0', same & ~std::size_t(3)), std::string::npos);
            continue;
        }
        const std::string want = slurp(dir + "/" + name + ".rgba");
        EXPECT_EQ(got.size(), want.size()) << name;
        // Comparing inside EXPECT_TRUE makes a failure print the file's name rather than two long
        // binary strings.
        EXPECT_TRUE(got == want) << name;
    }
    velth_test::run_shell("rm -rf " + sh_quote(dir));
}

TEST(BmpDecode, MessagesAndDimensionLimits) {
    Bytes core = bmp(2, 2);
    le(core, 14, 20, 4);
    Bytes short_palette = bmp(2, 2, 8);
    // The palette needs 1024 bytes, so this cut leaves it 24 short.
    short_palette.resize(54 + 1000);
    Bytes far_offset = bmp(2, 2);
    // An offset equal to the file size is the first invalid one, as no pixel byte can start there.
    le(far_offset, 10, std::uint32_t(far_offset.size()), 4);
    Bytes short_rows = bmp(4, 4);
    short_rows.pop_back();
    Bytes one_bit_short = bmp(8, 2, 1);
    // The cut puts the data offset exactly at the end of the file. The expected message shows that
    // the offset is checked before the unsupported depth.
    one_bit_short.resize(54);
    struct Case {
        const char* what;
        Bytes file;
        ovex::ErrorKind kind;
        const char* message;
    } cases[] = {
        {"magic", [] { Bytes b = bmp(2, 2); b[1] = 'X'; return b; }(), 4, "bmp: bad magic"},
        {"header", core, 4, "bmp: unsupported DIB header"},
        {"width 0", bmp(0, 2), 4, "bmp: invalid dimensions"},
        {"width 8193", bmp(8193, 2), 4, "bmp: invalid dimensions"},
        {"height -8193", bmp(3, -8193), 4, "bmp: invalid dimensions"},
        // |INT32_MIN| does not fit in 32 bits: still just too tall.
        {"height min", bmp(3, INT32_MIN), 4, "bmp: invalid dimensions"},
        {"too large", bmp(8192, 8192), 4, "bmp: image too large"},
        {"rle", bmp(2, 2, 8, 1), 6, "bmp: compressed BMP not supported"},
        {"palette", short_palette, 4, "bmp: truncated palette"},
        {"offset", far_offset, 4, "bmp: data offset out of bounds"},
        {"rows", short_rows, 4, "bmp: truncated pixel data"},
        {"1-bit short", one_bit_short, 4, "bmp: data offset out of bounds"},
        {"depth", bmp(8, 2, 16), 6, "bmp: only 8, 24, and 32 bpp supported"},
    };
    // The oversized cases hold only 64 bytes, so their messages also require dimensions to be
    // checked before the pixel data. A side of 8192 is allowed by itself, but 8192 × 8192 is
    // refused as too large.
    for (const Case& c : cases) {
        const DecodedImage d = decode_bmp(c.file);
        EXPECT_FALSE(d.ok) << c.what;
        EXPECT_EQ(d.error.kind, c.kind) << c.what;
        EXPECT_EQ(d.error.message, c.message) << c.what;
    }
}

TEST(BmpDecode, RowOrderAndZeroAlpha) {
    Bytes up = bmp(1, 2, 32), down = bmp(1, -2, 32);
    for (Bytes* b : {&up, &down}) {
        // Two stored rows of one pixel each, in the order blue, green, red, alpha. The explicit
        // length matters because the literal contains a zero byte.
        std::memcpy(b->data() + 54, "\x01\x02\x03\x00\x04\x05\x06\x80", 8);
    }
    // Beside a pixel with alpha, alpha 0 is transparent.
    const DecodedImage u = decode_bmp(up), d = decode_bmp(down);
    ASSERT_TRUE(u.ok && d.ok);
    // A positive height stores the bottom row first, so the second stored pixel comes out on top.
    // The negative height keeps file order.
    EXPECT_EQ(u.pixels, (std::vector<std::uint32_t>{0x80060504u, 0x00030201u}));
    EXPECT_EQ(d.pixels, (std::vector<std::uint32_t>{0x00030201u, 0x80060504u}));
    // When every fourth byte is 0 it is padding: the picture is opaque.
    up[54 + 7] = 0;
    const DecodedImage padded = decode_bmp(up);
    ASSERT_TRUE(padded.ok);
    EXPECT_EQ(padded.pixels, (std::vector<std::uint32_t>{0xFF060504u, 0xFF030201u}));
}

TEST(GifDecode, LzwTransparencyAndInterlace) {
    // Codes for 2-bit data: clear 4, end 5. "0 1 2 3 | 6 (=0 1)" then end.
    DecodedImage d = decode_gif(gif(3, 2, {4, 0, 1, 2, 3, 6, 5}));
    ASSERT_TRUE(d.ok) << d.error.message;
    // The opaque colour of entry i in the table gif() writes: c(2) is 20, 21, 22, or 0xFF141516.
    auto c = [](int i) { return 0xFF000000u | std::uint32_t(10 * i) << 16 | std::uint32_t(10 * i + 1) << 8 | std::uint32_t(10 * i + 2); };
    EXPECT_EQ(d.pixels, (std::vector<std::uint32_t>{c(0), c(1), c(2), c(3), c(0), c(1)}));
    // The code one past the table (KwKwK) and a stream that ends early.
    d = decode_gif(gif(4, 2, {4, 1, 6, 5}));
    ASSERT_TRUE(d.ok);
    // Code 6 arrives before it is defined, so it means the previous string plus its own first
    // index, here 1 1. With the leading 1 that makes three pixels, and the five never reached stay
    // 0.
    EXPECT_EQ(d.pixels, (std::vector<std::uint32_t>{c(1), c(1), c(1), 0, 0, 0, 0, 0}));
    // Transparent index 2.
    d = decode_gif(gif(2, 1, {4, 2, 3, 5}, 2, 2));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.pixels, (std::vector<std::uint32_t>{0, c(3)}));
    // Ten interlaced rows of one pixel: indices land in pass order.
    std::vector<int> codes = {4};
    // A clear after each index keeps the table empty and the codes three bits wide, so every index
    // is sent as itself. The last clear is then replaced by the end code.
    for (int i = 0; i < 10; ++i) codes.push_back(i % 4), codes.push_back(4);
    codes.back() = 5;
    d = decode_gif(gif(1, 10, codes, 2, -1, true));
    ASSERT_TRUE(d.ok);
    // The passes take every eighth row from 0, every eighth from 4, every fourth from 2 and every
    // second from 1.
    const int rows[10] = {0, 8, 4, 2, 6, 1, 3, 5, 7, 9};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(d.pixels[std::size_t(rows[i])], c(i % 4)) << i;
}

TEST(GifDecode, Messages) {
    // The cases below depend on this layout: colour table at 13, image descriptor at 25, frame
    // width at 30, frame flags at 34 and code size at 35.
    Bytes good = gif(2, 1, {4, 0, 1, 5});
    auto with = [&](std::size_t at, std::uint8_t v) {
        Bytes b = good;
        b[at] = v;
        return b;
    };
    auto cut = [&](std::size_t n) { return Bytes(good.begin(), good.begin() + long(n)); };
    struct Case {
        const char* what;
        Bytes file;
        const char* message;
    } cases[] = {
        {"short", cut(12), "gif: too short"},
        {"signature", with(4, '8'), "gif: bad signature"},
        {"screen", with(6, 0), "gif: 0x1"},
        {"table", cut(20), "gif: truncated colour table"},
        {"ran out", cut(25), "gif: ran out before an image"},
        {"trailer", with(25, 0x3B), "gif: no image in the file"},
        {"unexpected", with(25, 0x99), "gif: unexpected block"},
        {"descriptor", cut(30), "gif: truncated image descriptor"},
        {"frame size", with(30, 0), "gif: bad frame size"},
        {"local", with(34, 0x87), "gif: truncated local table"},
        {"no lzw", cut(35), "gif: no LZW data"},
        {"code size", with(35, 12), "gif: LZW code size 12"},
        {"extension", [&] { Bytes b = cut(25); b.insert(b.end(), {0x21, 0xF9, 9, 1}); return b; }(), "gif: truncated extension"},
        {"label", [&] { Bytes b = cut(25); b.push_back(0x21); return b; }(), "gif: no frame decoded"},
    };
    for (const Case& c : cases) {
        const DecodedImage d = decode_gif(c.file);
        EXPECT_FALSE(d.ok) << c.what;
        EXPECT_EQ(d.error.message, c.message) << c.what;
    }
    Bytes no_table = good;
    no_table[10] = 0;
    // The 12 table bytes must go along with the flag. Otherwise they would be read as blocks, and
    // the decoder would stop before it reached the image.
    no_table.erase(no_table.begin() + 13, no_table.begin() + 25);
    EXPECT_EQ(decode_gif(no_table).error.message, "gif: no colour table");
}
