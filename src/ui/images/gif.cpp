// GIF decoding (the first frame) into a DecodedImage.
#include <cstring>

#include "ui/images/decoded_image.h"

namespace ovex::userland::velth {

namespace {

// Decodes the first image of a GIF. decode_gif moves a cursor over the blocks, keeping the global
// colour table and any transparent index until an image descriptor arrives. It then joins the data
// sub-blocks, has lzw_expand turn them into colour indices, and maps those through the table in
// plain or interlaced row order. The picture has the frame's size, not the screen's. Compressed
// data that stops early still gives a picture, with the rest left at 0.
DecodedImage bad(std::string m) { return decoded_image_fail(error_kind::invalid, std::move(m)); }
std::uint32_t le16(const std::uint8_t* p) { return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8; }

// Reads 3 * n bytes unchecked; the caller has to have tested that they are there.
void read_table(const std::uint8_t* p, std::size_t n, std::vector<std::uint32_t>& t) {
    t.resize(n);
    for (std::size_t i = 0; i < n; ++i, p += 3)
        t[i] = 0xFF000000u | std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
}

// LZW codes least significant bit first into at most `want` indices.
void lzw_expand(const std::vector<std::uint8_t>& data, int min_size, std::size_t want,
                std::vector<std::uint8_t>& out) {
    // A code stands for a shorter code's string (prefix) plus one last byte (suffix), so the whole
    // dictionary fits in two flat arrays.
    std::vector<std::uint16_t> prefix(4096, 0);
    std::vector<std::uint8_t> suffix(4096, 0);
    std::vector<std::uint8_t> stack;
    stack.reserve(4097);
    // For min_size 2 the literals are 0..3, clear is 4, end is 5, the first free code is 6 and
    // codes start 3 bits wide.
    const int clear = 1 << min_size, end = clear + 1;
    for (int i = 0; i < clear; ++i) suffix[std::size_t(i)] = std::uint8_t(i);
    int next = clear + 2, width = min_size + 1, prev = -1;
    const std::uint64_t total_bits = std::uint64_t(data.size()) * 8;
    std::uint64_t bit = 0;
    out.reserve(want);
    while (out.size() < want) {
        // A partial code at the end is dropped, and what was expanded so far is kept.
        if (bit + std::uint64_t(width) > total_bits) break;
        int code = 0;
        for (int k = 0; k < width; ++k, ++bit)
            code |= ((data[std::size_t(bit >> 3)] >> (bit & 7)) & 1) << k;
        if (code == clear) {
            next = clear + 2, width = min_size + 1, prev = -1;
            continue;
        }
        if (code == end) break;
        // A code past the next free one has no meaning yet, and one equal to it can be resolved
        // only from a previous code.
        if (code > next || (code == next && prev < 0)) break;
        stack.clear();
        // A code equal to next is the entry about to be made: the previous string plus that
        // string's own first byte, which is appended after the copy below.
        int cur = code == next ? prev : code;
        // The chain runs from the last byte back to the first, hence the stack that is emptied in
        // reverse.
        for (int steps = 0; cur >= clear && steps < 4096; ++steps) {
            stack.push_back(suffix[std::size_t(cur)]);
            cur = prefix[std::size_t(cur)];
        }
        stack.push_back(suffix[std::size_t(cur)]);
        const std::uint8_t first = suffix[std::size_t(cur)];
        for (auto it = stack.rbegin(); it != stack.rend() && out.size() < want; ++it) out.push_back(*it);
        if (code == next && out.size() < want) out.push_back(first);
        // With 4096 entries the dictionary is full: nothing is added and codes stay 12 bits wide
        // until a clear code.
        if (prev >= 0 && next < 4096) {
            prefix[std::size_t(next)] = std::uint16_t(prev);
            suffix[std::size_t(next)] = first;
            ++next;
            // Widening happens as soon as the next free code needs another bit: at width 3, when
            // next reaches 8.
            if (next == (1 << width) && width < 12) ++width;
        }
        prev = code;
    }
}

}  // namespace

DecodedImage decode_gif(std::span<const std::uint8_t> b) {
    if (b.size() < 13) return bad("gif: too short");
    if (std::memcmp(b.data(), "GIF87a", 6) != 0 && std::memcmp(b.data(), "GIF89a", 6) != 0)
        return bad("gif: bad signature");
    const std::uint8_t* p = b.data();
    const std::size_t n = b.size();
    const std::uint32_t sw = le16(p + 6), sh = le16(p + 8);
    if (sw == 0 || sh == 0 || sw > max_image_side || sh > max_image_side)
        return bad("gif: " + uint_to_text(sw) + "x" + uint_to_text(sh));
    std::vector<std::uint32_t> global, local;
    std::size_t at = 13;
    if (p[10] & 0x80) {
        // The low three bits give 2 to 256 entries, so a value of 7 means 2 << 7 = 256.
        const std::size_t entries = std::size_t(2) << (p[10] & 7);
        if (n < at + entries * 3) return bad("gif: truncated colour table");
        read_table(p + at, entries, global);
        at += entries * 3;
    }
    // Outlives the extension that sets it, because the index applies to an image block that comes
    // later.
    int transparent = -1;
    for (;;) {
        if (at >= n) return bad("gif: ran out before an image");
        const std::uint8_t block = p[at];
        if (block == 0x3B) return bad("gif: no image in the file");
        if (block == 0x21) {
            if (at + 1 >= n) return bad("gif: no frame decoded");
            const std::uint8_t label = p[at + 1];
            at += 2;
            bool first = true;
            for (;;) {
                if (at >= n) return bad("gif: ran out before an image");
                const std::size_t len = p[at];
                if (len == 0) {
                    ++at;
                    break;
                }
                if (at + 1 + len > n) return bad("gif: truncated extension");
                // In the first sub-block the flags sit at at + 1 and the transparent index at at +
                // 4, so more than 3 bytes are needed before it is read.
                if (label == 0xF9 && first && len > 3 && (p[at + 1] & 1)) transparent = p[at + 4];
                first = false;
                at += 1 + len;
            }
            continue;
        }
        if (block != 0x2C) return bad("gif: unexpected block");
        if (at + 10 > n) return bad("gif: truncated image descriptor");
        const std::uint32_t w = le16(p + at + 5), h = le16(p + at + 7);
        const std::uint8_t packed = p[at + 9];
        at += 10;
        if (w == 0 || h == 0 || w > max_image_side || h > max_image_side) return bad("gif: bad frame size");
        if (std::uint64_t(w) * h > max_image_pixels) return bad("gif: frame too large");
        if (packed & 0x80) {
            const std::size_t entries = std::size_t(2) << (packed & 7);
            if (n < at + entries * 3) return bad("gif: truncated local table");
            read_table(p + at, entries, local);
            at += entries * 3;
        }
        // A local table replaces the global one completely for this frame.
        const std::vector<std::uint32_t>& table = (packed & 0x80) ? local : global;
        if (table.empty()) return bad("gif: no colour table");
        const bool interlaced = packed & 0x40;
        if (at >= n) return bad("gif: no LZW data");
        const int min_size = p[at++];
        if (min_size < 2 || min_size > 11) return bad("gif: LZW code size " + uint_to_text(std::uint64_t(min_size)));
        std::vector<std::uint8_t> data;
        while (at < n) {
            const std::size_t len = p[at];
            // A sub-block that runs past the file ends the gathering; the ones before it are still
            // decoded.
            if (len == 0 || at + 1 + len > n) break;
            data.insert(data.end(), p + at + 1, p + at + 1 + len);
            at += 1 + len;
        }
        const std::size_t count = std::size_t(w) * h;
        std::vector<std::uint8_t> idx;
        lzw_expand(data, min_size, count, idx);
        // Pixels the LZW data does not reach keep this 0, which is fully transparent.
        std::vector<std::uint32_t> px(count, 0);
        // An index beyond the table becomes opaque black instead of reading out of range.
        auto colour = [&](std::uint8_t i) -> std::uint32_t {
            if (int(i) == transparent) return 0;
            return i < table.size() ? table[i] : 0xFF000000u;
        };
        if (!interlaced) {
            for (std::size_t i = 0; i < idx.size(); ++i) px[i] = colour(idx[i]);
        } else {
            // Rows arrive in four passes: for a height of 10 the order is 0, 8, then 4, then 2, 6,
            // then 1, 3, 5, 7, 9.
            static constexpr std::uint32_t start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
            std::size_t i = 0;
            for (int pass = 0; pass < 4 && i < idx.size(); ++pass)
                for (std::uint32_t y = start[pass]; y < h && i < idx.size(); y += step[pass])
                    for (std::uint32_t x = 0; x < w && i < idx.size(); ++x) px[std::size_t(y) * w + x] = colour(idx[i++]);
        }
        return decoded_image_ok(w, h, std::move(px));
    }
}

}  // namespace ovex::userland::velth
