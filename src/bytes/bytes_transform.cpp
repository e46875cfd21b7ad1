// Reshaping arrays of fixed-width unsigned little-endian elements: width
// changes, transposition of a matrix of cells, and undoing a row delta.
#include <cstring>

#include "bytes/bytes_builtins.h"

namespace ovex::userland::velth {

namespace {

// Rearranges byte arrays whose element widths the script passes as numbers. Narrowing, widening
// and transposing share three_numbers to read their arguments, check the sizes against the data
// and build a new array, so their input stays as it was. Undoing a delta differs: it changes the
// caller's bytes value in place and returns that same argument, which is why it does not accept a
// string.
constexpr uint64_t kResultLimit = uint64_t(1) << 40;

// Starts at the last byte, the most significant one, and shifts it up as lower bytes join: 34 12
// in hex gives 0x12, then 0x1234. The result does not depend on the machine's byte order.
uint64_t load_le(const uint8_t* p, int width) {
    uint64_t v = 0;
    for (int k = width - 1; k >= 0; --k) v = (v << 8) | p[k];
    return v;
}

// Reads count numbers, not always three, from args[1] onward into out. The caller's array must
// have room for count entries and args must hold count + 1 values.
bool three_numbers(std::vector<Value>& args, std::span<const uint8_t>& data, int64_t* out, size_t count,
                   std::string& err, const char* name) {
    if (!want_string_or_bytes_arg(args[0], data, err, name)) return false;
    for (size_t i = 0; i < count; ++i) {
        if (!want_number_arg(args[i + 1], err, name)) return false;
        out[i] = number_as_int(args[i + 1]);
    }
    return true;
}

}  // namespace

Value bi_bytes_narrow(Vm&, std::vector<Value>& args, std::string& err) {
    std::span<const uint8_t> data;
    int64_t w[2];
    if (!three_numbers(args, data, w, 2, err, "bytes_narrow")) return make_nil();
    const int64_t from = w[0], to = w[1];
    if (!(from == 2 || from == 4 || from == 8) || !(to == 1 || to == 2 || to == 4) || to >= from)
        return bytes_fail(err, "bytes_narrow", "from 2, 4 or 8 to a smaller 1, 2 or 4");
    if (data.size() % static_cast<size_t>(from))
        return bytes_fail(err, "bytes_narrow", "not whole numbers of " + std::to_string(from) + " bytes");
    const size_t n = data.size() / static_cast<size_t>(from);
    std::vector<uint8_t> out(n * static_cast<size_t>(to));
    // The first value that no longer fits: 256 when to is 1. Since to is at most 4, the shift is
    // at most 32 and stays within 64 bits.
    const uint64_t bound = uint64_t(1) << (8 * to);
    for (size_t i = 0; i < n; ++i) {
        uint64_t v = load_le(data.data() + i * static_cast<size_t>(from), static_cast<int>(from));
        // Values are unsigned, so FF FF read as two bytes is 65535 and does not narrow to one
        // byte, even if the script meant -1. One value that does not fit fails the whole call.
        if (v >= bound)
            return bytes_fail(err, "bytes_narrow",
                              std::to_string(v) + " does not fit in " + std::to_string(to) + " bytes");
        for (int64_t k = 0; k < to; ++k) out[i * static_cast<size_t>(to) + static_cast<size_t>(k)] = uint8_t(v >> (8 * k));
    }
    return make_bytes(std::move(out));
}

Value bi_bytes_widen(Vm&, std::vector<Value>& args, std::string& err) {
    std::span<const uint8_t> data;
    int64_t w[2];
    if (!three_numbers(args, data, w, 2, err, "bytes_widen")) return make_nil();
    const int64_t from = w[0], to = w[1];
    if (!(from == 1 || from == 2 || from == 4) || !(to == 2 || to == 4 || to == 8) || from >= to)
        return bytes_fail(err, "bytes_widen", "from 1, 2 or 4 to a larger 2, 4 or 8");
    if (data.size() % static_cast<size_t>(from))
        return bytes_fail(err, "bytes_widen", "not whole numbers of " + std::to_string(from) + " bytes");
    const uint64_t n = data.size() / static_cast<uint64_t>(from);
    // Dividing the limit avoids forming n * to before it is known to be in range.
    if (n > kResultLimit / static_cast<uint64_t>(to))
        return bytes_fail(err, "bytes_widen", "the result would pass the limit");
    std::vector<uint8_t> out(static_cast<size_t>(n * static_cast<uint64_t>(to)));
    // Copying the low bytes is enough: out starts as zeros and the high bytes of a little-endian
    // element come last. FF widened to two bytes is FF 00, so the sign is not extended.
    for (size_t i = 0; i < n; ++i)
        std::memcpy(out.data() + i * static_cast<size_t>(to), data.data() + i * static_cast<size_t>(from),
                    static_cast<size_t>(from));
    return make_bytes(std::move(out));
}

Value bi_bytes_transpose(Vm&, std::vector<Value>& args, std::string& err) {
    std::span<const uint8_t> data;
    int64_t d[3];
    if (!three_numbers(args, data, d, 3, err, "bytes_transpose")) return make_nil();
    const int64_t rows = d[0], cols = d[1], width = d[2];
    uint64_t cells = 0, total = 0;
    // The sign tests come first, so the casts to unsigned see no negative number. A width of 0 is
    // refused because its total of 0 would match empty data for any rows and cols, and the loops
    // would still run over every cell.
    bool ok = rows >= 0 && cols >= 0 && width > 0 &&
              !__builtin_mul_overflow(static_cast<uint64_t>(rows), static_cast<uint64_t>(cols), &cells) &&
              !__builtin_mul_overflow(cells, static_cast<uint64_t>(width), &total) && total == data.size();
    if (!ok) return bytes_fail(err, "bytes_transpose", "rows x cols x width is not the data's size");
    std::vector<uint8_t> out(data.size());
    const size_t R = static_cast<size_t>(rows), C = static_cast<size_t>(cols), W = static_cast<size_t>(width);
    // The cell at row r, column c moves to row c, column r of a matrix with R columns. With 2
    // rows, 3 columns and width 1, abcdef becomes adbecf: d, at r = 1 and c = 0, goes from index 3
    // to index 1.
    for (size_t r = 0; r < R; ++r)
        for (size_t c = 0; c < C; ++c) std::memcpy(out.data() + (c * R + r) * W, data.data() + (r * C + c) * W, W);
    return make_bytes(std::move(out));
}

Value bi_bytes_undelta(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_bytes_arg(args[0], err, "bytes_undelta")) return make_nil();
    if (!want_whole_number_arg(args[1], err, "bytes_undelta", "the step")) return make_nil();
    if (!want_whole_number_arg(args[2], err, "bytes_undelta", "the row length")) return make_nil();
    const int64_t step = args[1].as_int(), row = args[2].as_int();
    // This also makes the row length at least 1, so the loop below moves forward on every pass.
    if (step < 1 || step > row) return bytes_fail(err, "bytes_undelta", "a step from 1 to the row length");
    auto& b = args[0].as_bytes();
    const size_t R = static_cast<size_t>(row), S = static_cast<size_t>(step);
    // base grows by R only after R is known to fit in what remains, so it never passes b.size()
    // and the subtraction cannot wrap. A last part shorter than a row is left unchanged.
    for (size_t base = 0; R <= b.size() - base && base < b.size(); base += R) {
        uint8_t* p = b.data() + base;
        // Must run upward, because p[j - S] has to be restored already. With step 1 and row length
        // 4, 5 1 1 2 becomes 5 6 7 9. The first S bytes of each row are kept as stored, and sums
        // wrap at 256: 250 + 10 gives 4.
        for (size_t j = S; j < R; ++j) p[j] = static_cast<uint8_t>(p[j] + p[j - S]);
    }
    return args[0];
}

}  // namespace ovex::userland::velth
