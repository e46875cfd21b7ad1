// PNG decoding: chunks, inflate, unfiltering and every colour type into a
// DecodedImage.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "bytes/gzip_zlib.h"
#include "ui/images/decoded_image.h"

namespace ovex::userland::velth {

namespace {

DecodedImage bad(std::string m) { return decoded_image_fail(error_kind::invalid, std::move(m)); }
// PNG stores its integers big-endian: bytes 00 00 01 00 read as 256. The caller must have checked
// that four bytes are there.
std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// One sweep over the picture: the first pixel it covers and the step to the next column and row.
struct Pass {
    std::uint32_t x0, y0, dx, dy;
};
// A picture that is not interlaced is a single pass over every pixel, so both kinds go through the
// same loops.
constexpr Pass one_pass[1] = {{0, 0, 1, 1}};
// The seven Adam7 passes, in the order their rows follow each other in the stream. Together they
// cover each pixel once.
constexpr Pass adam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                           {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

// Written as selections, which compile without branches: the choice
// follows the picture's content and defeats prediction.
inline int paeth(int a, int b, int c) {
    // With the prediction a + b - c, its distance to a reduces to |b - c| and to b to |a - c|. For
    // a 10, b 20, c 12 the distances are 8, 2 and 6, so b is chosen. Ties must go to a, then b,
    // then c, or the rows decode differently from how they were encoded.
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    const int bc = pb <= pc ? b : c;
    return pa <= pb && pa <= pc ? a : bc;
}

}  // namespace

// Samples per pixel for a colour type; a palette pixel is one index. 0 means the type does not
// exist, and decode_png uses it to reject the header.
int png_channels(int colour_type) {
    switch (colour_type) {
        case 0: return 1;
        case 2: return 3;
        case 3: return 1;
        case 4: return 2;
        case 6: return 4;
        default: return 0;
    }
}

// Works in three stages: the chunk walk collects header, palette, key and compressed data; the
// data is inflated as one stream; then each pass is unfiltered row by row and turned into ARGB
// pixels. A failure at any stage returns an error and no partial picture.
DecodedImage decode_png(std::span<const std::uint8_t> b) {
    static constexpr std::uint8_t signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    if (b.size() < 8) return bad("png: too short to be one");
    if (std::memcmp(b.data(), signature, 8) != 0) return bad("png: bad signature");

    std::uint32_t width = 0, height = 0;
    int depth = 0, type = 0;
    bool interlaced = false, have_ihdr = false, have_trns = false;
    std::uint32_t palette[256];
    std::size_t palette_size = 0;
    std::uint16_t key_grey = 0, key_r = 0, key_g = 0, key_b = 0;
    std::vector<std::uint8_t> idat;

    const std::uint8_t* p = b.data();
    const std::uint64_t n = b.size();
    if (n >= 16) {
        // The subtraction is unsigned and relies on at never passing n, which the test of next
        // below ensures.
        for (std::uint64_t at = 8; n - at >= 8;) {
            const std::uint32_t len = be32(p + at);
            if (len > n) return bad("png: a chunk claims more bytes than arrived");
            // The 12 covers length, type and checksum; the checksum is stepped over, not compared.
            // A 13-byte IHDR at 8 leads to 33. The sum is 64-bit, so a large length cannot wrap
            // it.
            const std::uint64_t next = at + 12 + len;
            if (next > n) break;  // a cut chunk is not used
            const std::uint8_t* t = p + at + 4;
            const std::uint8_t* d = p + at + 8;
            if (std::memcmp(t, "IHDR", 4) == 0) {
                // Must precede the reads below, which go up to d[12].
                if (len < 13) return bad("png: short IHDR");
                width = be32(d), height = be32(d + 4), depth = d[8], type = d[9], interlaced = d[12] != 0;
                if (width == 0 || height == 0) return bad("png: zero-sized");
                if (width > max_image_side || height > max_image_side)
                    return bad("png: " + uint_to_text(width) + "x" + uint_to_text(height) +
                               " is larger than this machine will decode");
                // The product is taken in 64 bits, as two allowed sides could otherwise overflow
                // before the comparison.
                if (std::uint64_t(width) * height > max_image_pixels) return bad("png: too many pixels to decode here");
                if (png_channels(type) == 0) return bad("png: colour type " + uint_to_text(std::uint64_t(type)));
                if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16)
                    return bad("png: bit depth " + uint_to_text(std::uint64_t(depth)));
                have_ihdr = true;
            } else if (std::memcmp(t, "PLTE", 4) == 0) {
                // Capped at the size of the palette array; one or two bytes left over after the
                // last full triple are ignored. Entries start opaque, and a later tRNS chunk may
                // lower their alpha.
                palette_size = std::min<std::size_t>(len / 3, 256);
                for (std::size_t i = 0; i < palette_size; ++i)
                    palette[i] = 0xFF000000u | std::uint32_t(d[3 * i]) << 16 | std::uint32_t(d[3 * i + 1]) << 8 |
                                 d[3 * i + 2];
            } else if (std::memcmp(t, "tRNS", 4) == 0) {
                have_trns = true;
                if (type == 3) {
                    // This edits entries already loaded, so it takes effect only after PLTE.
                    // Entries beyond the end of a short tRNS stay opaque.
                    for (std::size_t i = 0; i < len && i < palette_size; ++i)
                        palette[i] = (palette[i] & 0xFFFFFFu) | std::uint32_t(d[i]) << 24;
                } else if (type == 0 && len >= 2) {
                    // Keys are kept at 16 bits whatever the depth, to be compared with sample16
                    // rather than with the reduced 8-bit value.
                    key_grey = std::uint16_t(d[0] << 8 | d[1]);
                } else if (type == 2 && len >= 6) {
                    key_r = std::uint16_t(d[0] << 8 | d[1]);
                    key_g = std::uint16_t(d[2] << 8 | d[3]);
                    key_b = std::uint16_t(d[4] << 8 | d[5]);
                }
            } else if (std::memcmp(t, "IDAT", 4) == 0) {
                // The chunks are pieces of one zlib stream, cut at arbitrary bytes, so they are
                // joined before inflating.
                idat.insert(idat.end(), d, d + len);
            } else if (std::memcmp(t, "IEND", 4) == 0) {
                break;
            }
            at = next;
        }
    }
    if (!have_ihdr) return bad("png: no IHDR");
    if (idat.empty()) return bad("png: no image data");
    if (type == 3 && palette_size == 0) return bad("png: palette image with no palette");

