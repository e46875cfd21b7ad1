// Typed numbers inside bytes: the type words of bytes_get and bytes_set,
// and the number reader and writer that pack and unpack share.
#include <cstring>

#include "bytes/bytes_builtins.h"
#include "core/decimal/decimal.h"

namespace ovex::userland::velth {

// Reads the word left to right: kind letter, decimal width, then byte order. For "u16be" the
// digits give bits = 16 and leave pos at 3, the two characters left are "be", and the layout
// becomes width 2, big-endian, unsigned. The layout may be partly filled when this returns false,
// so callers must use it only after true.
bool parse_number_type(const std::string& word, NumberLayout& layout, std::string& err,
                       const char* name) {
    const std::string quoted = "\"" + word + "\"";
    if (word.size() < 2 || (word[0] != 'u' && word[0] != 'i' && word[0] != 'f')) {
        bytes_fail(err, name,
                   quoted + " is not a type; try u8 i8 u16le u16be i32le u32be i64le u64le f32le f64be ...");
        return false;
    }
    // Clearing first matters because big_endian is assigned only on the "be" path; a layout reused
    // by the caller would otherwise keep its old order for an "le" word.
    layout = NumberLayout{};
    layout.is_float = word[0] == 'f';
    layout.is_signed = word[0] == 'i';
    size_t pos = 1;
    int bits = 0;
    // Later digits are passed over once the number is large, so a long run
    // of digits cannot overflow; the width test refuses it anyway.
    while (pos < word.size() && word[pos] >= '0' && word[pos] <= '9') {
        if (bits < 1000) bits = bits * 10 + (word[pos] - '0');
        ++pos;
    }
    bool ok = layout.is_float ? (bits == 32 || bits == 64)
                              : (bits == 8 || bits == 16 || bits == 32 || bits == 64);
    if (!ok) {
        bytes_fail(err, name, quoted + " has no such width");
        return false;
    }
    layout.width = bits / 8;
    // A single byte has no order, so "u8" ends here. "u8le" and "u8be" fall through and are
    // accepted below.
    if (layout.width == 1 && pos == word.size()) return true;
    if (word.size() - pos == 2) {
        if (word.compare(pos, 2, "le") == 0) return true;
        if (word.compare(pos, 2, "be") == 0) {
            layout.big_endian = true;
            return true;
        }
    }
    bytes_fail(err, name, quoted + " needs a byte order: add le or be");
    return false;
}

// Step k takes the k-th lowest byte, so value 0x1234 at width 2 is written 34 12, or 12 34 when
// big_endian. Bits above the width are dropped, which is how a negative number becomes two's
// complement: -2 at width 2 gives FE FF.
void put_integer_bytes(uint8_t* dst, int width, bool big_endian, uint64_t value) {
    for (int k = 0; k < width; ++k) {
        uint8_t b = static_cast<uint8_t>(value >> (8 * k));
        dst[big_endian ? width - 1 - k : k] = b;
    }
}

// A float layout takes Int, Real or Decimal, an integer layout takes Int alone. Every failure
// returns before dst is touched. The caller must have made sure that layout.width bytes are
// available at dst.
bool store_number(uint8_t* dst, const NumberLayout& layout, const Value& v, std::string& err,
                  const char* name) {
    if (layout.is_float) {
        double d;
        if (v.tag == ValueTag::Int) d = static_cast<double>(v.as_int());
        else if (v.tag == ValueTag::Real) d = v.as_real();
        else if (v.tag == ValueTag::Decimal) d = decimal_to_real(v);
        else {
            err = std::string(name) + "() wants a number to store, got a " + type_name(v.tag);
            return false;
        }
        uint64_t pattern;
        if (layout.width == 4) {
            // Narrowing rounds to float precision, so 0.1 stored as f32 reads back as about
            // 0.100000001.
            float f = static_cast<float>(d);
            uint32_t p32;
            std::memcpy(&p32, &f, 4);
            pattern = p32;
        } else {
            std::memcpy(&pattern, &d, 8);
        }
        put_integer_bytes(dst, layout.width, layout.big_endian, pattern);
        return true;
    }
    if (v.tag != ValueTag::Int) {
        err = std::string(name) + "() wants a whole number to store, got a " + type_name(v.tag);
        return false;
    }
    int64_t x = v.as_int();
    // Eight-byte types skip the range test: every int64 fits the pattern, and a shift by 64 would
    // be undefined. So -1 stored as u64 becomes eight FF bytes. For narrower types the limits come
    // from the width, such as -128..127 for i8 and 0..255 for u8.
    if (layout.width < 8) {
        const int bits = layout.width * 8;
        int64_t lo = layout.is_signed ? -(int64_t(1) << (bits - 1)) : 0;
        int64_t hi = layout.is_signed ? (int64_t(1) << (bits - 1)) - 1 : (int64_t(1) << bits) - 1;
        if (x < lo || x > hi) {
            bytes_fail(err, name,
                       std::to_string(x) + " does not fit " + std::to_string(bits) + " bits (" +
                           std::to_string(lo) + ".." + std::to_string(hi) + ")");
            return false;
        }
    }
    put_integer_bytes(dst, layout.width, layout.big_endian, static_cast<uint64_t>(x));
    return true;
}

// Gathers bytes from most to least significant, the reverse of put_integer_bytes, so the float and
// integer cases below start from the same acc.
Value load_number(const uint8_t* src, const NumberLayout& layout) {
    uint64_t acc = 0;
    for (int k = 0; k < layout.width; ++k) {
        uint8_t b = src[layout.big_endian ? k : layout.width - 1 - k];
        acc = (acc << 8) | b;
    }
    if (layout.is_float) {
        if (layout.width == 4) {
            uint32_t p = static_cast<uint32_t>(acc);
            float f;
            std::memcpy(&f, &p, 4);
            return make_real(static_cast<double>(f));
        }
        double d;
        std::memcpy(&d, &acc, 8);
        return make_real(d);
    }
    if (layout.is_signed && layout.width < 8) {
        // Moves the type's top bit up to bit 63, then shifts back to copy the sign down. For i8
        // the shift is 56, and byte FE comes out as -2.
        const int shift = 64 - layout.width * 8;
        return make_int(static_cast<int64_t>(acc << shift) >> shift);
    }
    // A u64 of 2^63 or more comes out negative, since the result is a signed 64-bit integer;
    // storing that value again gives the same bytes.
    return make_int(static_cast<int64_t>(acc));
}

namespace {

// The argument checks both builtins share; the offset range is tested as a
// difference so an offset near 2^63 cannot wrap past it.
bool typed_target(std::vector<Value>& args, NumberLayout& layout, std::string& err, const char* name) {
    if (!want_bytes_arg(args[0], err, name)) return false;
    if (!want_whole_number_arg(args[1], err, name, "the offset")) return false;
    if (!want_string_arg(args[2], err, name)) return false;
    const std::string& word = args[2].as_string();
    if (!parse_number_type(word, layout, err, name)) return false;
    const auto len = static_cast<int64_t>(args[0].as_bytes().size());
    int64_t offset = args[1].as_int();
    // The first two tests keep len - offset within 0..len before the width is compared. With 10
    // bytes and offset 8, u16le fits and u32le is refused.
    if (offset < 0 || offset > len || layout.width > len - offset) {
        bytes_fail(err, name, word + " at " + std::to_string(offset) + " is outside bytes of " + std::to_string(len));
        return false;
    }
    return true;
}

}  // namespace

Value bi_bytes_get(Vm&, std::vector<Value>& args, std::string& err) {
    NumberLayout layout;
    if (!typed_target(args, layout, err, "bytes_get")) return make_nil();
    return load_number(args[0].as_bytes().data() + args[1].as_int(), layout);
}

// Writes into the bytes of args[0] and returns that same argument. When either check fails the
// result is nil, err is set and the bytes are unchanged.
Value bi_bytes_set(Vm&, std::vector<Value>& args, std::string& err) {
    NumberLayout layout;
    if (!typed_target(args, layout, err, "bytes_set")) return make_nil();
    if (!store_number(args[0].as_bytes().data() + args[1].as_int(), layout, args[3], err, "bytes_set"))
        return make_nil();
    return args[0];
}

}  // namespace ovex::userland::velth
