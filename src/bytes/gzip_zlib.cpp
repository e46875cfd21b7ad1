/*
 * Puts gzip framing around raw DEFLATE, and takes gzip or zlib framing off again. The encoder
 * compresses straight into the output vector between a fixed header and a trailer. Neither format
 * stores its compressed length, so the checking decoders inflate first and find the checksum from
 * where the inflater stopped. gzip input may hold several members, decoded in a loop that shares
 * one output limit; zlib input is one stream, decoded either into a new vector with its checksum
 * verified or into a caller's fixed buffer without that check.
 */
#include "bytes/gzip_zlib.h"

#include <algorithm>

#include "bytes/checksums.h"
#include "bytes/deflate.h"
#include "bytes/inflate.h"

namespace ovex::bytes {

namespace {

inline std::uint32_t load_le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

inline void put_le32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}

// Returns false so that callers can report and leave in one statement; a null error drops the
// message.
bool fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

// CMF and FLG: method 8, header check, no preset dictionary. Empty when
// good, else the kind and message.
Error check_zlib_header(const std::uint8_t* p) {
    if ((p[0] & 0x0F) != 8) return {error_kind::corrupt, "not a deflate stream"};
    // The two bytes read big-endian must divide by 31: 0x78 0x9C is 30,876 = 31 * 996.
    if ((unsigned(p[0]) * 256 + p[1]) % 31 != 0) return {error_kind::corrupt, "bad zlib header check"};
    // With this flag a dictionary id follows the header, so the DEFLATE data would not start at
    // byte 2 as the callers assume.
    if (p[1] & 0x20) return {error_kind::unsupported, "zlib preset dictionary"};
    return {};
}

}  // namespace

std::vector<std::uint8_t> gzip_encode(std::span<const std::uint8_t> data, int level) {
    std::vector<std::uint8_t> out;
    out.reserve(data.size() / 2 + 32);
    // The time field is zero and the system byte is 0xFF, unknown, so the output depends only on
    // the data and the level.
    const std::uint8_t header[10] = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 0xFF};
    out.insert(out.end(), header, header + 10);
    BitWriter w(out);
    deflate_to_bits(w, data, level);
    // Must come before the trailer: it flushes the last partial byte, which would otherwise stay
    // in the writer, and the trailer starts on a whole byte.
    w.finish();
    put_le32(out, crc32_extend(data));
    // The length is kept modulo 2^32, so 5 GiB is recorded as 1 GiB; the decoder truncates the
    // same way before comparing.
    put_le32(out, std::uint32_t(data.size()));
    return out;
}

// Appends to out. On failure the output of members already decoded stays there.
bool gzip_decode(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out,
                 std::size_t limit, std::string* error) {
    if (data.empty()) return fail(error, "empty gzip stream");
    const std::uint8_t* p = data.data();
    const std::size_t size = data.size();
    std::size_t at = 0;
    bool first = true;
    // The limit is the whole call's: members are counted together, or many
    // small ones would make output without bound.
    const std::size_t base = out.size();
    for (;;) {
        // After the first member, zero padding or the plain end of the input finishes the call;
        // the test is also true for an empty range.
        if (!first && std::all_of(p + at, p + size, [](std::uint8_t b) { return b == 0; }))
            return true;
        // Ten header bytes and eight trailer bytes are the least a member can have, so the fixed
        // header reads below stay in bounds.
        if (size - at < 18) return fail(error, "truncated gzip member");
        if (p[at] != 0x1F || p[at + 1] != 0x8B)
            return fail(error, first ? "not gzip data (no 1f 8b magic)" : "garbage after the gzip stream");
        if (p[at + 2] != 8) return fail(error, "gzip member is not deflate");
        const std::uint8_t flags = p[at + 3];
        if (flags > 31) return fail(error, "gzip header has reserved flags set");
        std::size_t start = at + 10;
        if (flags & 0x04) {
            if (size - at < 12) return fail(error, "truncated gzip header");
            start = at + 12 + (std::size_t(p[at + 10]) | (std::size_t(p[at + 11]) << 8));
        }
        // The name precedes the comment, each ending in a zero. Without that zero, start ends up
        // past size and the check after the header CRC rejects it.
        for (std::uint8_t field : {std::uint8_t(0x08), std::uint8_t(0x10)}) {
            if (!(flags & field)) continue;
            while (start < size && p[start] != 0) ++start;
            ++start;  // the terminating zero
        }
        if (flags & 0x02) start += 2;  // header CRC: skipped, not checked
        if (start > size) return fail(error, "truncated gzip header");

        const std::size_t before = out.size();
        std::size_t deflate_end = 0;
        std::string message;
        // With a limit of 100 and 60 bytes already out, this member may add 40. The min keeps the
        // subtraction from wrapping, and SIZE_MAX passes through as no limit.
        const std::size_t left = limit == SIZE_MAX ? SIZE_MAX : limit - std::min(limit, before - base);
        if (!inflate_append(data, start, out, &deflate_end, 0, &message, left))
            return fail(error, "gzip: " + message);
        if (size - deflate_end < 8) return fail(error, "truncated gzip trailer");
        // Formed only after inflating, since growing out may move its storage.
        std::span<const std::uint8_t> member(out.data() + before, out.size() - before);
        if (crc32_extend(member) != load_le32(p + deflate_end))
            return fail(error, "gzip CRC-32 does not match: the data is damaged");
        if (std::uint32_t(member.size()) != load_le32(p + deflate_end + 4))
            return fail(error, "gzip size does not match the trailer");
        at = deflate_end + 8;
        first = false;
    }
}