    const int channels = png_channels(type);
    const std::uint32_t bpp = std::uint32_t(channels * depth);
    // How far back the filters look for the left neighbour, in whole bytes and never less than 1:
    // a 1-bit grey pixel gives 1, a 16-bit RGB pixel gives 6.
    const std::size_t dist = (bpp + 7) / 8;
    const std::span<const Pass> passes = interlaced ? std::span<const Pass>(adam7) : std::span<const Pass>(one_pass);

    // Inflate no more than the passes consume: what follows is ignored
    // anyway, and a small stream must not be able to demand gigabytes.
    std::uint64_t needed = 0;
    for (const Pass& ps : passes) {
        // A pass that starts beyond the picture has no rows in the stream, not even filter bytes:
        // a picture 3 wide skips the pass starting at column 4. The test also keeps the unsigned
        // subtraction below from wrapping, and the decoding loop must skip the same passes.
        if (ps.x0 >= width || ps.y0 >= height) continue;
        const std::uint64_t cols = (width - ps.x0 + ps.dx - 1) / ps.dx, rows = (height - ps.y0 + ps.dy - 1) / ps.dy;
        // Rows are padded to whole bytes and preceded by one filter byte: 10 pixels of 1 bit take
        // 2 bytes plus 1, so 3 per row.
        needed += rows * ((cols * bpp + 7) / 8 + 1);
    }
    bool cut = false;
    auto inflated = bytes::zlib_decode(idat, std::size_t(needed), &cut);
    if (!inflated.ok) return bad("png: " + inflated.error.message);
    const std::vector<std::uint8_t>& raw = inflated.value();
    // Swapping with an empty vector gives the compressed bytes back before the pixel buffer is
    // allocated; clear() would keep the memory.
    std::vector<std::uint8_t>().swap(idat);

