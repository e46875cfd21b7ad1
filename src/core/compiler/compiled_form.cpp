#include "core/compiler/compiled_form.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "core/decimal/decimal.h"
#include "core/vm/bytecode.h"

namespace ovex::userland::velth {

namespace {

// Function constants nest as deeply as the source's functions; a tree
// deeper than this is compiled, not kept, and a file claiming more is bad.
constexpr int kMaxDepth = 200;

// An exact-number literal has at most this many digits after the point.
constexpr int32_t kMaxPlaces = 38;

enum ConstantKind : uint8_t { kNil, kFalse, kTrue, kInt, kReal, kString, kFunction, kDecimal };

void put_u32(std::string& out, uint32_t v) {
    char b[4];
    for (int i = 0; i < 4; i++) b[i] = static_cast<char>(v >> (8 * i));
    out.append(b, 4);
}

void put_u64(std::string& out, uint64_t v) {
    char b[8];
    for (int i = 0; i < 8; i++) b[i] = static_cast<char>(v >> (8 * i));
    out.append(b, 8);
}

void put_text(std::string& out, std::string_view s) {
    put_u32(out, static_cast<uint32_t>(s.size()));
    out.append(s);
}

// Positions repeat for every byte of an instruction and for whole runs of
// instructions on one line: kept as (value, run length) pairs.
void put_runs(std::string& out, const std::vector<uint32_t>& values) {
    put_u32(out, static_cast<uint32_t>(values.size()));
    size_t runs_at = out.size();
    put_u32(out, 0);
    uint32_t runs = 0;
    for (size_t i = 0; i < values.size();) {
        size_t j = i + 1;
        while (j < values.size() && values[j] == values[i]) j++;
        put_u32(out, values[i]);
        put_u32(out, static_cast<uint32_t>(j - i));
        runs++;
        i = j;
    }
    for (int k = 0; k < 4; k++) out[runs_at + k] = static_cast<char>(runs >> (8 * k));
}

bool encode_tree(const FnObj& fn, std::string& out, int depth) {
    if (depth > kMaxDepth) return false;
    fn.read_constants();
    if (fn.code.size() > UINT32_MAX || fn.constants.size() > UINT32_MAX) return false;
    fn.read_positions();
    if (fn.lines.size() > fn.code.size() || fn.columns.size() > fn.code.size()) return false;
    put_text(out, fn.name);
    put_text(out, fn.source_name);
    put_u32(out, fn.param_count);
    put_u32(out, fn.slot_count);
    put_text(out, std::string_view(reinterpret_cast<const char*>(fn.upvalue_is_local.data()), fn.upvalue_is_local.size()));
    put_text(out, std::string_view(reinterpret_cast<const char*>(fn.upvalue_index.data()), fn.upvalue_index.size()));
    // The body's length leads it, so a reader can pass over it.
    const size_t body_at = out.size();
    put_u32(out, 0);
    put_text(out, std::string_view(reinterpret_cast<const char*>(fn.code.data()), fn.code.size()));
    put_u32(out, static_cast<uint32_t>(fn.constants.size()));
    for (const Value& c : fn.constants) {
        switch (c.tag) {
            case ValueTag::Nil: out.push_back(static_cast<char>(kNil)); break;
            case ValueTag::Bool: out.push_back(static_cast<char>(c.payload.b ? kTrue : kFalse)); break;
            case ValueTag::Int:
                out.push_back(static_cast<char>(kInt));
                put_u64(out, c.payload.u);
                break;
            case ValueTag::Real:
                out.push_back(static_cast<char>(kReal));
                put_u64(out, c.payload.u);
                break;
            case ValueTag::String:
                if (!c.object) return false;
                out.push_back(static_cast<char>(kString));
                put_text(out, c.as_string());
                break;
            case ValueTag::Fn: {
                const FnObj* inner = c.fn_obj();
                if (!inner) return false;  // a closure or native: made at run time only
                out.push_back(static_cast<char>(kFunction));
                if (!encode_tree(*inner, out, depth + 1)) return false;
                break;
            }
            case ValueTag::Decimal: {
                const DecimalObj* d = decimal_obj(c);
                if (!d || d->denominator != 0 || d->places < 0 || d->places > kMaxPlaces) return false;
                out.push_back(static_cast<char>(kDecimal));
                const auto bits = static_cast<u128>(d->coefficient);
                put_u64(out, static_cast<uint64_t>(bits));
                put_u64(out, static_cast<uint64_t>(bits >> 64));
                put_u32(out, static_cast<uint32_t>(d->places));
                break;
            }
            default: return false;
        }
    }
    put_runs(out, fn.lines);
    put_runs(out, fn.columns);
    put_u32(out, static_cast<uint32_t>(fn.local_ranges.size()));
    for (const LocalRange& r : fn.local_ranges) {
        put_text(out, r.name);
        put_u32(out, r.slot);
        put_u32(out, r.start);
        put_u32(out, r.end);
    }
    const size_t body = out.size() - body_at - 4;
    if (body > UINT32_MAX) return false;
    for (int k = 0; k < 4; k++) out[body_at + k] = static_cast<char>(body >> (8 * k));
    return true;
}

struct Reader {
    std::string_view bytes;
    size_t at;
    bool ok = true;

