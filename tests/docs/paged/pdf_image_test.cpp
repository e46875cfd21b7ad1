/*
 * Checks how make_pdf_image turns picture bytes into the dictionary, data and optional soft mask
 * of a PDF image. JPEG heads built by hand show which frames go into the file untouched and which
 * are refused, while PNGs from encode_png are followed through zlib_decode back to their samples.
 * The last test covers zlib_encode alone, on empty input.
 */
#include "docs/paged/pdf_image.h"

#include <gtest/gtest.h>

#include <vector>

#include "bytes/gzip_zlib.h"
#include "ui/images/decoded_image.h"

namespace {

using namespace ovex::userland::velth;

// A JPEG head: SOI, an APP0 segment to skip, then a frame header.
std::vector<uint8_t> jpeg_head(uint8_t frame_marker, uint16_t width, uint16_t height,
                               uint8_t components) {
    // The APP0 length 6 counts its own two bytes, so that segment ends at offset 10. There a fill
    // FF precedes the marker, as JPEG allows. Height comes before width, high byte first: 480 is
    // 01 E0.
    const uint8_t head[] = {0xFF,
                            0xD8,
                            0xFF,
                            0xE0,
                            0x00,
                            0x06,
                            'J',
                            'F',
                            'I',
                            'F',
                            0xFF,
                            0xFF,
                            frame_marker,
                            0x00,
                            0x11,
                            0x08,
                            uint8_t(height >> 8),
                            uint8_t(height),
                            uint8_t(width >> 8),
                            uint8_t(width),
                            components};
    std::vector<uint8_t> b(sizeof head + 12, 0);
    for (size_t i = 0; i < sizeof head; ++i) b[i] = head[i];
    return b;
}

}  // namespace

TEST(PdfImage, JpegFramesPassThroughAndOthersGoToTheDecoder) {
    struct Case {
        uint8_t marker;
        uint8_t components;
        // The second case's height is 70000 - 65536 = 4464, or 0x1170, whose unequal bytes would
        // show a swap or a lost high byte.
        uint16_t width, height;
        const char* dictionary;  // null: handed to the decoder, which refuses these bytes
    } cases[] = {
        {0xC0, 3, 640, 480,
         "/Width 640 /Height 480 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode"},
        {0xC2, 1, 3, 70000 % 65536,
         "/Width 3 /Height 4464 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode"},
        {0xC0, 4, 8, 8, nullptr},  // CMYK
        {0xC0, 3, 0, 8, nullptr},  // zero width
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = jpeg_head(c.marker, c.width, c.height, c.components);
        PdfImage image;
        bool ok = make_pdf_image(bytes, image);
        // The source bytes are kept even for a picture that is refused, so this check comes before
        // the branch.
        EXPECT_EQ(image.source, bytes);
        if (!c.dictionary) {
            EXPECT_FALSE(ok) << int(c.components);
            continue;
        }
        ASSERT_TRUE(ok);
        EXPECT_EQ(image.dictionary, c.dictionary);
        EXPECT_EQ(image.data, bytes);
        EXPECT_TRUE(image.soft_mask.empty());
        EXPECT_EQ(image.width, c.width);
    }
    // A byte other than FF where a marker should start ends the scan.
    std::vector<uint8_t> broken = jpeg_head(0xC0, 8, 8, 3);
    // Offset 10 is where the APP0 length leads the scan.
    broken[10] = 0x00;
    PdfImage image;
    EXPECT_FALSE(make_pdf_image(broken, image));
    EXPECT_FALSE(make_pdf_image({}, image));
}

TEST(PdfImage, PngBecomesRgbWithAMaskOnlyWhenTranslucent) {
    const uint32_t opaque[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
    std::vector<uint8_t> png = encode_png(opaque, 2, 2);
    PdfImage image;
    ASSERT_TRUE(make_pdf_image(png, image));
    EXPECT_EQ(image.dictionary,
              "/Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode");
    EXPECT_TRUE(image.soft_mask.empty());
    auto rgb = ovex::bytes::zlib_decode(image.data);
    ASSERT_TRUE(rgb.ok);
    EXPECT_EQ(rgb.value(), (std::vector<uint8_t>{255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255}));

    // Alpha is the top byte of a pixel, and 0xFE must come out as 254, not rounded up to opaque.
    uint32_t translucent[4] = {0xFFFF0000, 0xFE00FF00, 0x000000FF, 0xFFFFFFFF};
    ASSERT_TRUE(make_pdf_image(encode_png(translucent, 2, 2), image));
    auto alpha = ovex::bytes::zlib_decode(image.soft_mask);
    ASSERT_TRUE(alpha.ok);
    EXPECT_EQ(alpha.value(), (std::vector<uint8_t>{255, 254, 0, 255}));
}

TEST(PdfImage, ZlibStreamOfNothing) {
    std::vector<uint8_t> z = zlib_encode({});
    // Two header bytes and a four-byte checksum are the least a zlib stream holds, and z.end() - 4
    // below relies on them.
    ASSERT_GE(z.size(), 6u);
    EXPECT_EQ(z[0], 0x78);
    EXPECT_EQ(z[1], 0x9C);
    // Adler-32 starts at 1, so empty input leaves 1, stored high byte first.
    EXPECT_EQ(std::vector<uint8_t>(z.end() - 4, z.end()), (std::vector<uint8_t>{0, 0, 0, 1}));
    auto back = ovex::bytes::zlib_decode(z);
    ASSERT_TRUE(back.ok);
    EXPECT_TRUE(back.value().empty());
}