// A non-null cut asks for a prefix: when the output reaches the limit, the bytes so far are
// returned with cut set and the checksum unchecked.
Result<std::vector<std::uint8_t>> zlib_decode(std::span<const std::uint8_t> data,
                                              std::size_t limit, bool* cut) {
    if (cut) *cut = false;
    if (data.size() <= 5) return Error{error_kind::corrupt, "zlib stream too short"};
    if (Error e = check_zlib_header(data.data()); e.kind != error_kind::ok) return e;

    std::vector<std::uint8_t> out;
    // A first guess of four times the payload, at least 64 KiB: 100,000 input bytes give 399,992.
    // The shift test keeps the multiplication from wrapping.
    std::size_t room = data.size() - 2 > (SIZE_MAX >> 3) ? (SIZE_MAX >> 1)
                                                         : std::max<std::size_t>(65536, 4 * (data.size() - 2));
    if (limit != SIZE_MAX) room = std::min(room, limit);
    out.resize(room + 16);
    InflateOutput o;
    o.start = out.data();
    o.cursor = o.start;
    o.end = o.start + room;
    o.target = &out;
    o.limit = limit;
    o.fill_to_limit = cut != nullptr;
    BitReader in;
    in.data = data.data();
    in.size = data.size();
    in.position = 2;
    const char* err = inflate_stream(in, o);
    // Drops the unused room before the error test, so a cut result also has its true length.
    out.resize(o.produced());
    if (err) {
        if (cut && err == inflate_error::past_limit) {
            *cut = true;
            return out;
        }
        return Error{error_kind::corrupt, *err ? err : "the deflate data is damaged"};
    }
    std::size_t end = in.consumed();
    if (data.size() - end < 4)
        return Error{error_kind::corrupt, "zlib stream ends before its checksum"};
    const std::uint8_t* t = data.data() + end;
    // zlib stores its Adler-32 most significant byte first, unlike gzip's little-endian trailer.
    std::uint32_t stored = (std::uint32_t(t[0]) << 24) | (std::uint32_t(t[1]) << 16) |
                           (std::uint32_t(t[2]) << 8) | t[3];
    if (adler32_extend(out) != stored)
        return Error{error_kind::corrupt, "zlib checksum does not match: the data is damaged"};
    return out;
}

// A stream that ends early still succeeds, so callers needing a full buffer must look at produced,
// which is left unwritten when the header is refused.
bool zlib_inflate_exact(std::span<const std::uint8_t> data, std::uint8_t* out, std::size_t size,
                        std::size_t* produced) {
    if (data.size() < 2 || check_zlib_header(data.data()).kind != error_kind::ok) return false;
    InflateOutput o;
    o.start = out;
    o.cursor = out;
    o.end = out + size;
    o.limit = size;
    BitReader in;
    in.data = data.data();
    in.size = data.size();
    in.position = 2;
    const char* err = inflate_stream(in, o);
    if (produced) *produced = o.produced();
    // A longer stream is accepted once the buffer is full; its surplus is dropped.
    return err == nullptr || (err == inflate_error::past_limit && o.cursor == o.end);
}

}  // namespace ovex::bytes
