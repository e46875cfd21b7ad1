/*
 * Reads the waiting parts of a compiled function on demand, measures and lists its instructions,
 * pools its constants and asks the JIT for machine code. Lengths and the listing both rest on
 * shape_of(): instruction_length() turns a shape into a byte count, and code walks step by that
 * count. The fill functions run when read_constants() or read_positions() finds a waiting flag
 * set; each works under its own once flag and then clears the waiting one. Whatever walks a whole
 * body or compiles it calls read_constants() first, because a waiting body still has empty code.
 */
#include "core/vm/bytecode.h"

#include "core/decimal/decimal.h"
#include "core/jit/jit.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace ovex::userland::velth {

// jit_code() looks at this only on the first request for a function, so changing it later does not
// affect functions already tried.
JitCompileFn jit_compile_hook = jit_compile;

namespace {

// Indexed by opcode number, so the order must match the Opcode enum. A new opcode needs its name
// at the same position, or the names after it shift.
const char* const kOpcodeNames[kOpcodeCount] = {
    "CONST",  "NIL",      "TRUE",     "FALSE",    "POP",     "GETLOCAL",  "SETLOCAL",
    "GETGLOBAL", "SETGLOBAL", "DEFGLOBAL", "GETUPVAL", "SETUPVAL", "EQ",     "NE",
    "LT",     "LE",       "GT",       "GE",       "ADD",     "SUB",       "MUL",
    "DIV",    "MOD",      "NEG",      "NOT",      "BITAND",  "BITOR",     "BITXOR",
    "BITNOT", "SHL",      "SHR",      "DUP",      "DUP2",    "JUMP",      "JUMPF",
    "JUMPT",  "LOOP",     "CALL",     "CLOSURE",  "CLOSEUP", "RET",       "LIST",
    "MAP",    "IDXGET",   "IDXSET",   "FLDGET",   "OPTFLDGET", "FLDSET",  "ITERPREP",
    "ITERNEXT", "HALT",   "LISTCAT",  "CALLLIST",
};

// Operand shape of an opcode, for lengths and the listing.
enum class Shape { None, Const, Byte, Jump, Count, Closure };

// An opcode with operands must have a case here. Otherwise it counts as one byte long, and every
// walk over the code takes its operands for instructions.
Shape shape_of(uint8_t op) {
    switch (static_cast<Opcode>(op)) {
        case Opcode::CONST:
        case Opcode::GETGLOBAL:
        case Opcode::SETGLOBAL:
        case Opcode::DEFGLOBAL:
        case Opcode::FLDGET:
        case Opcode::OPTFLDGET:
        case Opcode::FLDSET: return Shape::Const;
        case Opcode::GETLOCAL:
        case Opcode::SETLOCAL:
        case Opcode::GETUPVAL:
        case Opcode::SETUPVAL:
        case Opcode::CALL:
        case Opcode::ITERNEXT: return Shape::Byte;
        case Opcode::JUMP:
        case Opcode::JUMPF:
        case Opcode::JUMPT:
        case Opcode::LOOP: return Shape::Jump;
        case Opcode::LIST:
        case Opcode::MAP:
        case Opcode::LISTCAT: return Shape::Count;
        case Opcode::CLOSURE: return Shape::Closure;
        default: return Shape::None;
    }
}

// The function constant a CLOSURE at `offset` names, or null.
const FnObj* closure_target(const FnObj& fn, size_t offset) {
    // read_u16() does not check bounds, so both operand bytes must lie inside the code before it
    // is called.
    if (offset + 2 >= fn.code.size()) return nullptr;
    uint16_t k = read_u16(fn.code, offset + 1);
    if (k >= fn.constants.size()) return nullptr;
    const Value& c = fn.constants[k];
    // Plain functions and closures share the Fn tag, so is_closure has to be tested before the
    // cast to FnObj.
    if (c.tag != ValueTag::Fn || !c.object || c.object->is_closure) return nullptr;
    return static_cast<const FnObj*>(c.object.get());
}

}  // namespace

bool takes_constant(uint8_t op) { return shape_of(op) == Shape::Const; }

const char* opcode_name(uint8_t op) { return op <= kLastOpcode ? kOpcodeNames[op] : "?"; }

FnObj::~FnObj() {
    if (machine_code && machine_code_free) machine_code_free(machine_code);
}