    bool have(size_t n) {
        if (!ok || bytes.size() - at < n) ok = false;
        return ok;
    }
    // Little-endian words; a plain load where that is the machine's order.
    template <class Word>
    Word word() {
        if (!have(sizeof(Word))) return 0;
        Word v = 0;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(&v, bytes.data() + at, sizeof(Word));
        } else {
            for (size_t i = 0; i < sizeof(Word); i++)
                v |= static_cast<Word>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
        }
        at += sizeof(Word);
        return v;
    }
    uint32_t u32() { return word<uint32_t>(); }
    uint64_t u64() { return word<uint64_t>(); }
    uint8_t u8() {
        if (!have(1)) return 0;
        return static_cast<uint8_t>(bytes[at++]);
    }
    std::string_view text() {
        uint32_t n = u32();
        if (!have(n)) return {};
        std::string_view s = bytes.substr(at, n);
        at += n;
        return s;
    }
    template <class Byte>
    void byte_list(std::vector<Byte>& out) {
        std::string_view s = text();
        out.assign(reinterpret_cast<const Byte*>(s.data()), reinterpret_cast<const Byte*>(s.data()) + s.size());
    }
    // A count of items each taking at least `each` bytes: larger than the
    // bytes left means a bad file, not a huge allocation.
    uint32_t count(size_t each) {
        uint32_t n = u32();
        if (ok && static_cast<uint64_t>(n) * each > bytes.size() - at) ok = false;
        return ok ? n : 0;
    }
    // At most one position per byte of code, as (value, length) pairs: each
    // run at least one long and together exactly the table's length. Only
    // the lengths are read here; the pairs' bytes are handed back.
    void runs(std::string_view& pairs, uint32_t& total, size_t most) {
        total = u32();
        if (ok && total > most) ok = false;
        uint32_t count_of = count(8);
        if (!ok) return;
        uint32_t left = total;
        const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + at);
        for (uint32_t k = 0; k < count_of; k++) {
            const uint32_t n = le32(p + 8 * static_cast<size_t>(k) + 4);
            if (n == 0 || n > left) {
                ok = false;
                return;
            }
            left -= n;
        }
        if (left != 0) {
            ok = false;
            return;
        }
        pairs = bytes.substr(at, static_cast<size_t>(count_of) * 8);
        at += pairs.size();
    }
    static uint32_t le32(const uint8_t* p) {
        return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
               static_cast<uint32_t>(p[3]) << 24;
    }
};

struct Lazy {
    bool bytes_stay;    // the bytes outlive every function read from them
    bool strings_wait;  // string constants wait for the function's first run
    bool bodies_wait;   // nested functions' bodies wait for their first run
};

std::shared_ptr<FnObj> decode_tree(Reader& in, int depth, Lazy lazy);

// Code, constants, positions and locals, which lead `in` and end exactly
// where it ends.
bool decode_body(FnObj& fn, Reader& in, int depth, Lazy lazy) {
    in.byte_list(fn.code);
    uint32_t constants = in.count(1);
    fn.constants.resize(constants);
    std::vector<FnObj::WaitingString> waiting;
    for (uint32_t k = 0; k < constants && in.ok; k++) {
        Value& c = fn.constants[k];
        switch (in.u8()) {
            case kNil: break;
            case kFalse: c = make_bool(false); break;
            case kTrue: c = make_bool(true); break;
            case kInt: c = make_int(static_cast<int64_t>(in.u64())); break;
            case kReal:
                c = make_real(0);
                c.payload.u = in.u64();
                break;
            case kDecimal: {
                const uint64_t low = in.u64(), high = in.u64();
                const uint32_t places = in.u32();
                if (!in.ok || places > static_cast<uint32_t>(kMaxPlaces)) return false;
                const auto bits = (static_cast<u128>(high) << 64) | low;
                c = make_decimal(static_cast<i128>(bits), static_cast<int32_t>(places));
                break;
            }
            case kString:
                if (lazy.strings_wait) {
                    const size_t at = in.at;
                    in.text();
                    if (at > UINT32_MAX) return false;
                    waiting.push_back({k, static_cast<uint32_t>(at)});
                } else {
                    c = intern_string(std::string(in.text()));
                }
                break;
            case kFunction: {
                std::shared_ptr<FnObj> inner = decode_tree(in, depth + 1, lazy);
                if (!inner) return false;
                c = make_object_value(ValueTag::Fn, std::move(inner));
                break;
            }
            default: return false;
        }
    }
    FnObj::WaitingPositions positions;
    in.runs(positions.line_pairs, positions.line_count, fn.code.size());
    in.runs(positions.column_pairs, positions.column_count, fn.code.size());
    uint32_t ranges = in.count(16);
    fn.local_ranges.resize(ranges);
    for (uint32_t k = 0; k < ranges && in.ok; k++) {
        LocalRange& r = fn.local_ranges[k];
        r.name.assign(in.text());
        r.slot = in.u32();
        r.start = in.u32();
        r.end = in.u32();
    }
    if (!in.ok || in.at != in.bytes.size()) return false;
    fn.wait_for_positions(positions);
    if (!lazy.bytes_stay) fn.read_positions();
    fn.wait_for_strings(in.bytes.data(), std::move(waiting));
    return true;
}

