// Canvas frames as PNG: decoded by python3's zlib with every CRC checked,
// the "Up" filter's bytes, alpha dropped, and the base64 padding.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/oracle.h"
#include "ui/web/frame_png.h"

using namespace ovex::userland::velth;

namespace {

// Reads the PNG on stdin strictly: the signature, chunk order and CRCs, one
// IDAT, colour type 2, and prints the filter bytes and the pixels as hex.
const char* kDecoder = R"PY(
import sys, zlib, struct
d = sys.stdin.buffer.read()
assert d[:8] == b'\x89PNG\r\n\x1a\n'
i, chunks = 8, []
while i < len(d):
    n, = struct.unpack('>I', d[i:i+4]); t = d[i+4:i+8]; body = d[i+8:i+8+n]
    crc, = struct.unpack('>I', d[i+8+n:i+12+n])
    assert zlib.crc32(t + body) == crc, t
    chunks.append((t, body)); i += 12 + n
assert [c[0] for c in chunks] == [b'IHDR', b'IDAT', b'IEND'], [c[0] for c in chunks]
w, h, depth, colour, comp, filt, lace = struct.unpack('>IIBBBBB', chunks[0][1])
assert (depth, colour, comp, filt, lace) == (8, 2, 0, 0, 0)
z = chunks[1][1]
assert z[:2] == b'\x78\x01'
raw = zlib.decompress(z)
stride = w * 3 + 1
assert len(raw) == h * stride
prev = bytearray(w * 3)
filters, pixels = [], bytearray()
for y in range(h):
    row = raw[y*stride:(y+1)*stride]
    filters.append(row[0])
    cur = bytearray((row[1+k] + prev[k]) & 255 for k in range(w * 3))
    pixels += cur; prev = cur
print(w, h, ''.join(map(str, filters)) if len(set(filters)) > 1 else filters[0], pixels.hex())
)PY";

std::string hex_rgb(const std::vector<std::uint32_t>& px) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::uint32_t p : px)
        for (int shift : {16, 8, 0}) {
            const unsigned b = (p >> shift) & 255;
            out += digits[b >> 4];
            out += digits[b & 15];
        }
    return out;
}

TEST(FramePngOracle, DecodesToThePixelsWithUpFilters) {
    VELTH_REQUIRE_ORACLE("python3 -c pass");
    const std::string script = velth_test::temp_path("frame-png") + ".py";
    {
        FILE* f = std::fopen(script.c_str(), "w");
        std::fputs(kDecoder, f);
        std::fclose(f);
    }
    std::mt19937 rng(7);
    struct Case {
        int w, h;
    };
    for (Case c : {Case{1, 1}, Case{3, 2}, Case{17, 9}, Case{640, 48}}) {
        std::vector<std::uint32_t> px(static_cast<std::size_t>(c.w * c.h));
        for (auto& p : px) p = rng();
        if (c.w == 1) px[0] = 0xFF102030u;
        const auto out = velth_test::run_oracle("python3 " + script, encode_frame_png(px, c.w, c.h));
        ASSERT_TRUE(out.has_value()) << c.w << "x" << c.h;
        EXPECT_EQ(*out, std::to_string(c.w) + " " + std::to_string(c.h) + " 2 " + hex_rgb(px) + "\n");
    }
    std::remove(script.c_str());
}

TEST(FramePng, FilteredBytesAndAlpha) {
    // Filtered data of a 1x1 frame: filter 2, then the colour itself. The
    // zlib stream is level 3 DEFLATE, so check through a second frame that
    // differs only in alpha: the bytes must be equal.
    const std::vector<std::uint32_t> opaque = {0xFF102030u, 0xFF102030u};
    const std::vector<std::uint32_t> clear = {0x00102030u, 0x7F102030u};
    EXPECT_EQ(encode_frame_png(opaque, 1, 2), encode_frame_png(clear, 1, 2));
    EXPECT_NE(encode_frame_png(opaque, 1, 2), encode_frame_png({0xFF102031u, 0xFF102030u}, 1, 2));
}

TEST(FramePng, ChunksAndBase64) {
    std::string out;
    png_chunk_crc(out, "IEND", {});
    EXPECT_EQ(out, std::string("\0\0\0\0IEND\xAE\x42\x60\x82", 12));
    out.clear();
    put_u32_be(out, 0x01020304u);
    EXPECT_EQ(out, "\x01\x02\x03\x04");
    EXPECT_EQ(base64_text("a"), "YQ==");
    EXPECT_EQ(base64_text("ab"), "YWI=");
    EXPECT_EQ(base64_text("abc"), "YWJj");
    EXPECT_EQ(base64_text(""), "");
}

}  // namespace