void FnObj::fill_positions() const {
    // Several threads may see the waiting flag set at once. One of them fills the tables while the
    // others wait here until it is done.
    std::call_once(positions_once_, [this] {
        // The pairs were checked when they were read: each run is at least
        // one long and together they cover exactly the count.
        auto fill = [](std::vector<uint32_t>& out, std::string_view pairs, uint32_t count) {
            out.resize(count);
            uint32_t* to = out.data();
            const auto* p = reinterpret_cast<const uint8_t*>(pairs.data());
            auto word = [](const uint8_t* q) {
                return static_cast<uint32_t>(q[0]) | static_cast<uint32_t>(q[1]) << 8 |
                       static_cast<uint32_t>(q[2]) << 16 | static_cast<uint32_t>(q[3]) << 24;
            };
            // Each pair is a value and a run length: (7, 3) then (9, 2) expands to 7 7 7 9 9, one
            // entry per byte of code.
            for (size_t k = 0; k + 8 <= pairs.size(); k += 8) {
                const uint32_t value = word(p + k), n = word(p + k + 4);
                for (const uint32_t* end = to + n; to != end;) *to++ = value;
            }
        };
        // Filled once, before any reader past the flag sees the tables.
        auto* self = const_cast<FnObj*>(this);
        fill(self->lines, waiting_.line_pairs, waiting_.line_count);
        fill(self->columns, waiting_.column_pairs, waiting_.column_count);
        // Pairs with the acquire load in read_positions(): a thread that reads false here also
        // sees the filled tables and can skip the once flag.
        self->positions_waiting_.store(false, std::memory_order_release);
    });
}

void FnObj::fill_strings() const {
    std::call_once(strings_once_, [this] {
        auto* self = const_cast<FnObj*>(this);
        for (const WaitingString& w : waiting_strings_) {
            const auto* p = reinterpret_cast<const uint8_t*>(strings_base_ + w.at);
            const uint32_t n = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                               static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
            // The text starts after the four length bytes. An index outside the constants is
            // skipped, not written.
            if (w.index < self->constants.size())
                self->constants[w.index] = intern_string(std::string(reinterpret_cast<const char*>(p + 4), n));
        }
        self->waiting_strings_ = {};
        self->strings_waiting_.store(false, std::memory_order_release);
    });
}

void FnObj::fill_body() const {
    std::call_once(body_once_, [this] {
        auto* self = const_cast<FnObj*>(this);
        const WaitingBody w = waiting_body_;
        // The bytes were checked whole when the kept file was read, so a
        // body that does not read back is a fault of this program, not of
        // the file: running on without the function's code is not possible.
        if (!w.read || !w.read(*self, w.all, w.at, w.size)) {
            std::fprintf(stderr, "velth: the kept compiled code of '%s' (%s) does not read back\n", name.c_str(),
                         source_name.c_str());
            std::abort();
        }
        // read_constants() and read_positions() test this flag before their own, so strings or
        // positions that the reader leaves waiting are filled within the same call.
        self->body_waiting_.store(false, std::memory_order_release);
    });
}

// Does not fill a waiting body itself, so callers do that first. The result is at least 1 on every
// path, which keeps a walk over damaged or cut-off code moving forward.
size_t FnObj::instruction_length(size_t offset) const {
    if (offset >= code.size()) return 1;
    uint8_t op = code[offset];
    switch (shape_of(op)) {
        case Shape::Const:
        case Shape::Jump:
        case Shape::Count: return 3;
        case Shape::Byte: return 2;
        case Shape::Closure: {
            if (offset + 2 >= code.size()) return 3;
            uint16_t k = read_u16(code, offset + 1);
            if (k >= constants.size() || !constants[k].object) return 3;
            const Value& c = constants[k];
            if (c.tag != ValueTag::Fn || c.object->is_closure) return 3;
            // Opcode and constant index take three bytes, then each capture adds two: a function
            // with two captures gives 3 + 2 * 2 = 7.
            return 3 + 2 * static_cast<const FnObj*>(c.object.get())->upvalue_index.size();
        }
        case Shape::None: return 1;
    }
    return 1;
}

bool FnObj::has_loop() const {
    read_constants();
    // Stepping by whole instructions matters because an operand byte may also hold 36, the number
    // of LOOP.
    for (size_t pc = 0; pc < code.size(); pc += instruction_length(pc))
        if (code[pc] == static_cast<uint8_t>(Opcode::LOOP)) return true;
    return false;
}

void* FnObj::jit_code() {
    if (!jit_tried) {
        // Set before compiling, so a function the JIT turned down is not offered to it again.
        jit_tried = true;
        read_constants();
        if (jit_compile_hook) {
            MachineCodeFree f = nullptr;
            machine_code = jit_compile_hook(*this, f);
            machine_code_free = f;
        }
    }
    // Switching off only hides the code from later requests; the memory stays until the destructor
    // frees it.
    return jit_switched_off() ? nullptr : machine_code;
}