// A body left waiting, read at the function's first run: its strings are
// read now, since it is about to run; its own nested bodies wait in turn.
bool read_waiting_body(FnObj& fn, std::string_view all, uint32_t at, uint32_t size) {
    if (at > all.size() || size > all.size() - at) return false;
    Reader in{all.substr(0, static_cast<size_t>(at) + size), at};
    return decode_body(fn, in, 1, Lazy{true, false, true});
}

std::shared_ptr<FnObj> decode_tree(Reader& in, int depth, Lazy lazy) {
    if (depth > kMaxDepth) return nullptr;
    auto fn = std::make_shared<FnObj>();
    fn->name.assign(in.text());
    fn->source_name.assign(in.text());
    fn->param_count = in.u32();
    fn->slot_count = in.u32();
    in.byte_list(fn->upvalue_is_local);
    in.byte_list(fn->upvalue_index);
    const uint32_t size = in.u32();
    if (!in.have(size) || fn->upvalue_is_local.size() != fn->upvalue_index.size()) return nullptr;
    const size_t at = in.at;
    in.at += size;
    // The outermost function runs as soon as it is read; the rest may never.
    if (lazy.bodies_wait && depth > 0 && at + size <= UINT32_MAX) {
        fn->wait_for_body({in.bytes, static_cast<uint32_t>(at), size, read_waiting_body});
        return fn;
    }
    Reader body{in.bytes.substr(0, at + size), at};
    if (!decode_body(*fn, body, depth, lazy)) return nullptr;
    return fn;
}

}  // namespace

bool encode_compiled(const FnObj& fn, std::string& out) {
    const size_t before = out.size();
    if (encode_tree(fn, out, 0)) return true;
    out.resize(before);
    return false;
}

bool encode_renamed(const RenamedModule& m, std::string& out) {
    std::string bytes;
    put_u32(bytes, static_cast<uint32_t>(m.names.size()));
    for (const std::string& name : m.names) put_text(bytes, name);
    put_u32(bytes, static_cast<uint32_t>(m.builtins.size()));
    for (const auto& [name, present] : m.builtins) {
        put_text(bytes, name);
        bytes.push_back(present ? 1 : 0);
    }
    if (!m.fn || !encode_compiled(*m.fn, bytes)) return false;
    out += bytes;
    return true;
}

bool decode_renamed(std::string_view bytes, RenamedModule& m, bool bytes_stay) {
    Reader in{bytes, 0};
    m.names.clear();
    m.builtins.clear();
    for (uint32_t n = in.count(4); n > 0 && in.ok; n--) m.names.insert(std::string(in.text()));
    for (uint32_t n = in.count(5); n > 0 && in.ok; n--) {
        std::string name(in.text());
        const uint8_t present = in.u8();
        if (present > 1) return false;
        m.builtins.emplace_back(std::move(name), present == 1);
    }
    if (!in.ok) return false;
    // The renamed tree is run as it is: its strings may wait.
    Reader tree{bytes, in.at};
    m.fn = decode_tree(tree, 0, Lazy{bytes_stay, bytes_stay, bytes_stay});
    return m.fn && tree.at == bytes.size();
}

std::shared_ptr<FnObj> decode_compiled(std::string_view bytes, size_t& at, bool bytes_stay, bool strings_wait) {
    if (at > bytes.size()) return nullptr;
    Reader in{bytes, at};
    const bool run_as_read = bytes_stay && strings_wait;
    std::shared_ptr<FnObj> fn = decode_tree(in, 0, Lazy{bytes_stay, run_as_read, run_as_read});
    if (fn) at = in.at;
    return fn;
}

}  // namespace ovex::userland::velth
