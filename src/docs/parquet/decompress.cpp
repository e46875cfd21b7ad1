/*
 * Expands the body of one column page according to its codec number. decompress_page copies it,
 * hands it to snappy_decode or the gzip reader, or refuses it with a message. snappy_decode reads
 * the declared length, then a run of tagged elements, each either literal bytes from the input or
 * a copy of bytes already in out, and at last compares the size with the declared length. When it
 * returns false, out may hold part of the data.
 */
#include "docs/parquet/decompress.h"

#include <algorithm>
#include <span>

#include "bytes/gzip_zlib.h"

namespace ovex::docs::parquet {

bool snappy_decode(const std::uint8_t* body, std::size_t body_length, std::vector<std::uint8_t>& out,
                   std::string& error) {
    out.clear();
    std::uint64_t length = 0;
    std::size_t pos = 0;
    // Seven bits per byte, low bits first, up to a byte without its high bit: AC 02 gives 44 + 256
    // = 300. A seventh byte is refused.
    for (int shift = 0;; shift += 7) {
        if (pos >= body_length || shift >= 42) {
            error = "a Snappy block's length is damaged";
            return false;
        }
        std::uint8_t b = body[pos++];
        length |= std::uint64_t(b & 0x7F) << shift;
        if (!(b & 0x80)) break;
    }
    // The length is the file's word: reserve no more than the body could
    // possibly expand to.
    std::uint64_t most = std::uint64_t(body_length) * 64 + 64;
    out.reserve(std::size_t(std::min(length, most)));
    while (pos < body_length) {
        std::uint8_t tag = body[pos++];
        std::size_t len = 0;
        std::size_t offset = 0;
        switch (tag & 3) {
            case 0: {
                len = (tag >> 2) + 1;
                // Values 60 to 63 mean that 1 to 4 bytes follow, holding the length less one, low
                // byte first: tag F0 and a byte of 99 give 100.
                if ((tag >> 2) >= 60) {
                    std::size_t extra = (tag >> 2) - 59;
                    if (body_length - pos < extra) {
                        error = "a Snappy literal runs past the block";
                        return false;
                    }
                    len = 0;
                    for (std::size_t k = 0; k < extra; ++k) len |= std::size_t(body[pos + k]) << (8 * k);
                    len += 1;
                    pos += extra;
                }
                // Compares with what is left, since adding len to pos could wrap. pos never
                // exceeds body_length, so the subtraction cannot.
                if (body_length - pos < len) {
                    error = "a Snappy literal runs past the block";
                    return false;
                }
                out.insert(out.end(), body + pos, body + pos + len);
                pos += len;
                continue;
            }
            case 1:
                if (pos >= body_length) {
                    error = "a Snappy copy is cut short";
                    return false;
                }
                // Lengths of 4 to 11 with an 11-bit offset, whose top three bits sit in the tag:
                // bytes 25 04 give length 5 and offset 260.
                len = ((tag >> 2) & 7) + 4;
                offset = std::size_t(tag >> 5) << 8 | body[pos++];
                break;
            case 2:
                if (body_length - pos < 2) {
                    error = "a Snappy copy is cut short";
                    return false;
                }
                len = (tag >> 2) + 1;
                offset = std::size_t(body[pos]) | std::size_t(body[pos + 1]) << 8;
                pos += 2;
                break;
            default:
                if (body_length - pos < 4) {
                    error = "a Snappy copy is cut short";
                    return false;
                }
                len = (tag >> 2) + 1;
                offset = std::size_t(body[pos]) | std::size_t(body[pos + 1]) << 8 | std::size_t(body[pos + 2]) << 16 |
                         std::size_t(body[pos + 3]) << 24;
                pos += 4;
        }
        // Offsets count back from the end of out: 1 is the last byte written and out.size() the
        // first.
        if (offset == 0 || offset > out.size()) {
            error = "a Snappy copy points before the start";
            return false;
        }
        // Byte by byte, as a copy may overlap what it writes.
        std::size_t from = out.size() - offset;
        // With "ab" written, offset 2 and length 5 give "abababa".
        for (std::size_t k = 0; k < len; ++k) {
            std::uint8_t b = out[from + k];
            out.push_back(b);
        }
    }
    if (out.size() != length) {
        error = "a Snappy block came out " + std::to_string(out.size()) + " bytes, not the " + std::to_string(length) +
                " it says";
        return false;
    }
    return true;
}

bool decompress_page(int codec, const std::uint8_t* body, std::size_t body_length, std::size_t expected_size,
                     std::vector<std::uint8_t>& out, std::string& error) {
    switch (codec) {
        case 0: out.assign(body, body + body_length); return true;
        case 1: return snappy_decode(body, body_length, out, error);
        case 2:
            out.clear();
            return bytes::gzip_decode(std::span<const std::uint8_t>(body, body_length), out, expected_size + 64, &error);
        case 3: error = "LZO compression is not read"; return false;
        case 4: error = "Brotli compression is not read"; return false;
        case 5:
        case 7: error = "LZ4 compression is not read"; return false;
        case 6: error = "Zstandard compression is not read"; return false;
        default: error = "compression " + std::to_string(codec) + " is not known"; return false;
    }
}

}  // namespace ovex::docs::parquet
