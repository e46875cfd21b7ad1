// Registration of the bytes family, the argument checks it shares, and the
// basic builtins: making, joining, slicing, hex, searching, copying,
// filling and counting bits.
#include "bytes/bytes_builtins.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <exception>
#include <system_error>
#include <thread>

#include "core/vm/vm.h"
#include "hal/startup_code.h"

namespace ovex::userland::velth {

namespace {

// 0 means no override, so the machine's own count is used.
std::atomic<unsigned> g_thread_override{0};

const char* tag_word(const Value& v) { return type_name(v.tag); }

}  // namespace

bool want_bytes_arg(const Value& v, std::string& err, const char* name) {
    if (v.tag == ValueTag::Bytes) return true;
    err = std::string(name) + "() wants bytes, got a " + tag_word(v);
    return false;
}

// Checks the tag alone, so a float is refused even when its value is whole. The text in what names
// the argument for the message.
bool want_whole_number_arg(const Value& v, std::string& err, const char* name, const char* what) {
    if (v.tag == ValueTag::Int) return true;
    err = std::string(name) + "() wants a whole number for " + what + ", got a " + tag_word(v);
    return false;
}

// The span points into the value's own storage and copies nothing, so it is good only while that
// value lives and its contents are not resized. On failure out is left as it was.
bool want_string_or_bytes_arg(const Value& v, std::span<const uint8_t>& out, std::string& err,
                              const char* name) {
    if (v.tag == ValueTag::String) {
        const std::string& s = v.as_string();
        out = {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
        return true;
    }
    if (v.tag == ValueTag::Bytes) {
        const auto& b = v.as_bytes();
        out = {b.data(), b.size()};
        return true;
    }
    err = std::string(name) + "() wants a string or bytes, got a " + tag_word(v);
    return false;
}

// A value that is no number gives 0 instead of an error. Callers that need an error check the kind
// first.
int64_t number_as_int(const Value& v) { return v.is_number() ? v.to_int() : 0; }

// Sets the message and returns nil, so a builtin can fail in a single return statement.
Value bytes_fail(std::string& err, const char* name, const std::string& message) {
    err = std::string(name) + "(): " + message;
    return make_nil();
}

void set_bytes_thread_override(unsigned threads) { g_thread_override.store(threads); }

// May give 0 when no override is set, since the standard library returns 0 where it cannot tell
// the count. A caller must not divide by it unchecked.
unsigned bytes_hardware_threads() {
    unsigned forced = g_thread_override.load();
    if (forced) return forced;
    return std::thread::hardware_concurrency();
}

// Runs body once for each part number from 0 to parts - 1 and returns after all have ended. The
// parts may run at the same time and in any order, so body must not let them write to the same
// data.
void run_on_threads(unsigned parts, const std::function<void(unsigned)>& body) {
    // An exception (out of memory) is carried back to the caller's thread,
    // where call_native turns it into the builtin's message.
    std::vector<std::exception_ptr> failures(parts);
    // An exception that left a thread's function would end the process, so it is caught here. Each
    // part has its own slot in failures, and no lock is needed.
    auto guarded = [&](unsigned p) {
        try {
            body(p);
        } catch (...) {
            failures[p] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    std::vector<unsigned> inline_parts;
    // Reserved before the first thread starts, so adding threads later does not have to grow the
    // vector while some already run.
    threads.reserve(parts);
    for (unsigned p = 0; p < parts; ++p) {
        try {
            threads.emplace_back(guarded, p);
        } catch (const std::system_error&) {
            // When the system refuses another thread, the part is kept for the caller's own
            // thread, so no part is lost.
            inline_parts.push_back(p);
        }
    }
    for (unsigned p : inline_parts) guarded(p);
    // Joining comes before any rethrow: the threads use failures and body by reference, and
    // destroying a thread not yet joined ends the process. If several parts failed, the
    // lowest-numbered one's exception is passed on.
    for (auto& t : threads) t.join();
    for (auto& f : failures)
        if (f) std::rethrow_exception(f);
}

namespace {

// An optional position or count: absent takes the default; any kind of
// value is read as a number, and a non-number as 0.
int64_t optional_int(const std::vector<Value>& args, size_t i, int64_t fallback) {
    return i < args.size() ? number_as_int(args[i]) : fallback;
}

std::string range_text(int64_t from, int64_t to, size_t len) {
    return "range " + std::to_string(from) + ".." + std::to_string(to) + " is outside " +
           std::to_string(len) + " bytes";
}

// Branch-free bit slicing, for processors without a population count.
uint64_t popcount_sliced(uint64_t w) {
    // Counts build up in place, in pairs of bits, then groups of four, then bytes, and the
    // multiplication adds the eight byte counts into the top byte. For FF the steps give AA, 44,
    // 08 and the result 8.
    w = w - ((w >> 1) & 0x5555555555555555ULL);
    w = (w & 0x3333333333333333ULL) + ((w >> 2) & 0x3333333333333333ULL);
    w = (w + (w >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    return (w * 0x0101010101010101ULL) >> 56;
}

// Compiled for the popcnt instruction whatever the rest of the file targets, so it may run only
// where g_has_popcnt is true.
__attribute__((target("popcnt"))) uint64_t popcount_instruction(uint64_t w) {
    return static_cast<uint64_t>(__builtin_popcountll(w));
}

// Words first, then the last 0 to 7 bytes.
template <uint64_t (*count)(uint64_t)>
uint64_t count_bits(const uint8_t* p, size_t n) {
    uint64_t total = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        // Copied because p need not be aligned to 8 bytes. Byte order does not matter to a count
        // of bits.
        std::memcpy(&w, p + i, 8);
        total += count(w);
    }
    for (; i < n; ++i) total += count(p[i]);
    return total;
}

// Has the same condition as popcount_instruction: the caller tests g_has_popcnt first.
__attribute__((target("popcnt"))) uint64_t count_bits_instruction(const uint8_t* p, size_t n) {
    return count_bits<popcount_instruction>(p, n);
}

// Decided once per process.
const bool g_has_popcnt = __builtin_cpu_supports("popcnt");

uint64_t popcount64(uint64_t w) { return g_has_popcnt ? popcount_instruction(w) : popcount_sliced(w); }

// Gives 0 to 15, or -1 for anything that is no hex digit; both letter cases are taken.
int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// What is made depends on the argument's kind: a whole number gives that many zero bytes, a string
// its raw bytes, a list one byte for each item.
Value bi_bytes(Vm&, std::vector<Value>& args, std::string& err) {
    const Value& x = args[0];
    switch (x.tag) {
        case ValueTag::Int: {
            int64_t n = x.as_int();
            // Tested before the cast to size_t, where a negative size would turn into a huge one.
            // The upper bound is 2 GiB.
            if (n < 0 || n > 2147483648LL)
                return bytes_fail(err, "bytes", "a size from 0 to 2147483648, got " + std::to_string(n));
            return make_bytes(std::vector<uint8_t>(static_cast<size_t>(n)));
        }
        case ValueTag::String: {
            const std::string& s = x.as_string();
            return make_bytes(std::vector<uint8_t>(s.begin(), s.end()));
        }
        case ValueTag::List: {
            const auto& items = x.as_list();
            std::vector<uint8_t> out;
            out.reserve(items.size());
            for (const Value& e : items) {
                // Without the range test the cast below would cut 256 down to 0. One bad item
                // fails the whole call.
                if (e.tag != ValueTag::Int || e.as_int() < 0 || e.as_int() > 255)
                    return bytes_fail(err, "bytes", "a list of whole numbers from 0 to 255, found " + e.repr());
                out.push_back(static_cast<uint8_t>(e.as_int()));
            }
            return make_bytes(std::move(out));
        }
        case ValueTag::Bytes: return make_bytes(x.as_bytes());
        default:
            err = std::string("bytes() wants a size, string, list or bytes, got a ") + tag_word(x);
            return make_nil();
    }
}

// Two passes: the first checks the items and adds up their sizes, so the second can fill a buffer
// reserved once. An empty list gives empty bytes.
Value bi_bytes_concat(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_list_arg(args[0], err, "bytes_concat")) return make_nil();
    const auto& items = args[0].as_list();
    size_t total = 0;
    for (const Value& e : items) {
        if (e.tag != ValueTag::Bytes) {
            err = std::string("bytes_concat() wants a list of bytes, found a ") + tag_word(e);
            return make_nil();
        }
        total += e.as_bytes().size();
    }
    std::vector<uint8_t> out;
    out.reserve(total);
    for (const Value& e : items) {
        const auto& b = e.as_bytes();
        out.insert(out.end(), b.begin(), b.end());
    }
    return make_bytes(std::move(out));
}

// Takes the bytes from the second argument up to but not including the third, by default all of
// them: 2 and 5 give three bytes. They go into the string unchanged, with no check that they are
// text.
Value bi_bytes_str(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_bytes_arg(args[0], err, "bytes_str")) return make_nil();
    const auto& b = args[0].as_bytes();
    const auto len = static_cast<int64_t>(b.size());
    int64_t from = optional_int(args, 1, 0), to = optional_int(args, 2, len);
    // These three tests together give 0 <= from <= to <= len, which the iterator arithmetic below
    // needs.
    if (from < 0 || from > to || to > len) return bytes_fail(err, "bytes_str", range_text(from, to, b.size()));
    return make_string(std::string(b.begin() + from, b.begin() + to));
}

// Two lowercase digits a byte, high half first: the byte 58 gives "3a".
Value bi_bytes_hex(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_bytes_arg(args[0], err, "bytes_hex")) return make_nil();
    static constexpr char digits[] = "0123456789abcdef";
    const auto& b = args[0].as_bytes();
    std::string out(b.size() * 2, '\0');
    for (size_t i = 0; i < b.size(); ++i) {
        out[2 * i] = digits[b[i] >> 4];
        out[2 * i + 1] = digits[b[i] & 15];
    }
    return make_string(std::move(out));
}

// The reverse of bytes_hex, but it also takes capitals and skips blanks, newlines and colons:
// "3a:0F" gives the bytes 58 and 15. Other characters, a tab among them, are errors.
Value bi_bytes_from_hex(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, "bytes_from_hex")) return make_nil();
    const std::string& s = args[0].as_string();
    std::vector<uint8_t> out;
    out.reserve(s.size() / 2);
    // Holds the first digit of a pair, or -1 between pairs, as 0 is a digit itself. A separator
    // does not reset it, so "a b" is the single byte AB.
    int pending = -1;
    for (unsigned char c : s) {
        if (c == ' ' || c == '\n' || c == ':') continue;
        int d = hex_value(c);
        if (d < 0) {
            std::string message = "\"";
            message += char(c);
            message += "\" is not a hex digit";
            return bytes_fail(err, "bytes_from_hex", message);
        }
        if (pending < 0) {
            pending = d;
        } else {
            out.push_back(static_cast<uint8_t>(pending * 16 + d));
            pending = -1;
        }
    }
    if (pending >= 0) return bytes_fail(err, "bytes_from_hex", "an odd number of hex digits");
    return make_bytes(std::move(out));
}

// Gives the position of the first match counted from the start of the bytes, not from the search
// start, or -1 when there is none.
Value bi_bytes_find(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_bytes_arg(args[0], err, "bytes_find")) return make_nil();
    std::span<const uint8_t> needle;
    if (args[1].tag != ValueTag::String && args[1].tag != ValueTag::Bytes) {
        err = std::string("bytes_find() looks for bytes or a string, got a ") + tag_word(args[1]);
        return make_nil();
    }
    // Cannot fail here, as the kind was tested above; that test exists for its own wording of the
    // message.
    want_string_or_bytes_arg(args[1], needle, err, "bytes_find");
    const auto& hay = args[0].as_bytes();
    const auto len = static_cast<int64_t>(hay.size());
    // A negative start counts as 0, while one past the end finds nothing.
    int64_t start = std::max<int64_t>(0, optional_int(args, 2, 0));
    if (start > len) return make_int(-1);
    // The start is known to be within the bytes, so the difference is not negative and the cast
    // keeps its value.
    if (static_cast<uint64_t>(len - start) < needle.size()) return make_int(-1);
    // An empty needle matches right at the start position, even when that is the very end.
    if (needle.empty()) return make_int(start);
    auto it = std::search(hay.begin() + start, hay.end(),
                          std::boyer_moore_horspool_searcher(needle.begin(), needle.end()));
    return make_int(it == hay.end() ? -1 : static_cast<int64_t>(it - hay.begin()));
}

