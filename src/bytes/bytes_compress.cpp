// gzip, gunzip and inflate for scripts, and deflate_bytes for native
// writers that want a raw stream in a new vector.
#include "bytes/bytes_builtins.h"
#include "bytes/deflate.h"
#include "bytes/gzip_zlib.h"

namespace ovex::userland::velth {

namespace {

// Checks script arguments for the gzip, gunzip and inflate builtins and leaves the coding itself
// to the ovex::bytes functions. The two decoding builtins share read_max_bytes, which settles the
// output limit before decoding starts. A refused argument or a failed decode ends in nil with the
// reason in err; otherwise the finished vector becomes a bytes value.
constexpr int64_t kDefaultMax = 67108864;
constexpr int64_t kMaxLimit = int64_t(1) << 40;

bool read_max_bytes(std::vector<Value>& args, int64_t& limit, std::string& err, const char* name) {
    limit = kDefaultMax;
    if (args.size() < 2) return true;
    if (!want_number_arg(args[1], err, name)) return false;
    limit = number_as_int(args[1]);
    // The range is tested after truncation, so 0.5 becomes 0 and is refused while 1.9 becomes 1
    // and passes. Nothing below 1 gets through, so the callers' cast to size_t never sees a
    // negative number.
    if (limit < 1 || limit > kMaxLimit) {
        bytes_fail(err, name, "max_bytes is 1 to " + std::to_string(kMaxLimit));
        return false;
    }
    return true;
}

}  // namespace

std::vector<uint8_t> deflate_bytes(std::span<const uint8_t> data, int level) {
    std::vector<uint8_t> out;
    // A first guess at the size, not a bound: 1000 bytes of input reserve 564, and the vector can
    // still grow past that.
    out.reserve(data.size() / 2 + 64);
    ovex::bytes::deflate_append(data, level, out);
    return out;
}

Value bi_gzip(Vm&, std::vector<Value>& args, std::string& err) {
    std::span<const uint8_t> data;
    if (!want_string_or_bytes_arg(args[0], data, err, "gzip")) return make_nil();
    int64_t level = 6;
    if (args.size() > 1) {
        if (!want_number_arg(args[1], err, "gzip")) return make_nil();
        level = number_as_int(args[1]);
        // Tested while still 64 bits wide: narrowed to int first, a level of 2^32 + 6 would turn
        // into 6 and pass.
        if (level < 1 || level > 9) return bytes_fail(err, "gzip", "level is 1 to 9");
    }
    return make_bytes(ovex::bytes::gzip_encode(data, static_cast<int>(level)));
}

Value bi_gunzip(Vm&, std::vector<Value>& args, std::string& err) {
    std::span<const uint8_t> data;
    if (!want_string_or_bytes_arg(args[0], data, err, "gunzip")) return make_nil();
    int64_t limit;
    if (!read_max_bytes(args, limit, err, "gunzip")) return make_nil();
    std::vector<uint8_t> out;
    std::string message;
    if (!ovex::bytes::gzip_decode(data, out, static_cast<size_t>(limit), &message))
        return bytes_fail(err, "gunzip", message);
    return make_bytes(std::move(out));
}

Value bi_inflate(Vm&, std::vector<Value>& args, std::string& err) {
    std::span<const uint8_t> data;
    if (!want_string_or_bytes_arg(args[0], data, err, "inflate")) return make_nil();
    int64_t limit;
    if (!read_max_bytes(args, limit, err, "inflate")) return make_nil();
    // The limit stops the decoder itself, so a small stream that expands
    // enormously is refused before it can make more than max_bytes.
    bool cut = false;
    auto result = ovex::bytes::zlib_decode(data, static_cast<size_t>(limit), &cut);
    // A decode error is reported before cut is looked at, so its own message wins. Reaching the
    // limit is a separate outcome and needs its own test, since ok alone does not rule it out.
    if (!result.ok) return bytes_fail(err, "inflate", result.error.message);
    if (cut) return bytes_fail(err, "inflate", "more than " + std::to_string(limit) + " bytes");
    return make_bytes(std::move(result.value()));
}

}  // namespace ovex::userland::velth