bool same_constant(const Value& a, const Value& b) {
    if (a.tag != b.tag) return false;
    if (a.tag == ValueTag::Real) {
        // By bits: 0.0 and -0.0 print differently, and a NaN is its own value.
        double x = a.as_real(), y = b.as_real();
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    if (const DecimalObj* d = decimal_obj(a)) {
        // 1.5 equals 1.50, but the places are what the value prints with.
        const DecimalObj* e = decimal_obj(b);
        return e && d->coefficient == e->coefficient && d->places == e->places &&
               d->denominator == e->denominator;
    }
    return a.equals(b);
}

// Entries are only appended, never moved to another index, so indexes already written into
// bytecode stay valid. The search is linear in the number of constants.
size_t add_constant(std::vector<Value>& constants, const Value& v) {
    for (size_t i = 0; i < constants.size(); ++i) {
        if (same_constant(constants[i], v)) return i;
    }
    constants.push_back(v);
    return constants.size() - 1;
}

size_t add_constant(FnObj& fn, const Value& v) { return add_constant(fn.constants, v); }

// Call read_constants() on the function first, or waiting strings are listed as nil. `last_line`
// carries over between calls, so a line number is printed only when it changes.
size_t disassemble_instruction(std::ostream& out, const FnObj& fn, size_t offset,
                               int& last_line) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04zu ", offset);
    out << buf;
    int line = static_cast<int>(fn.line_at(offset));
    if (line == last_line) {
        out << "   | ";
    } else {
        std::snprintf(buf, sizeof buf, "%4d ", line);
        out << buf;
        last_line = line;
    }
    uint8_t op = offset < fn.code.size() ? fn.code[offset] : 0;
    out << opcode_name(op);
    size_t len = fn.instruction_length(offset);
    // Operand bytes beyond the end read as 0, so a cut-off instruction can still be listed.
    auto byte_at = [&](size_t at) -> unsigned { return at < fn.code.size() ? fn.code[at] : 0; };
    auto u16_at = [&](size_t at) -> unsigned { return (byte_at(at) << 8) | byte_at(at + 1); };
    switch (shape_of(op)) {
        case Shape::Const: {
            unsigned k = u16_at(offset + 1);
            out << " " << k << "  ; ";
            if (k < fn.constants.size()) out << fn.constants[k].repr();
            break;
        }
        case Shape::Byte: out << " " << byte_at(offset + 1); break;
        case Shape::Jump: {
            unsigned d = u16_at(offset + 1);
            // With operand 5 at offset 10, JUMP goes to 10 + 3 + 5 = 18 and LOOP to 10 + 3 - 5 =
            // 8. The sum is signed, so a LOOP distance larger than the offset shows as negative
            // instead of wrapping.
            long long target = static_cast<long long>(offset) + 3 +
                               (static_cast<Opcode>(op) == Opcode::LOOP ? -static_cast<long long>(d)
                                                                        : static_cast<long long>(d));
            out << " -> " << target;
            break;
        }
        case Shape::Count: out << " " << u16_at(offset + 1); break;
        case Shape::Closure: {
            unsigned k = u16_at(offset + 1);
            const FnObj* target = closure_target(fn, offset);
            out << " " << k << "  ; fn " << (target ? target->name : std::string("?"));
            out << "\n";
            // One line per capture pair: at offset 20 with length 7, the pairs lie at 23 and 25. A
            // non-zero first byte means a local of the enclosing function, zero one of its
            // upvalues.
            for (size_t at = offset + 3; at + 2 <= offset + len; at += 2) {
                std::snprintf(buf, sizeof buf, "%04zu ", at);
                out << buf << "   |   capture " << (byte_at(at) ? "local" : "upvalue") << " "
                    << byte_at(at + 1) << "\n";
            }
            return offset + len;
        }
        case Shape::None: break;
    }
    out << "\n";
    return offset + len;
}

void disassemble_into(std::ostream& out, const FnObj& fn) {
    // Has to come before the heading, which prints the code size and the constant count.
    fn.read_constants();
    out << "== fn " << fn.name << " (" << fn.param_count << " param(s), " << fn.code.size()
        << " bytes, " << fn.constants.size() << " constant(s)) ==\n";
    // Matches no ordinary line number, so the first instruction shows its own.
    int last_line = -1;
    size_t offset = 0;
    while (offset < fn.code.size()) offset = disassemble_instruction(out, fn, offset, last_line);
    // Nested functions follow their parent's listing, depth first, each under its own heading.
    for (const Value& c : fn.constants) {
        if (c.tag == ValueTag::Fn && c.object && !c.object->is_closure) {
            out << "\n";
            disassemble_into(out, *static_cast<const FnObj*>(c.object.get()));
        }
    }
}

std::string disassemble(const FnObj& fn) {
    std::ostringstream out;
    disassemble_into(out, fn);
    return out.str();
}

}  // namespace ovex::userland::velth