// Writes into the destination in place and gives the number of bytes copied. All checks come
// before the write, so a failed call leaves the destination unchanged.
Value bi_bytes_copy(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_bytes_arg(args[0], err, "bytes_copy")) return make_nil();
    if (!want_whole_number_arg(args[1], err, "bytes_copy", "the destination offset")) return make_nil();
    if (!want_bytes_arg(args[2], err, "bytes_copy")) return make_nil();
    auto& dst = args[0].as_bytes();
    const auto& src = args[2].as_bytes();
    const auto slen = static_cast<int64_t>(src.size());
    const auto dlen = static_cast<int64_t>(dst.size());
    int64_t dst_off = args[1].as_int();
    int64_t src_off = optional_int(args, 3, 0);
    if (src_off < 0 || src_off > slen)
        return bytes_fail(err, "bytes_copy", "source offset " + std::to_string(src_off) + " is outside " +
                                                 std::to_string(src.size()) + " bytes");
    // Without a count, everything from the source offset on is meant. It is not shortened to fit
    // the destination: too little room is an error.
    int64_t count = optional_int(args, 4, slen - src_off);
    // Compared as differences, so offsets near 2^63 cannot wrap past the test.
    if (count < 0 || count > slen - src_off)
        return bytes_fail(err, "bytes_copy", std::to_string(count) + " bytes from " + std::to_string(src_off) +
                                                 " run past the source's " + std::to_string(src.size()));
    // With 10 bytes and offset 8 there is room for 2, so a count of 3 is refused. The offset is
    // tested first, which keeps the difference from going negative.
    if (dst_off < 0 || dst_off > dlen || count > dlen - dst_off)
        return bytes_fail(err, "bytes_copy", std::to_string(count) + " bytes at " + std::to_string(dst_off) +
                                                 " run past the destination's " + std::to_string(dst.size()));
    // memmove, because source and destination may be the same bytes with overlapping ranges. A
    // count of 0 is skipped, as an empty vector may have a null data pointer.
    if (count > 0) std::memmove(dst.data() + dst_off, src.data() + src_off, static_cast<size_t>(count));
    return make_int(count);
}

