// Bytecode: opcodes, compiled function objects and the listing.
//
// Each instruction is one opcode byte followed by its operands. Two-byte
// operands are big-endian. Jumps count from the end of their instruction.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/value/value.h"

namespace ovex::userland::velth {

struct InheritedGlobals;

enum class Opcode : uint8_t {
    CONST = 0,
    NIL = 1,
    TRUE = 2,
    FALSE = 3,
    POP = 4,
    GETLOCAL = 5,
    SETLOCAL = 6,
    GETGLOBAL = 7,
    SETGLOBAL = 8,
    DEFGLOBAL = 9,
    GETUPVAL = 10,
    SETUPVAL = 11,
    EQ = 12,
    NE = 13,
    LT = 14,
    LE = 15,
    GT = 16,
    GE = 17,
    ADD = 18,
    SUB = 19,
    MUL = 20,
    DIV = 21,
    MOD = 22,
    NEG = 23,
    NOT = 24,
    BITAND = 25,
    BITOR = 26,
    BITXOR = 27,
    BITNOT = 28,
    SHL = 29,
    SHR = 30,
    DUP = 31,
    DUP2 = 32,
    JUMP = 33,
    JUMPF = 34,
    JUMPT = 35,
    LOOP = 36,
    CALL = 37,
    CLOSURE = 38,
    CLOSEUP = 39,
    RET = 40,
    LIST = 41,
    MAP = 42,
    IDXGET = 43,
    IDXSET = 44,
    FLDGET = 45,
    OPTFLDGET = 46,
    FLDSET = 47,
    ITERPREP = 48,
    ITERNEXT = 49,
    HALT = 50,
    LISTCAT = 51,
    CALLLIST = 52,
};

// Highest opcode number; bytes above it are no-ops when executed.
inline constexpr uint8_t kLastOpcode = 52;
inline constexpr int kOpcodeCount = 53;

// Mnemonic of an opcode byte; "?" for bytes that are not opcodes.
const char* opcode_name(uint8_t op);
// Whether the opcode's two operand bytes index the function's constants.
bool takes_constant(uint8_t op);

// One named local, for the debugger.
struct LocalRange {
    std::string name;
    uint32_t slot = 0;
    uint32_t start = 0;
    uint32_t end = 0xFFFFFFFFu;  // still open
};

// Frees a function's machine code; installed by the JIT when it makes code.
using MachineCodeFree = void (*)(void* code);

// The interpreter's handler address for every entry of a function's group
// table (vm/interp.cpp). A block holds the block it replaced, the code it
// was made for, that code's length, the constants and their count, then the
// addresses; it is published once by a compare-and-swap, so threads that run
// one function share it. A block whose code has moved or changed length is
// made again when the function is next loaded; the constants are not
// compared, so whatever changes them after the function may have run calls
// `retire` first. A replaced or retired block lives as long as the function:
// a loop further out may still run it.
struct HandlerTable {
    static constexpr size_t kHead = 5;  // the slots before the addresses
    std::atomic<void* const*> current{nullptr};
    HandlerTable() = default;
    HandlerTable(const HandlerTable&) = delete;
    HandlerTable& operator=(const HandlerTable&) = delete;
    // The next load makes a fresh block from the code as it then is.
    void retire() {
        void* const* b = current.exchange(nullptr, std::memory_order_acq_rel);
        if (!b) return;
        void* const* tail = b;
        while (tail[0]) tail = static_cast<void* const*>(tail[0]);
        void* const* older = retired.load(std::memory_order_acquire);
        do const_cast<void**>(tail)[0] = const_cast<void**>(older);
        while (!retired.compare_exchange_weak(older, b, std::memory_order_acq_rel, std::memory_order_acquire));
    }
    ~HandlerTable() {
        for (void* const* chain : {current.load(), retired.load()})
            for (void* const* b = chain; b;) {
                void* const* older = static_cast<void* const*>(b[0]);
                delete[] b;
                b = older;
            }
    }

private:
    std::atomic<void* const*> retired{nullptr};
};

// A compiled function body.
struct FnObj final : Obj {
    std::string name = "<script>";
    std::string source_name;
    uint32_t param_count = 0;
    uint32_t slot_count = 0;

    // Bytecode block: these members stay together.
    std::vector<uint8_t> code;
    std::vector<Value> constants;
    std::vector<uint32_t> lines;    // one per byte of code
    std::vector<uint32_t> columns;  // one per byte of code
    // Interpreter cache of global addresses, one per constant index, valid
    // for the Vm whose id is global_slots_owner (0 = none).
    std::vector<Value*> global_slots;
    uint64_t global_slots_owner = 0;

    std::vector<LocalRange> local_ranges;
    std::vector<uint8_t> upvalue_is_local;  // 1: captures an enclosing local
    std::vector<uint8_t> upvalue_index;

    void* machine_code = nullptr;
    MachineCodeFree machine_code_free = nullptr;
    // Inside machine_code: an entry that machine code calls in place of a
    // whole frame for a tiny body (a captured counter's step, a captured
    // value read), or null. It does the call and returns 1, or changes
    // nothing and returns 0 for the frame's way to do it.
    void* jit_leaf = nullptr;
    // Which tiny body jit_leaf stands in for, for callers that do its work
    // in their own code instead of calling it: 0 none they know, else the
    // JIT's own numbering. Set before jit_leaf.
    uint32_t jit_leaf_form = 0;
    bool jit_tried = false;
    // Set once the machine code has left instructions to call-outs or the
    // interpreter much more often than it went round its loops or was
    // entered: calls then interpret the function, and running machine code
    // hands its frame to the interpreter at the next loop back edge. The counts are a rough
    // measure: threads that share the function update them with relaxed
    // atomic operations (machine code with plain ones).
    uint8_t jit_off = 0;
    uint32_t jit_fallbacks = 0;
    uint64_t jit_loops = 0;
    bool jit_switched_off() const {
        return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(jit_off)).load(std::memory_order_relaxed) != 0;
    }

