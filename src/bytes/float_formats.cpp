// Storage formats for float arrays: the lossless four-plane container,
// bfloat16 both ways, E4M3 fp8 with optional block scales, and int8 rows
// with one scale each.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "bytes/bytes_builtins.h"
#include "bytes/checksums.h"
#include "bytes/deflate.h"
#include "bytes/inflate.h"

namespace ovex::userland::velth {

namespace {

// Largest f32 byte count, 2^40, that the unpacking and the two widening conversions here accept; a
// larger one is refused before its output is allocated.
constexpr uint64_t kLimit = uint64_t(1) << 40;
// Four magic bytes, one version byte, the 8-byte length at offset 5 and the 4-byte CRC at offset
// 13; the first plane record starts at 17.
constexpr size_t kHeader = 17;
constexpr size_t kProbe = 1048576;
// Raw DEFLATE makes at most 258 bytes from two bits, so a payload of P
// bytes cannot give more than this; a header claiming more is damaged and
// is refused before its output is allocated.
uint64_t most_inflated(uint64_t payload) { return (payload + 1) * 1032 + 1024; }

// Little-endian whatever the host's byte order, from the top byte down. It reads eight bytes
// unchecked, so the caller must have tested the bounds.
uint64_t get_u64(const uint8_t* p) {
    uint64_t v = 0;
    for (int k = 7; k >= 0; --k) v = (v << 8) | p[k];
    return v;
}

void put_u64(std::vector<uint8_t>& out, uint64_t v) {
    for (int k = 0; k < 8; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

float f32_from(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

void put_f32(uint8_t* dst, float f) { std::memcpy(dst, &f, 4); }

// memcpy because the float may start at any byte offset, where a pointer cast would be undefined
// behaviour.
float load_f32(const uint8_t* src) {
    float f;
    std::memcpy(&f, src, 4);
    return f;
}

// One plane as its record describes it: mode 0 is stored bytes, mode 1 raw DEFLATE. The payload
// points into the packed input and owns nothing, so it holds only while the argument lives.
struct PlaneRecord {
    uint8_t mode = 0;
    const uint8_t* payload = nullptr;
    uint64_t size = 0;
};

}  // namespace

// Byte k of every float goes to plane k, which puts similar bytes, such as those with sign and
// exponent, next to each other for the matcher. After the header come four records, each a mode
// byte, an 8-byte size and a payload, then the 0 to 3 bytes that fill no float.
Value bi_f32_pack(Vm&, std::vector<Value>& args, std::string& err) {
    std::span<const uint8_t> data;
    if (!want_string_or_bytes_arg(args[0], data, err, "f32_pack")) return make_nil();
    int64_t level = 6;
    if (args.size() > 1) {
        if (!want_number_arg(args[1], err, "f32_pack")) return make_nil();
        level = number_as_int(args[1]);
        if (level < 1 || level > 9) return bytes_fail(err, "f32_pack", "level is 1 to 9");
    }
    const uint64_t L = data.size();
    const size_t n = static_cast<size_t>(L / 4);
    std::array<std::vector<uint8_t>, 4> planes, packed;
    std::array<bool, 4> has_packed{};
    // Each thread touches only index k of the three arrays. has_packed is an array of real bools,
    // not packed bits, so neighbouring writes do not race.
    run_on_threads(4, [&](unsigned k) {
        std::vector<uint8_t>& plane = planes[k];
        plane.resize(n);
        for (size_t i = 0; i < n; ++i) plane[i] = data[4 * i + k];
        const size_t sample = std::min(n, kProbe);
        // Planes under 4096 bytes skip the probe and are compressed outright, since the trial
        // would cost as much as the work.
        if (sample >= 4096) {
            auto probe = deflate_bytes({plane.data(), sample}, 1);
            // A trial that saves 2% or less leaves the plane stored: for a full sample of
            // 1,048,576 bytes that means 1,027,605 bytes or more.
            if (uint64_t(probe.size()) * 50 >= uint64_t(sample) * 49) return;
        }
        packed[k].reserve(n / 2 + 64);
        ovex::bytes::deflate_append(plane, static_cast<int>(level), packed[k]);
        has_packed[k] = true;
    });
    std::vector<uint8_t> out;
    out.reserve(L / 2 + 64);
    out.insert(out.end(), {'F', '3', '2', 'P', 1});
    put_u64(out, L);
    // Taken over the original bytes, not the planes, so one check in f32_unpack covers inflating,
    // interleaving and the tail together.
    const uint32_t crc = ovex::bytes::crc32_extend(data, 0);
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(crc >> (8 * k)));
    for (int k = 0; k < 4; ++k) {
        // Compression must win by at least a byte. With n = 0 nothing is smaller, so empty planes
        // are written as stored with size 0, which is what f32_unpack expects of mode 0.
        const bool deflated = has_packed[k] && packed[k].size() < n;
        const auto& payload = deflated ? packed[k] : planes[k];
        out.push_back(deflated ? 1 : 0);
        put_u64(out, payload.size());
        out.insert(out.end(), payload.begin(), payload.end());
    }
    // For 10 input bytes n is 2, and the last 2 bytes are appended as they are.
    out.insert(out.end(), data.end() - static_cast<std::ptrdiff_t>(L % 4), data.end());
    return make_bytes(std::move(out));
}

// Checks every record against the input before allocating the output, then inflates and
// interleaves the planes in parallel, and compares the CRC last.
Value bi_f32_unpack(Vm&, std::vector<Value>& args, std::string& err) {
    std::span<const uint8_t> in;
    if (!want_string_or_bytes_arg(args[0], in, err, "f32_unpack")) return make_nil();
    // The size test comes first: it keeps the magic, the length and the CRC reads below inside the
    // input.
    if (in.size() < kHeader || std::memcmp(in.data(), "F32P", 4) != 0 || in[4] != 1)
        return bytes_fail(err, "f32_unpack", "not f32_pack's bytes");
    const uint64_t L = get_u64(in.data() + 5);
    if (L > kLimit) return bytes_fail(err, "f32_unpack", std::to_string(L) + " bytes is past the limit");
    uint32_t stored_crc = 0;
    for (int k = 3; k >= 0; --k) stored_crc = (stored_crc << 8) | in[13 + static_cast<size_t>(k)];
    const uint64_t n = L / 4;
    std::array<PlaneRecord, 4> rec;
    size_t at = kHeader;
    for (int k = 0; k < 4; ++k) {
        // at never passes in.size(), so this subtraction cannot wrap.
        if (in.size() - at < 9) return bytes_fail(err, "f32_unpack", "cut short");
        rec[k].mode = in[at];
        rec[k].size = get_u64(in.data() + at + 1);
        at += 9;
        // The size is compared with what remains before it is added to at, so a huge value cannot
        // wrap the offset. A stored plane must hold exactly n bytes because the interleaving loop
        // reads it in place.
        if (rec[k].size > in.size() - at || rec[k].mode > 1 || (rec[k].mode == 0 && rec[k].size != n))
            return bytes_fail(err, "f32_unpack", "a damaged plane");
        rec[k].payload = in.data() + at;
        at += static_cast<size_t>(rec[k].size);
    }
    // The remainder must be exactly L % 4 bytes, so extra bytes at the end are refused as well as
    // missing ones.
    if (in.size() - at != L - 4 * n) return bytes_fail(err, "f32_unpack", "the tail is the wrong length");

    // A plane too short to make n bytes fails without the output being
    // made; the planes before it still decide which one is reported first.
    int impossible = -1;
    // A 10-byte payload can give at most 11 * 1032 + 1024 = 12,376 bytes, so n = 12,377 is refused
    // here.
    for (int k = 0; k < 4 && impossible < 0; ++k)
        if (rec[k].mode == 1 && n > most_inflated(rec[k].size)) impossible = k;
    if (impossible >= 0) {
        // The planes before it are plausible, so n is within their reach.
        std::vector<uint8_t> scratch;
        for (int k = 0; k < impossible; ++k) {
            // A stored plane has already had its size checked and cannot fail to inflate.
            if (rec[k].mode != 1) continue;
            scratch.resize(static_cast<size_t>(n));
            if (!ovex::bytes::inflate_exact({rec[k].payload, static_cast<size_t>(rec[k].size)}, scratch.data(), scratch.size()))
                return bytes_fail(err, "f32_unpack", "plane " + std::to_string(k) + " did not inflate");
        }
        return bytes_fail(err, "f32_unpack", "plane " + std::to_string(impossible) + " did not inflate");
    }

    // By now n is either a stored plane's real size or within reach of the compressed payloads, so
    // this allocation is bounded by the input and not by the header's claim alone.
    std::vector<uint8_t> out(static_cast<size_t>(L));
    std::array<bool, 4> failed{};
    // Thread k writes only the bytes at 4 * i + k, so the threads share out without locking.
    run_on_threads(4, [&](unsigned k) {
        const uint8_t* plane = rec[k].payload;
        std::vector<uint8_t> buffer;
        if (rec[k].mode == 1) {
            buffer.resize(static_cast<size_t>(n));
            if (!ovex::bytes::inflate_exact({rec[k].payload, static_cast<size_t>(rec[k].size)}, buffer.data(), buffer.size())) {
                failed[k] = true;
                return;
            }
            plane = buffer.data();
        }
        for (size_t i = 0; i < n; ++i) out[4 * i + k] = plane[i];
    });
    // Looked at after the threads are done and in plane order, so the plane named does not depend
    // on timing.
    for (int k = 0; k < 4; ++k)
        if (failed[k]) return bytes_fail(err, "f32_unpack", "plane " + std::to_string(k) + " did not inflate");
    std::copy(in.begin() + static_cast<std::ptrdiff_t>(at), in.end(), out.begin() + static_cast<std::ptrdiff_t>(4 * n));
    if (ovex::bytes::crc32_extend(out, 0) != stored_crc) return bytes_fail(err, "f32_unpack", "the CRC does not match");
    return make_bytes(std::move(out));
}

// Keeps the upper half of each f32, rounded to nearest with ties to even.
Value bi_f32_to_bf16(Vm&, std::vector<Value>& args, std::string& err) {
    std::span<const uint8_t> data;
    if (!want_string_or_bytes_arg(args[0], data, err, "f32_to_bf16")) return make_nil();
    if (data.size() % 4) return bytes_fail(err, "f32_to_bf16", "not whole f32");
    const size_t n = data.size() / 4;
    std::vector<uint8_t> out(2 * n);
    for (size_t i = 0; i < n; ++i) {
        uint32_t x;
        std::memcpy(&x, data.data() + 4 * i, 4);
        uint32_t h;
        // A NaN skips the rounding and gets its quiet bit set. Plain truncation would turn
        // 0x7F800001 into infinity, and rounding would carry 0x7FFFFFFF into negative zero; here
        // they give 0x7FC0 and 0x7FFF. For other values the kept half's low bit breaks ties:
        // 0x3F808000 goes down to 0x3F80 and 0x3F818000 up to 0x3F82. A carry out of the largest
        // finite values gives infinity.
        if ((x & 0x7F800000u) == 0x7F800000u && (x & 0x007FFFFFu)) h = (x >> 16) | 0x0040u;
        else h = (x + 0x7FFFu + ((x >> 16) & 1u)) >> 16;
        out[2 * i] = static_cast<uint8_t>(h);
        out[2 * i + 1] = static_cast<uint8_t>(h >> 8);
    }
    return make_bytes(std::move(out));
}

Value bi_bf16_to_f32(Vm&, std::vector<Value>& args, std::string& err) {
    std::span<const uint8_t> data;
    if (!want_string_or_bytes_arg(args[0], data, err, "bf16_to_f32")) return make_nil();
    if (data.size() % 2) return bytes_fail(err, "bf16_to_f32", "an odd number of bytes");
    if (uint64_t(data.size()) * 2 > kLimit) return bytes_fail(err, "bf16_to_f32", "the f32 would pass the limit");
    const size_t n = data.size() / 2;
    std::vector<uint8_t> out(4 * n);
    for (size_t i = 0; i < n; ++i) {
        // The vector starts zeroed, so only the upper two bytes need writing and the conversion is
        // exact: 0x3F80 becomes 0x3F800000, which is 1.0.
        out[4 * i + 2] = data[2 * i];
        out[4 * i + 3] = data[2 * i + 1];
    }
    return make_bytes(std::move(out));
}

namespace {

const std::array<float, 256>& fp8_table() {
    // Built on the first call; C++ makes initialisation of a local static happen once even when
    // threads race to it.
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (unsigned b = 0; b < 256; ++b) {
            const unsigned s = b >> 7, e = (b >> 3) & 15, m = b & 7;
            float v;
            // E4M3 has no infinities: only 0x7F and 0xFF are NaN, and the other codes with
            // exponent 15 are ordinary numbers, so 0x7E is 1.75 * 2^8 = 448.
            if (e == 15 && m == 7) {
                v = f32_from(s ? 0xFFC00000u : 0x7FC00000u);
            } else {
                // Exponent 0 has no implicit leading one: code 0x01 is 1/8 * 2^-6 = 2^-9.
                v = e == 0 ? std::ldexp(float(m) / 8.0f, -6) : std::ldexp(1.0f + float(m) / 8.0f, int(e) - 7);
                if (s) v = -v;
            }
            t[b] = v;
        }
        return t;
    }();
    return table;
}

}  // namespace

Value bi_fp8e4m3_to_f32(Vm&, std::vector<Value>& args, std::string& err) {
    std::span<const uint8_t> data;
    if (!want_string_or_bytes_arg(args[0], data, err, "fp8e4m3_to_f32")) return make_nil();
    if (uint64_t(data.size()) * 4 > kLimit) return bytes_fail(err, "fp8e4m3_to_f32", "the f32 would pass the limit");
    const auto& table = fp8_table();
    std::vector<uint8_t> out;
    // Scaling needs the data, the scales, the rows and the columns; with fewer arguments each code
    // maps straight through the table.
    if (args.size() < 4) {
        out.resize(4 * data.size());
        for (size_t i = 0; i < data.size(); ++i) put_f32(out.data() + 4 * i, table[data[i]]);
        return make_bytes(std::move(out));
    }
    std::span<const uint8_t> scales;
    if (!want_string_or_bytes_arg(args[1], scales, err, "fp8e4m3_to_f32")) return make_nil();
    int64_t dims[3] = {0, 0, 128};
    for (size_t i = 2; i < args.size(); ++i) {
        if (!want_number_arg(args[i], err, "fp8e4m3_to_f32")) return make_nil();
        dims[i - 2] = number_as_int(args[i]);
    }
    const int64_t rows = dims[0], cols = dims[1], block = dims[2];
    uint64_t cells = 0;
    if (block <= 0 || rows < 0 || cols < 0 ||
        __builtin_mul_overflow(uint64_t(rows), uint64_t(cols), &cells) || cells != data.size())
        return bytes_fail(err, "fp8e4m3_to_f32", "rows x cols is not the data's size");
    // Rounded up, so a partial block at an edge has its own scale: 300 rows in blocks of 128 need
    // 3 rows of scales.
    const uint64_t sr = (uint64_t(rows) + uint64_t(block) - 1) / uint64_t(block);
    const uint64_t sc = (uint64_t(cols) + uint64_t(block) - 1) / uint64_t(block);
    if (scales.size() != sr * sc * 4)
        return bytes_fail(err, "fp8e4m3_to_f32",
                          "the scales are not [" + std::to_string(sr) + ", " + std::to_string(sc) + "] f32");
    out.resize(4 * data.size());
    const size_t R = size_t(rows), C = size_t(cols), B = size_t(block);
    for (size_t r = 0; r < R; ++r) {
        // With blocks of 128, cell (130, 5) takes scale row 1, column 0.
        const uint8_t* scale_row = scales.data() + 4 * (r / B) * size_t(sc);
        for (size_t c = 0; c < C; ++c) {
            const size_t i = r * C + c;
            put_f32(out.data() + 4 * i, table[data[i]] * load_f32(scale_row + 4 * (c / B)));
        }
    }
    return make_bytes(std::move(out));
}

// The codes come first, row after row, then one f32 scale per row: 2 rows of width 3 take 2 * (3 +
// 4) = 14 bytes.
Value bi_i8r_to_f32(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_bytes_arg(args[0], err, "i8r_to_f32")) return make_nil();
    if (!want_whole_number_arg(args[1], err, "i8r_to_f32", "the rows")) return make_nil();
    if (!want_whole_number_arg(args[2], err, "i8r_to_f32", "the width")) return make_nil();
    const auto& data = args[0].as_bytes();
    const int64_t rows = args[1].as_int(), width = args[2].as_int();
    uint64_t total = 0;
    // Without overflow: a huge rows or width must not wrap to the length.
    if (rows < 0 || width < 0 || width > INT64_MAX - 4 ||
        __builtin_mul_overflow(uint64_t(rows), uint64_t(width) + 4, &total) || total != data.size())
        return bytes_fail(err, "i8r_to_f32", "not n x d bytes and n scales");
    const size_t R = size_t(rows), W = size_t(width);
    // R * W cannot wrap, because the larger product with four more bytes per row has just matched
    // the data's size.
    const uint8_t* scales = data.data() + R * W;
    std::vector<uint8_t> out(4 * R * W);
    for (size_t r = 0; r < R; ++r) {
        const float s = load_f32(scales + 4 * r);
        for (size_t c = 0; c < W; ++c) {
            // The byte is read as two's complement, so 0xFF is -1, before the row's scale is
            // applied.
            const auto code = static_cast<int8_t>(data[r * W + c]);
            put_f32(out.data() + 4 * (r * W + c), float(code) * s);
        }
    }
    return make_bytes(std::move(out));
}

}  // namespace ovex::userland::velth