// Sets the bytes from the third argument up to but not including the fourth, or all of them by
// default. The change is made in place, after the checks.
Value bi_bytes_fill(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_bytes_arg(args[0], err, "bytes_fill")) return make_nil();
    if (!want_whole_number_arg(args[1], err, "bytes_fill", "the value")) return make_nil();
    int64_t value = args[1].as_int();
    if (value < 0 || value > 255) return bytes_fail(err, "bytes_fill", "a byte is 0 to 255");
    auto& b = args[0].as_bytes();
    const auto len = static_cast<int64_t>(b.size());
    int64_t from = optional_int(args, 2, 0), to = optional_int(args, 3, len);
    if (from < 0 || from > to || to > len) return bytes_fail(err, "bytes_fill", range_text(from, to, b.size()));
    std::fill(b.begin() + from, b.begin() + to, static_cast<uint8_t>(value));
    // Gives back the value it was passed, not a new one, so calls can be chained.
    return args[0];
}

Value bi_popcount(Vm&, std::vector<Value>& args, std::string& err) {
    const Value& x = args[0];
    // Counts the raw 64 bits, so a negative number counts its two's complement form: -1 gives 64.
    if (x.tag == ValueTag::Int) return make_int(static_cast<int64_t>(popcount64(x.payload.u)));
    if (x.tag != ValueTag::Bytes) {
        err = std::string("popcount() wants an int (up to 64 bits) or bytes, got a ") + tag_word(x);
        return make_nil();
    }
    const auto& b = x.as_bytes();
    // The processor test is made once for the whole buffer instead of at each word, as popcount64
    // would do.
    const uint64_t total = g_has_popcnt ? count_bits_instruction(b.data(), b.size())
                                        : count_bits<popcount_sliced>(b.data(), b.size());
    return make_int(static_cast<int64_t>(total));
}