    // The interpreter's group table (vm/fuse.h) and the code it was built for.
    std::vector<uint8_t> groups;
    const uint8_t* group_code = nullptr;
    HandlerTable handlers;

    FnObj() : Obj(ValueTag::Fn) {}
    ~FnObj() override;

    // Length in bytes of the instruction at `offset` (1 past the end).
    size_t instruction_length(size_t offset) const;

    // Global cache lookup: the address of the named global in `globals`
    // (taken there first from `inherited` when only that has it), or null
    // when it does not exist. Defined with the Vm (vm/vm.cpp).
    Value* global_slot(uint16_t index, uint64_t vm_id,
                       std::unordered_map<std::string, Value>& globals,
                       const InheritedGlobals* inherited = nullptr);

    // Machine code for this function, asking the JIT once; null without.
    void* jit_code();
    // Whether the code jumps back (a loop of any kind).
    bool has_loop() const;

    // Position tables at an offset (0 outside the tables).
    uint32_t line_at(size_t offset) const {
        read_positions();
        return offset < lines.size() ? lines[offset] : 0;
    }
    uint32_t column_at(size_t offset) const {
        read_positions();
        return offset < columns.size() ? columns[offset] : 0;
    }

    // Positions of a function read back from a kept compilation wait as
    // checked (value, length) pairs, little-endian 32-bit words, in bytes
    // that outlive the function, until they are first asked for: most of a
    // program's functions never are. Code that reads `lines` or `columns`
    // itself calls read_positions() first; it fills them once, on any thread.
    struct WaitingPositions {
        std::string_view line_pairs, column_pairs;
        uint32_t line_count = 0, column_count = 0;
    };
    void wait_for_positions(const WaitingPositions& w) {
        waiting_ = w;
        positions_waiting_.store(true, std::memory_order_release);
    }
    void read_positions() const {
        if (body_waiting_.load(std::memory_order_acquire)) fill_body();
        if (positions_waiting_.load(std::memory_order_acquire)) fill_positions();
    }

    // Likewise its string constants, nil in their places meanwhile, until
    // the function first runs: its interpreter tables and its machine code
    // are made after read_constants(), and other code that reads `constants`
    // of a function that may not have run (a copy, a listing) calls it
    // first. Most never run, and interning their texts costs a start more
    // than the rest of reading them.
    // Constant `index` is the text at `base + at`: a little-endian 32-bit
    // length, then the bytes (checked when read).
    struct WaitingString {
        uint32_t index;
        uint32_t at;
    };
    void wait_for_strings(const char* base, std::vector<WaitingString> w) {
        if (w.empty()) return;
        strings_base_ = base;
        waiting_strings_ = std::move(w);
        strings_waiting_.store(true, std::memory_order_release);
    }
    void read_constants() const {
        if (body_waiting_.load(std::memory_order_acquire)) fill_body();
        if (strings_waiting_.load(std::memory_order_acquire)) fill_strings();
    }

    // A nested function read back from kept compilation waits for its first
    // run whole: only its name, counts and captures are read, and its code,
    // constants, positions and locals stay empty until read_constants() or
    // read_positions() reads them (`read` with the bytes at `at`, `size`
    // long, inside `all`). A start runs few of a program's functions.
    struct WaitingBody {
        std::string_view all;
        uint32_t at = 0, size = 0;
        // Reads the body into `fn`; false when the bytes are malformed.
        bool (*read)(FnObj& fn, std::string_view all, uint32_t at, uint32_t size) = nullptr;
    };
    void wait_for_body(const WaitingBody& w) {
        waiting_body_ = w;
        body_waiting_.store(true, std::memory_order_release);
    }
    // Whether the body still waits (for tests and listings of the state).
    bool body_waits() const { return body_waiting_.load(std::memory_order_acquire); }

private:
    void fill_positions() const;
    void fill_strings() const;
    void fill_body() const;
    WaitingBody waiting_body_;
    std::atomic<bool> body_waiting_{false};
    mutable std::once_flag body_once_;
    WaitingPositions waiting_;
    std::atomic<bool> positions_waiting_{false};
    mutable std::once_flag positions_once_;
    const char* strings_base_ = nullptr;
    std::vector<WaitingString> waiting_strings_;
    std::atomic<bool> strings_waiting_{false};
    mutable std::once_flag strings_once_;
};

// Whether two constants are the same value in every visible respect: equal
// and of one kind, decimals with the same places, reals with the same bits.
bool same_constant(const Value& a, const Value& b);

// Adds a constant, reusing the same one (same_constant). Returns its index.
size_t add_constant(FnObj& fn, const Value& v);
size_t add_constant(std::vector<Value>& constants, const Value& v);

// Listing of a function and every function constant reachable from it.
std::string disassemble(const FnObj& fn);
void disassemble_into(std::ostream& out, const FnObj& fn);
// Writes one instruction line; returns the offset of the next instruction.
size_t disassemble_instruction(std::ostream& out, const FnObj& fn, size_t offset,
                               int& last_line);

// Reads a big-endian 16-bit operand.
inline uint16_t read_u16(const std::vector<uint8_t>& code, size_t at) {
    return static_cast<uint16_t>((code[at] << 8) | code[at + 1]);
}

// The JIT's translation entry: set by the JIT when it is linked in; null
// means functions always run in the interpreter.
using JitCompileFn = void* (*)(FnObj& fn, MachineCodeFree& free_fn);
extern JitCompileFn jit_compile_hook;

}  // namespace ovex::userland::velth