    std::vector<std::uint32_t> px = zeroed_pixels(std::size_t(width) * height);
    std::uint64_t used = 0;
    std::vector<std::uint8_t> prev, cur;
    for (const Pass& ps : passes) {
        if (ps.x0 >= width || ps.y0 >= height) continue;
        const std::uint32_t cols = (width - ps.x0 + ps.dx - 1) / ps.dx, rows = (height - ps.y0 + ps.dy - 1) / ps.dy;
        const std::size_t row_bytes = (std::size_t(cols) * bpp + 7) / 8;
        used += std::uint64_t(rows) * (row_bytes + 1);
        // One test covers the whole pass, which is why the row loops read src without checking its
        // end.
        if (raw.size() < used)
            return bad("png: image data is " + uint_to_text(raw.size()) + " bytes, short of what the header describes");
        const std::uint8_t* src = raw.data() + (used - std::uint64_t(rows) * (row_bytes + 1));
        // Each pass is filtered as a picture of its own, so its first row sees zeros above and not
        // the last row of the previous pass.
        prev.assign(row_bytes, 0);
        cur.assign(row_bytes, 0);
        for (std::uint32_t y = 0; y < rows; ++y, src += row_bytes + 1) {
            const int filter = src[0];
            const std::uint8_t* s = src + 1;
            switch (filter) {
                case 0: std::memcpy(cur.data(), s, row_bytes); break;
                // The first pixel's bytes have no left neighbour (0), so
                // each filter takes them apart and the rest without a test.
                case 1: {
                    std::uint8_t* c = cur.data();
                    const std::size_t lead = std::min(dist, row_bytes);
                    for (std::size_t i = 0; i < lead; ++i) c[i] = s[i];
                    // c[i - dist] must already be restored, so this runs left to right. Sums wrap
                    // at 256 as the format defines: 200 + 100 gives 44.
                    for (std::size_t i = lead; i < row_bytes; ++i) c[i] = std::uint8_t(s[i] + c[i - dist]);
                    break;
                }
                case 2: {
                    std::uint8_t* c = cur.data();
                    const std::uint8_t* p = prev.data();
                    for (std::size_t i = 0; i < row_bytes; ++i) c[i] = std::uint8_t(s[i] + p[i]);
                    break;
                }
                case 3: {
                    std::uint8_t* c = cur.data();
                    const std::uint8_t* p = prev.data();
                    const std::size_t lead = std::min(dist, row_bytes);
                    for (std::size_t i = 0; i < lead; ++i) c[i] = std::uint8_t(s[i] + (p[i] >> 1));
                    // The sum is formed as int before halving: 200 and 100 average to 150, where
                    // an 8-bit sum would have wrapped and given 22.
                    for (std::size_t i = lead; i < row_bytes; ++i)
                        c[i] = std::uint8_t(s[i] + ((c[i - dist] + p[i]) >> 1));
                    break;
                }
                case 4: {
                    std::uint8_t* c = cur.data();
                    const std::uint8_t* p = prev.data();
                    const std::size_t lead = std::min(dist, row_bytes);
                    // With a and c both 0 the predictor is the byte above.
                    for (std::size_t i = 0; i < lead; ++i) c[i] = std::uint8_t(s[i] + p[i]);
                    for (std::size_t i = lead; i < row_bytes; ++i)
                        c[i] = std::uint8_t(s[i] + paeth(c[i - dist], p[i], p[i - dist]));
                    break;
                }
                default: return bad("png: filter type " + uint_to_text(std::uint64_t(filter)));
            }
            // Maps the pass's row back to the picture: in the second Adam7 pass, row 1 starts at
            // picture row 8, column 4.
            std::uint32_t* out = px.data() + std::size_t(ps.y0 + y * ps.dy) * width + ps.x0;
            const std::uint8_t* r = cur.data();
            const std::uint32_t maxv = (1u << depth) - 1;
            // Sample k of the row: the high byte at 16 bits, packed MSB first below 8.
            auto sample = [&](std::size_t k) -> std::uint32_t {
                if (depth == 8) return r[k];
                if (depth == 16) return r[2 * k];
                const std::size_t bitpos = k * std::size_t(depth);
                // At depth 2, sample 1 starts at bit 2, so the shift is 4 and the mask 3: the byte
                // 0x30 yields 3.
                return (r[bitpos >> 3] >> (8 - depth - (bitpos & 7))) & maxv;
            };
            // Key comparison needs all 16 bits: 0x1234 and 0x1235 share a high byte, but only one
            // of them may be the transparent colour.
            auto sample16 = [&](std::size_t k) -> std::uint32_t {
                return depth == 16 ? std::uint32_t(r[2 * k]) << 8 | r[2 * k + 1] : sample(k);
            };
            // Stretches shallow greys to the full range, so 2 at depth 2 becomes 2 * 255 / 3 =
            // 170. Palette indices must not go through this.
            auto grey = [&](std::uint32_t v) { return depth < 8 ? v * 255 / maxv : v; };
            // The common layouts without a transparent key, straight.
            if (depth == 8 && ps.dx == 1 && (type == 6 || (type == 2 && !have_trns))) {
                // A column step of 1 lets pixels be written side by side. The last Adam7 pass has
                // that step too and also comes through here.
                if (type == 6) {
                    for (std::uint32_t x = 0; x < cols; ++x, r += 4)
                        out[x] = std::uint32_t(r[3]) << 24 | std::uint32_t(r[0]) << 16 | std::uint32_t(r[1]) << 8 | r[2];
                } else {
                    for (std::uint32_t x = 0; x < cols; ++x, r += 3)
                        out[x] = 0xFF000000u | std::uint32_t(r[0]) << 16 | std::uint32_t(r[1]) << 8 | r[2];
                }
                // The continue skips the swap at the end of the loop, so it is done here; without
                // it the next row would be unfiltered against the wrong one.
                prev.swap(cur);
                continue;
            }
            for (std::uint32_t x = 0; x < cols; ++x) {
                const std::size_t k = std::size_t(x) * std::size_t(channels);
                std::uint32_t v;
                switch (type) {
                    case 0: {
                        const std::uint32_t g = grey(sample(k));
                        const std::uint32_t a = have_trns && sample16(k) == key_grey ? 0 : 255;
                        v = a << 24 | g << 16 | g << 8 | g;
                        break;
                    }
                    case 2: {
                        const bool keyed = have_trns && sample16(k) == key_r && sample16(k + 1) == key_g &&
                                           sample16(k + 2) == key_b;
                        v = (keyed ? 0u : 0xFF000000u) | sample(k) << 16 | sample(k + 1) << 8 | sample(k + 2);
                        break;
                    }
                    case 3: {
                        const std::uint32_t i = sample(k);
                        // An index with no palette entry gives opaque black instead of reading an
                        // entry that was never filled.
                        v = i < palette_size ? palette[i] : 0xFF000000u;
                        break;
                    }
                    case 4: {
                        const std::uint32_t g = grey(sample(k));
                        v = sample(k + 1) << 24 | g << 16 | g << 8 | g;
                        break;
                    }
                    // Only type 6 is left here, since the header check turned away types that
                    // png_channels does not know.
                    default: v = sample(k + 3) << 24 | sample(k) << 16 | sample(k + 1) << 8 | sample(k + 2); break;
                }
                // The column step spreads a pass's pixels out, leaving the places between them to
                // other passes.
                out[std::size_t(x) * ps.dx] = v;
            }
            // The restored row becomes the one above for the next. The old buffer needs no
            // clearing, as each filter writes all of its bytes.
            prev.swap(cur);
        }
    }
    return decoded_image_ok(width, height, std::move(px));
}

}  // namespace ovex::userland::velth