// Joins each script name to its function. A new builtin of the family needs a row here before a
// script can call it.
VELTH_STARTUP_CODE void register_bytes_builtins(Vm& vm) {
    // A row holds the name, the fewest and most arguments, and the function; -1 stands for no
    // upper limit. The functions read args up to the minimum without testing the size, so a
    // minimum must not be lowered alone. bytes_copy, for one, reads args[0] to args[2] directly
    // and takes the other two through optional_int.
    static const BuiltinRow table[] = {
        {"gzip", 1, 2, bi_gzip},
        {"gunzip", 1, 2, bi_gunzip},
        {"inflate", 1, 2, bi_inflate},
        {"f32_pack", 1, 2, bi_f32_pack},
        {"f32_unpack", 1, 1, bi_f32_unpack},
        {"bf16_to_f32", 1, 1, bi_bf16_to_f32},
        {"bytes_narrow", 3, 3, bi_bytes_narrow},
        {"fp8e4m3_to_f32", 1, 5, bi_fp8e4m3_to_f32},
        {"bytes_widen", 3, 3, bi_bytes_widen},
        {"f32_to_bf16", 1, 1, bi_f32_to_bf16},
        {"bytes_undelta", 3, 3, bi_bytes_undelta},
        {"bytes", 1, 1, bi_bytes},
        {"bytes_str", 1, 3, bi_bytes_str},
        {"bytes_hex", 1, 1, bi_bytes_hex},
        {"bytes_from_hex", 1, 1, bi_bytes_from_hex},
        {"bytes_get", 3, 3, bi_bytes_get},
        {"q8_fit", 3, 3, bi_q8_fit},
        {"q8_rows", 2, 2, bi_q8_rows},
        {"q4_rows", 3, 3, bi_q4_rows},
        {"q4_rows_outl", 4, 4, bi_q4_rows_outl},
        {"i8r_to_f32", 3, 3, bi_i8r_to_f32},
        {"gptq_prep", 4, 4, bi_gptq_prep},
        {"bytes_transpose", 4, 4, bi_bytes_transpose},
        {"bytes_pack12", 1, 1, bi_bytes_pack12},
        {"bytes_packbits", 2, 2, bi_bytes_packbits},
        {"bytes_huff", 2, 2, bi_bytes_huff},
        {"bytes_outl_delta", 2, 2, bi_bytes_outl_delta},
        {"gptq_block", 4, 4, bi_gptq_block},
        {"q8_pack", 4, 4, bi_q8_pack},
        {"q8_topk", 6, 6, bi_q8_topk},
        {"bytes_set", 4, 4, bi_bytes_set},
        {"bytes_fill", 2, 4, bi_bytes_fill},
        {"popcount", 1, 1, bi_popcount},
        {"bytes_copy", 3, 5, bi_bytes_copy},
        {"bytes_concat", 1, 1, bi_bytes_concat},
        {"bytes_find", 2, 3, bi_bytes_find},
        {"pack", 1, -1, bi_pack},
        {"unpack", 2, 3, bi_unpack},
        {"pack_size", 1, 1, bi_pack_size},
    };
    register_rows(vm, table);
}

}  // namespace ovex::userland::velth
