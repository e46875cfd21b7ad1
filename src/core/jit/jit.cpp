// Template translator: every instruction keeps the interpreter's state (the
// value stack and the frame list) exact at its boundary. Instructions with a
// fast path run inline for the common operand kinds and hand everything else
// to the interpreter, one instruction at a time.
#include "core/jit/jit.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_set>
#include <vector>

#include "core/jit/emitter.h"
#include "core/lang/lang_builtins.h"
#include "core/vm/native_call.h"
#include "core/vm/profiler.h"
#include "core/vm/vm.h"
#include "hal/exec_memory.h"

#if __has_include(<sys/single_threaded.h>)
#include <sys/single_threaded.h>
#endif

namespace ovex::userland::velth {

static_assert(sizeof(Value) == 32, "machine code addresses Values as 32-byte records");
static_assert(offsetof(JitContext, vm) == 0 && offsetof(JitContext, state) == 8 &&
                  offsetof(JitContext, step_count) == 16 &&
                  offsetof(JitContext, step_limit) == 24 && offsetof(JitContext, frames) == 32 &&
                  offsetof(JitContext, open_upvalues) == 40 && offsetof(JitContext, id) == 48 &&
                  offsetof(JitContext, frame_bytes_limit) == 56,
              "machine code reads the context as eight words");

namespace {

// x % d (the dividend's sign, as the interpreter has it) for a constant
// d >= 2 in RCX, by a magic multiply instead of idiv: the remainder lands in
// RAX; RDX is clobbered and x (not RAX or RDX) is kept.
void emit_mod_by_constant(X86Emitter& e, uint8_t x, uint64_t d) {
    const DivMagic m = signed_div_magic(d);
    e.mov_imm(RAX, m.multiplier);
    e.imul_wide(x);
    if (m.multiplier >= (1ull << 63)) e.op64(0x01, RDX, x);
    if (m.shift > 0) e.sar(RDX, static_cast<uint8_t>(m.shift));
    e.mov(RAX, x);
    e.shr(RAX, 63);
    e.op64(0x01, RDX, RAX);  // the quotient, rounded toward zero
    e.imul64(RDX, RCX);
    e.mov(RAX, x);
    e.op64(0x29, RAX, RDX);
}

// Non-zero while the process has one thread. Only the running thread can
// start another (inside a call-out, never in machine code), so while it reads
// non-zero no other thread can touch a count: the counts change without a
// lock, as the C++ library's own shared pointers do then. Where the C library
// does not say, counts are always locked.
#if __has_include(<sys/single_threaded.h>)
const volatile char* single_threaded_flag() { return &__libc_single_threaded; }
#else
const volatile char* single_threaded_flag() {
    static const volatile char never = 0;
    return &never;
}
#endif

// Positions inside a Value.
constexpr int32_t kTag = 0;
constexpr int32_t kPayload = 8;
constexpr int32_t kObject = 16;
constexpr int32_t kBlock = 24;
// Offset of the 32-bit strong count inside a reference-count block.
constexpr int32_t kStrongCount = 8;
// FnObj::jit_leaf_form: a body that steps its first capture by its one
// argument and returns the new count (`n = n + k; return n`).
constexpr uint32_t kLeafCounterAddsArg = 1;
constexpr uint32_t kLeafCounterSubtractsArg = 2;

// Call-out adapters: (context, bytecode offset) -> 0 failed, 1 go on.
// Instructions that call (CALL, CALLLIST) push a frame and return when the
// callee has no machine code; the adapters run such a frame to completion so
// that the calling machine code always sees a finished call.
bool finish_pushed_frames(Vm& vm, size_t depth, bool ok) {
    VmState& S = *vm.state;
    if (ok && S.frames.size() > depth) ok = vm.execute(depth, false);
    return ok && S.error_message.empty();
}

// Generated code has no unwind tables, so no exception may leave a
// call-out: one that escapes the Vm becomes the run's error.
template <class Body>
uint8_t guarded(JitContext* cx, Body body) {
    VmState& S = *cx->vm->state;
    try {
        return body() ? 1 : 0;
    } catch (const std::bad_alloc&) {
        if (S.error_message.empty()) S.error_message = "out of memory";
    } catch (const std::exception& e) {
        if (S.error_message.empty()) S.error_message = e.what();
    } catch (...) {
        if (S.error_message.empty()) S.error_message = "failed";
    }
    return 0;
}

// Counts an instruction that machine code left to a call-out (the
// interpreter's step, its full instruction path, a call it makes)
// and switches the function's machine code off when that happens more than
// two and a half times per round (a loop's back edge or an entry) over a
// good stretch: such code spends more on leaving and re-entering than the
// interpreter's own dispatch would. A plain load and store keep the count
// cheap; a count lost to another thread only delays the decision.
void note_fallback(Vm& vm) {
    VmState& S = *vm.state;
    if (S.frames.empty() || !S.frames.back().body) return;
    FnObj& fn = *S.frames.back().body;
    std::atomic_ref<uint32_t> count(fn.jit_fallbacks);
    const uint32_t n = count.load(std::memory_order_relaxed) + 1;
    count.store(n, std::memory_order_relaxed);
    if (n % 4096 == 0 && 2 * uint64_t{n} > 5 * std::atomic_ref<uint64_t>(fn.jit_loops).load(std::memory_order_relaxed))
        std::atomic_ref<uint8_t>(fn.jit_off).store(1, std::memory_order_relaxed);
}

// Runs one interpreter step that may push frames, and finishes those frames
// before machine code takes over again.
template <typename Step>
uint8_t run_framed(JitContext* cx, Step step) {
    return guarded(cx, [&] {
        Vm& vm = *cx->vm;
        size_t depth = vm.state->frames.size();
        return finish_pushed_frames(vm, depth, step(vm));
    });
}

VELTH_MS_ABI uint8_t step_call_out(JitContext* cx, uint32_t pos) {
    return run_framed(cx, [pos](Vm& vm) {
        note_fallback(vm);
        return vm.step_one(pos);
    });
}

thread_local uint64_t t_fast_path_exits = 0;

// Room for `more` values above the top, grown by at least doubling so that
// entries of a deepening recursion move the stack only now and then.
VELTH_MS_ABI uint8_t reserve_call_out(JitContext* cx, uint32_t more) {
    return guarded(cx, [&] {
        ValueStack& st = cx->vm->state->stack;
        st.reserve(std::max(st.size() + more, 2 * st.capacity()));
        return true;
    });
}


// A fast path that gave up has already counted its step; the interpreter
// counts it again.
VELTH_MS_ABI uint8_t bail_call_out(JitContext* cx, uint32_t pos) {
    ++t_fast_path_exits;
    return run_framed(cx, [pos](Vm& vm) {
        note_fallback(vm);
        if (vm.step_limit != 0 && vm.step_count > 0) --vm.step_count;
        return vm.step_one(pos);
    });
}

// A fast path that gave up on an instruction the full instruction path
// does in every case: that path runs it (the step is already counted).
VELTH_MS_ABI uint8_t bail_exec_call_out(JitContext* cx, uint32_t pos) {
    ++t_fast_path_exits;
    return run_framed(cx, [pos](Vm& vm) {
        note_fallback(vm);
        return vm.jit_exec(pos);
    });
}

// POP and SETLOCAL that give up an object's last reference, which may
// release a whole tree: exactly the interpreter's two lines, without its
// dispatch. The step was counted by the machine code. These releases cost
// no more than in the interpreter, so they do not count as falling back.
VELTH_MS_ABI uint8_t pop_call_out(JitContext* cx, uint32_t) {
    return guarded(cx, [&] {
        cx->vm->state->stack.pop_back();
        return true;
    });
}

VELTH_MS_ABI uint8_t set_local_call_out(JitContext* cx, uint32_t pos) {
    return guarded(cx, [&] {
        VmState& S = *cx->vm->state;
        auto& st = S.stack;
        const CallFrame& F = S.frames.back();
        const size_t at = F.base + F.body->code[pos + 1];
        if (at < st.size()) st[at] = st.back();
        return true;
    });
}

// SETGLOBAL and SETUPVAL that give up a last reference, as the interpreter
// does them; the machine code has found the global in the cache and the
// upvalue present.
VELTH_MS_ABI uint8_t set_global_call_out(JitContext* cx, uint32_t pos) {
    VmState& S = *cx->vm->state;
    FnObj& fn = *S.frames.back().body;
    const uint16_t k = read_u16(fn.code, pos + 1);
    Value* g = fn.global_slots_owner == S.global_cache_key && k < fn.global_slots.size()
                   ? fn.global_slots[k]
                   : nullptr;
    if (!g) return bail_call_out(cx, pos);
    return guarded(cx, [&] {
        *g = S.stack.back();
        return true;
    });
}

VELTH_MS_ABI uint8_t set_upvalue_call_out(JitContext* cx, uint32_t pos) {
    VmState& S = *cx->vm->state;
    const CallFrame& F = S.frames.back();
    const uint8_t n = F.body->code[pos + 1];
    if (!F.closure || n >= F.closure->upvalues.size() || !F.closure->upvalues[n])
        return bail_call_out(cx, pos);
    return guarded(cx, [&] {
        auto& st = S.stack;
        Upvalue& up = *F.closure->upvalues[n];
        if (up.is_closed)
            up.closed_value = st.back();
        else if (up.slot < st.size())
            st[up.slot] = st.back();
        return true;
    });
}

// The name constant of a field instruction, when it is a string.
const std::string* field_name(const FnObj& fn, uint32_t pos) {
    const uint16_t k = read_u16(fn.code, pos + 1);
    if (k >= fn.constants.size()) return nullptr;
    const Value& c = fn.constants[k];
    if (c.tag != ValueTag::String || !c.object) return nullptr;
    return &static_cast<const StrObj*>(c.object.get())->text;
}

// Machine code reads a map's field through the map's own lookup, called as
// a plain function: nothing on the Vm's stack moves and nothing can fail,
// so no call-out sequence is needed around it.
VELTH_MS_ABI const Value* map_field(const Obj* map, const std::string* name) {
    return static_cast<const MapObj*>(map)->find(*name);
}

// The same for a map indexed by a string key.
VELTH_MS_ABI const Value* map_index(const Obj* map, const Obj* key) {
    return static_cast<const MapObj*>(map)->find(static_cast<const StrObj*>(key)->text);
}

// A map indexed by an int reads the key's decimal text. Texts longer than
// the string's inline room would need the heap, which machine code must not
// meet: the sentinel sends those to the call-out.
const Value kLookUpElsewhere;

VELTH_MS_ABI const Value* map_index_int(const Obj* map, int64_t i) {
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits, i);
    const size_t n = static_cast<size_t>(r.ptr - digits);
    if (n > 15) return &kLookUpElsewhere;
    const std::string key(digits, n);
    return static_cast<const MapObj*>(map)->find(key);
}

// A real remainder, called as a plain function from machine code.
VELTH_MS_ABI double real_mod(double x, double y) { return std::fmod(x, y); }

// FLDGET and FLDSET on a map run here without the interpreter's dispatch,
// doing what its instructions do; other kinds go to the interpreter.
VELTH_MS_ABI uint8_t field_get_call_out(JitContext* cx, uint32_t pos) {
    VmState& S = *cx->vm->state;
    auto& st = S.stack;
    const std::string* name = field_name(*S.frames.back().body, pos);
    if (!name || st.empty() || st.back().tag != ValueTag::Map || !st.back().object)
        return bail_call_out(cx, pos);
    return guarded(cx, [&] {
        const Value* found = static_cast<MapObj*>(st.back().object.get())->find(*name);
        Value v = found ? *found : Value{};
        st.back() = std::move(v);
        return true;
    });
}

VELTH_MS_ABI uint8_t field_set_call_out(JitContext* cx, uint32_t pos) {
    Vm& vm = *cx->vm;
    VmState& S = *vm.state;
    auto& st = S.stack;
    const std::string* name = field_name(*S.frames.back().body, pos);
    if (!name || st.size() < 2 || st[st.size() - 2].tag != ValueTag::Map || !st[st.size() - 2].object)
        return bail_call_out(cx, pos);
    return guarded(cx, [&] {
        Value v = std::move(st.back());
        st.pop_back();
        Value o = std::move(st.back());
        st.pop_back();
        if (v.is_container()) vm.track_object(o.object);
        static_cast<MapObj*>(o.object.get())->set(*name, v);
        st.push_back(std::move(v));
        return true;
    });
}

VELTH_MS_ABI uint8_t exec_call_out(JitContext* cx, uint32_t pos) {
    return run_framed(cx, [pos](Vm& vm) {
        note_fallback(vm);
        return vm.jit_exec(pos);
    });
}

// IDXSET of a map by a string or int key, or of a list by an int index
// inside it: exactly the interpreter's steps for these cases (the value
// replaced, the collector told of a container stored, the value left on the
// stack) without its dispatch; everything else, errors included, is its
// full path.
VELTH_MS_ABI uint8_t index_set_call_out(JitContext* cx, uint32_t pos) {
    Vm& vm = *cx->vm;
    auto& st = vm.state->stack;
    const size_t n = st.size();
    if (n < 3 || profiling_on()) return exec_call_out(cx, pos);
    const Value& c = st[n - 3];
    const Value& i = st[n - 2];
    const bool map = c.tag == ValueTag::Map && c.object &&
                     ((i.tag == ValueTag::String && i.object) || i.tag == ValueTag::Int);
    bool list = false;
    if (c.tag == ValueTag::List && c.object && i.tag == ValueTag::Int) {
        const size_t len = static_cast<ListObj*>(c.object.get())->items.size();
        int64_t k = i.payload.i;
        if (k < 0) k += static_cast<int64_t>(len);
        list = k >= 0 && static_cast<uint64_t>(k) < len;
    }
    if (!map && !list) return exec_call_out(cx, pos);
    return guarded(cx, [&] {
        Value v = std::move(st.back());
        st.pop_back();
        Value key = std::move(st.back());
        st.pop_back();
        Value o = std::move(st.back());
        st.pop_back();
        if (v.is_container()) vm.track_object(o.object);
        if (map) {
            std::string buf;
            static_cast<MapObj*>(o.object.get())->set(*key.map_key(buf), v);
        } else {
            auto& items = static_cast<ListObj*>(o.object.get())->items;
            int64_t k = key.payload.i;
            if (k < 0) k += static_cast<int64_t>(items.size());
            items[static_cast<size_t>(k)] = v;
        }
        st.push_back(std::move(v));
        return true;
    });
}

VELTH_MS_ABI uint8_t index_call_out(JitContext* cx, uint32_t pos) {
    return run_framed(cx, [pos](Vm& vm) {
        note_fallback(vm);
        return vm.jit_index_get(pos);
    });
}

// IDXSET's common case called straight from machine code with the top
// stored: a value the collector need not see, stored by string or int key
// into a map, as the interpreter does it (the value takes the map's place,
// the key and the map's reference go). Nothing here pushes a frame, runs
// script code or moves the stack, so the caller reads back only the top.
// 2 = another case (nothing changed), 1 = done, 0 = failed.
// Out of line, so that the string key's path keeps a small frame.
[[gnu::noinline]] void set_by_int_key(MapObj& m, const Value& key, const Value& v) {
    std::string buf;
    m.set(*key.map_key(buf), v);
}

VELTH_MS_ABI uint8_t map_set(JitContext* cx) {
    auto& st = cx->vm->state->stack;
    const size_t n = st.size();
    if (n < 3 || profiling_on()) return 2;
    Value* s = st.data() + n - 3;
    if (s[0].tag != ValueTag::Map || !s[0].object || s[2].is_container()) return 2;
    if (s[1].tag != ValueTag::Int && (s[1].tag != ValueTag::String || !s[1].object)) return 2;
    return guarded(cx, [&] {
        MapObj* m = static_cast<MapObj*>(s[0].object.get());
        if (s[1].tag == ValueTag::String) {
            m->set(static_cast<StrObj*>(s[1].object.get())->text, s[2]);
        } else {
            set_by_int_key(*m, s[1], s[2]);
        }
        s[0] = std::move(s[2]);
        st.pop_back();
        st.pop_back();
        return true;
    });
}

// The callee of the CALL at pos in the running frame: its slot, its
// argument count and the builtin it holds (null for any other callee).
struct NativeSite {
    NativeObj* nat;
    uint64_t callee;
    uint8_t n;
};
NativeSite native_site(VmState& S, uint32_t pos) {
    auto& st = S.stack;
    const uint8_t n = S.frames.back().body->code[pos + 1];
    const uint64_t callee = st.size() - 1 - n;
    return {st[callee].object ? st[callee].native_obj() : nullptr, callee, n};
}

// CALL of a builtin that takes its arguments where they lie: it runs no
// script code, pushes no frame and only shrinks the stack, so machine code
// calls this as a plain function and reads back only the top. 2 = another
// kind of callee (nothing changed), 1 = done, 0 = failed.
VELTH_MS_ABI uint8_t native_in_place_call(JitContext* cx, uint32_t pos) {
    Vm& vm = *cx->vm;
    CallFrame& F = vm.state->frames.back();
    const FnObj& fn = *F.body;
    const NativeSite c = native_site(*vm.state, pos);
    if (!c.nat || !c.nat->in_place || !native_accepts(*c.nat, c.n)) return 2;
    F.pc = pos + 2;
    return guarded(cx, [&] { return run_native_at(vm, *c.nat, c.callee, c.n, fn, pos); });
}

VELTH_MS_ABI uint8_t call_call_out(JitContext* cx, uint32_t pos) {
    return run_framed(cx, [pos](Vm& vm) {
        note_fallback(vm);
        return vm.jit_call(pos);
    });
}

// CLOSURE from machine code: the interpreter's own handler for the one
// instruction, without the generic call-out's frame bookkeeping (it pushes
// no frame). Making closures is what such a loop does at the interpreter's
// cost too, so it does not count towards switching the machine code off.
VELTH_MS_ABI uint8_t closure_call_out(JitContext* cx, uint32_t pos) {
    return guarded(cx, [&] { return cx->vm->jit_exec(pos); });
}

// LIST and MAP literals: the interpreter's own lines for them, the items
// moved off the stack, without the generic call-out's frame bookkeeping
// (nothing here can push a frame or fail but for memory). Building a
// literal costs the interpreter as much, so it does not count as falling
// back; under the profiler the full path publishes the position.
template <void (Vm::*Build)(size_t)>
uint8_t literal_call_out(JitContext* cx, uint32_t pos) {
    Vm& vm = *cx->vm;
    VmState& S = *vm.state;
    if (profiling_on() || S.frames.empty()) return exec_call_out(cx, pos);
    return guarded(cx, [&] {
        CallFrame& F = S.frames.back();
        F.pc = pos + 3;
        (vm.*Build)(read_u16(F.body->code, pos + 1));
        return true;
    });
}

VELTH_MS_ABI uint8_t list_call_out(JitContext* cx, uint32_t pos) { return literal_call_out<&Vm::jit_list>(cx, pos); }
VELTH_MS_ABI uint8_t map_call_out(JitContext* cx, uint32_t pos) { return literal_call_out<&Vm::jit_map>(cx, pos); }

// CLOSEUP: the interpreter's two lines without its dispatch (the step was
// counted by the machine code); under the profiler its full path, which
// publishes the position.
VELTH_MS_ABI uint8_t close_up_call_out(JitContext* cx, uint32_t pos) {
    Vm& vm = *cx->vm;
    auto& st = vm.state->stack;
    if (profiling_on() || st.empty()) return closure_call_out(cx, pos);
    return guarded(cx, [&] {
        vm.jit_close_top();
        return true;
    });
}

// CALL of a builtin, reached straight from the machine code: the
// interpreter's own builtin call, without the generic call path around it.
// A wrong argument count (or no object) is Vm::invoke's, which reports it.
VELTH_MS_ABI uint8_t native_call_out(JitContext* cx, uint32_t pos) {
    Vm& vm = *cx->vm;
    VmState& S = *vm.state;
    CallFrame& F = S.frames.back();
    const FnObj& fn = *F.body;
    const NativeSite c = native_site(S, pos);
    if (!c.nat || !native_accepts(*c.nat, c.n)) return call_call_out(cx, pos);
    F.pc = pos + 2;
    return guarded(cx, [&] {
        const size_t depth = S.frames.size();
        return run_native_at(vm, *c.nat, c.callee, c.n, fn, pos) && finish_pushed_frames(vm, depth, true);
    });
}

VELTH_MS_ABI uint8_t global_call_out(JitContext* cx, uint32_t pos) {
    return guarded(cx, [&] { return cx->vm->jit_get_global(pos); });
}

VELTH_MS_ABI uint8_t return_call_out(JitContext* cx, uint32_t) {
    return guarded(cx, [&] { return cx->vm->jit_return(); });
}

// Debugging needs a line event at every instruction, which only the
// interpreter gives: once a debugger is on, the interpreter runs the rest of
// the frame from `pos` and the machine code returns as after RET.
VELTH_MS_ABI uint8_t interpret_call_out(JitContext* cx, uint32_t pos) {
    Vm& vm = *cx->vm;
    VmState& S = *vm.state;
    if (S.frames.empty()) return 0;
    S.frames.back().pc = pos;
    return guarded(cx, [&] {
        return vm.execute(S.frames.size() - 1, false) && S.error_message.empty();
    });
}

// A function has two bodies: one counting every step, for entries under a
// step limit, and one with no counting and no tests for a limit, for entries
// without one. Its code holds the body the run that compiled it needed
// (mostly the one without: few runs set a limit); the other is made the
// first time an entry needs it, in a region of its own, which the code
// jumps to through `code`. The function's region owns this.
// Where a field read through one name last found its entry: the map's
// shape then and the entry's value. A shape is never given to two maps nor
// taken twice, so a match means the same map with its entries unmoved.
// Written only while the process has one thread.
struct FieldCell {
    uint64_t shape = 0;  // no map has shape 0
    Value* value = nullptr;
};

struct OtherBody {
    std::atomic<void*> code{nullptr};
    std::atomic<bool> failed{false};
    FnObj* fn = nullptr;
    bool limited = false;    // whether this is the counting body
    uint64_t home_body = 0;  // where the function's code runs its own body
    // The field cells of both bodies' code, which lives no longer than this.
    mutable std::mutex cells_lock;
    mutable std::deque<FieldCell> cells;  // never moved once made

    FieldCell* new_cell() const {
        std::lock_guard g(cells_lock);
        return &cells.emplace_back();
    }
};

// Every live OtherBody is also held here: leak checkers do not look inside
// machine-code regions, and a program that exits without freeing its
// functions would otherwise show each one as leaked. Never destroyed, so a
// function freed during exit still finds it.
std::mutex& other_bodies_lock() {
    static auto* lock = new std::mutex;
    return *lock;
}
std::unordered_set<const OtherBody*>& other_bodies() {
    static auto* held = new std::unordered_set<const OtherBody*>;
    return *held;
}

OtherBody*& other_body_of(void* code) {
    return *reinterpret_cast<OtherBody**>(static_cast<unsigned char*>(code) - 8);
}

void* compile_other(FnObj& fn, const OtherBody& cell);

// Entered at the function's start by an entry that needs the other body
// while there is none yet: makes it. Should that fail, the interpreter runs
// the frame and the machine code returns as after RET.
VELTH_MS_ABI uint8_t other_body_call_out(JitContext* cx, OtherBody* body) {
    OtherBody& cell = *body;
    if (!cell.code.load() && !cell.failed.load()) {
        const uint8_t made = guarded(cx, [&] {
            void* code = compile_other(*cell.fn, cell);
            void* none = nullptr;
            if (!code) cell.failed.store(true);
            else if (!cell.code.compare_exchange_strong(none, code)) jit_free(code);  // another thread's won
            return true;
        });
        if (!made) return 0;
    }
    if (cell.code.load()) return 1;
    return interpret_call_out(cx, 0);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
const int32_t kDebugModeOffset =
    static_cast<int32_t>(offsetof(Vm, debug_state) + offsetof(DebuggerState, debug_mode));
#pragma GCC diagnostic pop

using CallOut = uint8_t(VELTH_MS_ABI*)(JitContext*, uint32_t);

template <class T>
uint64_t word(T* p) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
}

// Reads the n-th machine word of an object.
template <class T>
uint64_t word_at(const T& object, size_t n) {
    uint64_t w;
    std::memcpy(&w, reinterpret_cast<const unsigned char*>(&object) + 8 * n, 8);
    return w;
}

// Positions inside the host's structures that the direct call reads and
// writes, taken from real objects by the self-checks.
struct JitLayout {
    int32_t is_closure = 0;   // byte in an object
    int32_t function = 0;     // a closure's FnObj pointer
    int32_t machine_code = 0;  // in an FnObj
    int32_t jit_leaf = 0;      // in an FnObj
    int32_t jit_leaf_form = 0;  // in an FnObj
    int32_t param_count = 0;  // 32 bits in an FnObj
    int32_t jit_off = 0, jit_loops = 0;  // in an FnObj
    int32_t frame_size = 0;
    int32_t frame_closure = 0, frame_pc = 0, frame_base = 0, frame_keep = 0, frame_body = 0;
    int32_t slots_owner = 0;  // an FnObj's global_slots_owner
    int32_t slots = 0;        // an FnObj's global_slots (start, end, capacity)
    int32_t cache_key = 0;    // the Vm state's global_cache_key
    int32_t list_items = 0;   // a ListObj's items (start, end, capacity)
    int32_t obj_kind = 0;     // the kind byte in an object
    int32_t native_in_place = 0;  // a NativeObj's in-place form
    int32_t bytes_data = 0;   // a BytesObj's data (start, end, capacity)
    int32_t upvalues = 0;     // a closure's upvalue pointers (start, end, capacity)
    int32_t up_slot = 0, up_value = 0, up_closed = 0;  // inside an Upvalue
    // A MapObj's entry array (holes included), its slot table and its
    // bindings (start, end each), and inside one MapEntry.
    int32_t map_items = 0, map_slots = 0, map_bindings = 0, map_shape = 0;
    int32_t entry_size = 0, entry_name = 0, entry_value = 0;
};
JitLayout g_layout;

template <class A, class B>
int32_t distance(const A* from, const B* to) {
    return static_cast<int32_t>(reinterpret_cast<const unsigned char*>(to) -
                                reinterpret_cast<const unsigned char*>(from));
}

bool fill_layout() {
    auto closure = std::make_shared<ClosureObj>();
    auto fn = std::make_shared<FnObj>();
    closure->function = fn;
    const Obj* obj = closure.get();
    JitLayout L;
    L.is_closure = distance(obj, &obj->is_closure);
    L.function = distance(obj, &closure->function);
    const Obj* fobj = fn.get();
    L.machine_code = distance(fobj, &fn->machine_code);
    L.jit_leaf = distance(fobj, &fn->jit_leaf);
    L.jit_leaf_form = distance(fobj, &fn->jit_leaf_form);
    static_assert(sizeof(fn->jit_leaf_form) == 4);
    static_assert(sizeof(fn->jit_leaf) == 8);
    L.param_count = distance(fobj, &fn->param_count);
    L.jit_off = distance(fobj, &fn->jit_off);
    L.jit_loops = distance(fobj, &fn->jit_loops);
    static_assert(sizeof(fn->jit_off) == 1 && sizeof(fn->jit_loops) == 8);
    if (word_at(closure->function, 0) != word(fn.get())) return false;
    if (static_cast<const void*>(fobj) != static_cast<const void*>(fn.get())) return false;
    static_assert(sizeof(fn->param_count) == 4 && sizeof(fn->machine_code) == 8);
    L.slots_owner = distance(fobj, &fn->global_slots_owner);
    L.slots = distance(fobj, &fn->global_slots);
    fn->global_slots.assign(5, nullptr);
    if (word_at(fn->global_slots, 0) != word(fn->global_slots.data()) ||
        word_at(fn->global_slots, 1) != word(fn->global_slots.data() + 5))
        return false;
    {
        const VmState state;
        L.cache_key = distance(&state, &state.global_cache_key);
        static_assert(sizeof(state.global_cache_key) == 8 && sizeof(fn->global_slots_owner) == 8);
    }
    // Element arrays that IDXGET and ITERNEXT read in place.
    auto list = std::make_shared<ListObj>(std::vector<Value>(3));
    L.list_items = distance(static_cast<const Obj*>(list.get()), &list->items);
    list->items.reserve(5);
    if (word_at(list->items, 0) != word(list->items.data()) ||
        word_at(list->items, 1) != word(list->items.data() + 3) ||
        word_at(list->items, 2) != word(list->items.data() + list->items.capacity()))
        return false;
    L.obj_kind = distance(static_cast<const Obj*>(list.get()), &list->kind);
    static_assert(sizeof(list->kind) == 1);
    // The builtin push is known by its in-place form's address.
    const NativeObj nat("", 0, 0, nullptr, &list_push);
    L.native_in_place = distance(static_cast<const Obj*>(&nat), &nat.in_place);
    if (word_at(nat, static_cast<size_t>(L.native_in_place) / 8) != word(reinterpret_cast<const void*>(&list_push)) ||
        L.native_in_place % 8 != 0)
        return false;
    auto bytes = std::make_shared<BytesObj>(std::vector<uint8_t>(5));
    L.bytes_data = distance(static_cast<const Obj*>(bytes.get()), &bytes->data);
    if (word_at(bytes->data, 0) != word(bytes->data.data()) ||
        word_at(bytes->data, 1) != word(bytes->data.data() + 5))
        return false;
    // A closure's upvalues: shared pointers whose first word is the Upvalue.
    auto up = std::make_shared<Upvalue>();
    closure->upvalues.assign(2, up);
    L.upvalues = distance(obj, &closure->upvalues);
    if (sizeof(closure->upvalues[0]) != 16 || word_at(closure->upvalues, 0) != word(closure->upvalues.data()) ||
        word_at(closure->upvalues, 1) != word(closure->upvalues.data() + 2) ||
        word_at(closure->upvalues[1], 0) != word(up.get()))
        return false;
    L.up_slot = distance(up.get(), &up->slot);
    L.up_value = distance(up.get(), &up->closed_value);
    L.up_closed = distance(up.get(), &up->is_closed);
    static_assert(sizeof(up->slot) == 8 && sizeof(up->is_closed) == 1);
    // A small map's entries, which FLDGET scans for an interned name as
    // MapObj::find does: the array sits right after the entries' owner.
    // Keys too long to be names, so that no name table is built here.
    auto map = new_map();
    map->set(std::string(48, 'a'), Value{});
    map->set(std::string(48, 'b'), Value{});
    const Obj* mobj = map.get();
    L.map_items = distance(mobj, &map->entries) + static_cast<int32_t>(sizeof(MapObj*));
    L.map_slots = distance(mobj, &map->slots);
    L.map_bindings = distance(mobj, &map->bindings);
    L.map_shape = distance(mobj, &map->shape);
    static_assert(sizeof(map->shape) == 8);
    L.entry_size = static_cast<int32_t>(sizeof(MapEntry));
    L.entry_name = distance(&map->entries[0], &map->entries[0].name);
    L.entry_value = distance(&map->entries[0], &map->entries[0].value);
    if (L.map_items % 8 != 0 || word_at(*mobj, L.map_items / 8) != word(&map->entries[0]) ||
        word_at(*mobj, L.map_items / 8 + 1) != word(&map->entries[0] + 2) ||
        word_at(map->slots, 0) != word_at(map->slots, 1) || word_at(map->bindings, 0) != word_at(map->bindings, 1))
        return false;
    static_assert(sizeof(MapEntry::name) == 8);
    CallFrame f;
    L.frame_size = static_cast<int32_t>(sizeof(CallFrame));
    L.frame_closure = distance(&f, &f.closure);
    L.frame_pc = distance(&f, &f.pc);
    L.frame_base = distance(&f, &f.base);
    L.frame_keep = distance(&f, &f.keep_alive);
    L.frame_body = distance(&f, &f.body);
    // An empty keep_alive is two zero words.
    if (sizeof(f.keep_alive) != 16 || word_at(f.keep_alive, 0) != 0 || word_at(f.keep_alive, 1) != 0)
        return false;
    g_layout = L;
    return true;
}

// Checks, once per process, the facts about the host's structures that the
// generated code relies on.
bool layout_ok() {
    // The value stack: start, end and capacity end, elements contiguous.
    decltype(VmState::stack) list;
    list.reserve(8);
    list.resize(3);
    if (word_at(list, 0) != word(list.data()) || word_at(list, 1) != word(list.data() + 3) ||
        word_at(list, 2) != word(list.data() + list.capacity()))
        return false;
    if ((word_at(list, 2) - word_at(list, 0)) % sizeof(Value) != 0) return false;

    // A Value: tag byte, payload, object pointer, reference-count block.
    Value v = make_int(0x1234);
    if (word_at(v, 1) != 0x1234 || (word_at(v, 0) & 0xFF) != static_cast<uint8_t>(ValueTag::Int))
        return false;
    auto fn = std::make_shared<FnObj>();
    Value a = make_object_value(ValueTag::Fn, fn);
    if (word_at(a, 2) != word(static_cast<Obj*>(fn.get())) || word_at(a, 3) == 0) return false;

    // Strong count: 32 bits at +8 of the block, one per reference.
    auto count = [&] {
        uint32_t c;
        std::memcpy(&c, reinterpret_cast<const unsigned char*>(word_at(a, 3)) + kStrongCount, 4);
        return c;
    };
    fn.reset();
    Value b = a;
    if (count() != 2) return false;
    {
        Value c = a;
        if (count() != 3) return false;
    }
    if (count() != 2) return false;

    if (!fill_layout()) return false;

    // The value stack is the first member of the Vm state.
    auto state = std::make_unique<VmState>();
    if (reinterpret_cast<unsigned char*>(&state->stack) !=
        reinterpret_cast<unsigned char*>(state.get()))
        return false;
    return true;
}

bool self_checks_pass() {
    static const bool ok = layout_ok();
    return ok;
}

class JitCompiler {
public:
    // `other`: the region of the function's other body (see OtherBody).
    JitCompiler(FnObj& f, const OtherBody& cell, bool other)
        : fn(f), cell_(cell), other_(other), code(f.code) {}

    bool translate();
    X86Emitter e;
    // Where the function's code starts its own body, past the entry's test.
    size_t home_body() const { return home_body_; }
    // Offset of the entry that stands in for a frame (FnObj::jit_leaf), or 0.
    size_t leaf_entry() const { return leaf_; }
    // Which body that entry stands in for (FnObj::jit_leaf_form).
    uint32_t leaf_form() const { return leaf_form_; }

private:
    FnObj& fn;
    const OtherBody& cell_;
    const bool other_;
    size_t home_body_ = 0;
    // Where direct self-calls of the body being emitted enter: past the
    // step limit's test for the body without a limit (its caller's entry
    // has chosen it already; the interpreter, too, reads the limit once per
    // run), the inner entry for the counting one. Their call sites are
    // patched once it is known.
    size_t self_entry_ = 0;
    std::vector<size_t> self_entry_calls_;
    // The way from the function's code to the other body, made on first use.
    void enter_other_body();
    const std::vector<uint8_t>& code;
    std::vector<int64_t> positions;
    std::vector<uint8_t> marked;
    std::vector<size_t> starts;
    std::vector<std::pair<size_t, size_t>> jumps;
    std::vector<size_t> success_exits;
    std::vector<size_t> error_exits;
    // Step-limit overruns found by the fast paths: (patch position, offset).
    std::vector<std::pair<size_t, size_t>> overruns;
    std::vector<size_t> bails;
    // Instructions that found a debugger on: (patch position, offset).
    std::vector<std::pair<size_t, size_t>> debugged;
    // The body being emitted: a function has one that counts every step
    // (entered when a step limit is set) and one with no counting and no
    // tests for a limit at all (entered when none is).
    bool limited_ = false;
    bool emit_body(bool limited);
    // The offset of the instruction after the one being emitted.
    size_t next_ = 0;

    // Offsets that some jump reaches.
    std::vector<uint8_t> targeted;
    // A run of instructions done as one block of machine code when no step
    // limit is set; any unusual operand runs the run's own instructions.
    struct Fused {
        enum Kind { ArithSet, ArithPush, CmpJump, RangeStep, StackArithSet, IndexPush, UpvalArithSet, LocField, FieldSetPop,
                    FieldStep, MethodCall } kind;
        size_t end = 0;       // offset after the run
        uint8_t a = 0, b = 0, c = 0, d = 0;
        const Value* k = nullptr;  // the constant operand, or null for local b
        Opcode op = Opcode::ADD;
        size_t target = 0;    // JUMPF's target
        const std::string* name = nullptr;  // FLDGET's field
        const std::string* name2 = nullptr;  // FLDSET's, where both come
        size_t assign = 0;  // a method call's SETLOCAL and POP, or 0
        // A method call's result taken at once by an ADD or SUB (op) with
        // the value below it: that instruction's offset, or 0.
        size_t sum = 0;
        // A method call with an argument worked out from a local and a
        // constant (method_arg_expr).
        bool arg_exprs = false;
    };
    bool match_fused(size_t pos, Fused& f);
    // GETLOCAL, CONST of a small int and ADD, SUB, MUL or MOD (by 2 or
    // more) at q, none jumped to: a method call's argument done in place.
    bool method_arg_expr(size_t q) const {
        if (q + 7 > code.size() || static_cast<Opcode>(code[q]) != Opcode::GETLOCAL ||
            static_cast<Opcode>(code[q + 2]) != Opcode::CONST || targeted[q + 2] || targeted[q + 5])
            return false;
        const uint16_t k = read_u16(code, q + 3);
        if (k >= fn.constants.size()) return false;
        const Value& c = fn.constants[k];
        if (c.object || c.tag != ValueTag::Int || c.payload.i != static_cast<int32_t>(c.payload.i)) return false;
        const Opcode op = static_cast<Opcode>(code[q + 5]);
        return op == Opcode::ADD || op == Opcode::SUB || op == Opcode::MUL || (op == Opcode::MOD && c.payload.i >= 2);
    }
    // Offset past the method call argument at q.
    size_t method_arg_end(size_t q) const { return method_arg_expr(q) ? q + 6 : q + fn.instruction_length(q); }
    // The argument at q into the slot at r14 + slot (tag, payload; the block
    // is left to the caller): a local's and a constant's copied, an
    // expression's worked out, its failing tests (no int, an overflow)
    // jumping from `fails`. Clobbers rax, rdx and r10.
    void method_arg(size_t q, int32_t slot, std::vector<size_t>& fails);
    void emit_fused(const Fused& f);
    void false_to(size_t target, int32_t delta);

    // A straight run of number arithmetic (locals, globals, constants and
    // values already on the stack in; compares, one assignment or a JUMPF
    // out) done in registers when no step limit is set: every input is
    // checked up front to be an int (or every one a real), the run is worked
    // out in registers and only its results are written, so a bail anywhere
    // leaves the state untouched for the run's own instructions.
    struct Term {
        enum Kind : uint8_t { Input, Const, Temp } kind = Const;
        uint8_t index = 0;         // the input, or the temporary's register
        bool boolean = false;      // a compare's result
        const Value* k = nullptr;  // a constant's entry
        int16_t step = -1;         // a temporary's step
    };
    struct ExprInput {
        enum Kind : uint8_t { Local, Global, Stack } kind = Local;
        uint16_t index = 0;  // the local or global; for Stack, 1 = the top
    };
    struct ExprStep {
        Opcode op = Opcode::ADD;
        Term a, b;
        uint8_t dest = 0;
    };
    struct ExprAssign {
        bool global = false;
        uint16_t index = 0;
        Term value;
    };
    struct Expr {
        enum Sink : uint8_t { Leave, JumpF } sink = Leave;
        size_t end = 0;
        // Assignments in order (each statement's SETLOCAL or SETGLOBAL and
        // its POP); their targets hold numbers or nil, so only tag and
        // payload are written.
        std::vector<ExprAssign> assigns;
        std::vector<ExprInput> inputs;
        std::vector<ExprStep> steps;
        std::vector<Term> rest;  // what stays on the stack, lowest first
        Term sunk;               // the value tested
        size_t target = 0;
        int consumed = 0;  // values taken from the stack below the run
        int peak = 0;      // the most values above the stack's top at entry
        int instructions = 0;
        // Inputs whose value the run uses; the others are only pushed and
        // popped again (a loop variable's copy) and may hold any number.
        std::vector<uint8_t> used;
        int first_used = -1;
        // A loop's tests before the statements of its body (`while i < n {
        // s = s + i ... }`, or an `and` of tests): after the first `steps`
        // steps, a false `test` leaves it on the stack and jumps to `target`
        // before anything is written; the globals are checked once for all.
        struct Exit {
            Term test;
            size_t target = 0, steps = 0;
        };
        bool has_exit = false;
        std::vector<Exit> exits;
    };
    // Which inputs a variant checks to be reals (the others ints) and which
    // steps it works as reals: all one kind, or a mix fixed by how the
    // inputs are used, where every step's operands are of its own kind.
    struct ExprKinds {
        std::vector<uint8_t> input_real, step_real;
        bool real(const Term& t) const {
            if (t.kind == Term::Input) return input_real[t.index];
            if (t.kind == Term::Temp) return !t.boolean && step_real[static_cast<size_t>(t.step)];
            return t.k->tag == ValueTag::Real;
        }
        bool any_real() const {
            return std::find(input_real.begin(), input_real.end(), 1) != input_real.end();
        }
    };
    static ExprKinds pure_kinds(const Expr& x, bool real) {
        return {std::vector<uint8_t>(x.inputs.size(), real), std::vector<uint8_t>(x.steps.size(), real)};
    }
    // The mixed kinds of a run whose steps form groups tied by their
    // operands and assignments, each group holding a constant that names
    // its kind (a real one makes it real); false when the run is not such
    // a mix or the mix would give up (a quotient of ints, a real remainder).
    bool expr_mixed_kinds(const Expr& x, ExprKinds& k) const;
    // `merge`: statements follow one another in one run; `mixed`: they
    // join whatever variables they use, and a loop may have several tests.
    bool plan_expr(size_t pos, Expr& x, bool merge, bool mixed = false);
    std::vector<uint16_t> expr_globals(const Expr& x) const;
    void emit_expr(const Expr& x);
    // One variant of the run, its inputs of the kinds `k` names; a
    // mismatched input's tag jumps to `mismatch` when given, else bails.
    void emit_expr_variant(const Expr& x, const ExprKinds& k, std::vector<size_t>* mismatch = nullptr);
    void expr_input_address(const Expr& x, uint8_t input, uint8_t& base, int32_t& disp);
    int expr_global_slot(const Expr& x, uint16_t k) const;
    void expr_load_word(const Expr& x, const Term& t, bool real, uint8_t reg);
    void expr_store(const Expr& x, const Term& t, bool real, int global_slot, uint8_t base, int32_t disp,
                    bool whole = true, bool tag_kept = false);
    // The tag expr_store writes for t.
    ValueTag expr_tag(const Term& t, bool real) const;
    // Whether a variant gives up before computing anything.
    bool expr_variant_bails(const Expr& x, bool real) const;
    // Where each of the run's globals has its address (expr_globals' order):
    // a register, or kSpilled for a shadow-space word reloaded into r8.
    std::vector<uint8_t> expr_global_regs_;
    uint8_t expr_global_base(int slot);
    // Whether a variable is an input the run checks to be a number.
    bool expr_checked(const Expr& x, bool global, uint16_t index) const;
    bool emit_span(size_t i, size_t end, int blocks);
    // A loop whose whole body is one run with globals: the run's end does
    // the LOOP's round itself and comes back past its global cache check
    // (nothing runs in between, so the addresses still hold), where
    // round_in_run does not let it come back past every check.
    int64_t loop_reentry_ = -1;
    void loop_round(size_t pos);
    void local_address(uint8_t reg, uint8_t n) {
        e.lea(reg, R12, 32 * n);
        if (below_top(n)) return;
        e.op64(0x39, reg, R14);  // the slot must lie below the top
        bail(CC_AE);
    }
    // The stack depth (values from slot 0 up) at every instruction is fixed
    // by the bytecode: once the entry has checked the depth it starts from
    // and room for the deepest point, pushes need no room test and reads of
    // locals no test that the slot lies below the top.
    std::vector<int32_t> depth_;  // -1 where unknown
    int32_t entry_depth_ = 0, max_depth_ = 0;
    bool depth_known_ = false;
    int32_t here_ = -1;  // the proven depth at the instruction being emitted
    bool analyse_depth();
    void entry_room();
    // Real constants of number runs, read from a pool placed before the
    // exits: (patch position, bits).
    std::vector<std::pair<size_t, uint64_t>> pool_refs;
    void real_const(uint8_t opcode, uint8_t xmm, uint64_t bits) { pool_refs.emplace_back(e.sd_rip(opcode, xmm), bits); }
    void emit_constant_pool();
    // A constant as the real variant sees it (an int as a double, as
    // expr_load_word converts it).
    static uint64_t real_bits(const Term& t) {
        return t.k->tag == ValueTag::Int ? std::bit_cast<uint64_t>(static_cast<double>(t.k->payload.i))
                                         : t.k->payload.u;
    }
    void set_here(size_t pos) {
        here_ = depth_known_ ? depth_[pos] : -1;
        here_pos_ = pos;
    }
    size_t here_pos_ = 0;
    // A field step on local `step_map_` was just emitted (step_done_), and
    // the instruction being emitted follows its way on with nothing
    // between (step_follows_); see FieldStep.
    bool step_done_ = false, step_follows_ = false;
    uint8_t step_map_ = 0;
    size_t step_end_ = SIZE_MAX, step_size_ = 0;
    // A jump made on a path that runs only without a step limit; since only
    // the body without one has such paths, an instruction's own code is
    // where it lands.
    void fast_jump(size_t at, size_t target) { jumps.emplace_back(at, target); }
    // A block's test for a step limit: blocks run only without one, so in
    // the counting body a block gives up at once and its own instructions
    // run and count (that body is emitted without blocks anyway).
    void limit_test() {
        if (limited_) bails.push_back(e.jmp());
    }
    bool below_top(int slot, int taken = 0) const { return here_ >= 0 && slot < here_ - taken; }
    void operand_b(const Fused& f) {
        if (f.k) e.mov_imm(R9, word(f.k));
        else local_address(R9, f.b);
    }
    bool validate();
    void reload();
    void call_out(CallOut target, uint32_t arg);
    // A call-out inside an instruction: a debugger switched on meanwhile
    // takes over at the next instruction.
    void call_out_then_check(CallOut target, uint32_t arg) {
        call_out(target, arg);
        debug_check(next_);
    }
    void count_step(size_t pos);
    void debug_check(size_t pos);
    void bail(Cond cc) { bails.push_back(e.jcc(cc)); }
    // Leaves machine code unless the value at R8 has tag `tag` and an
    // object, which it loads into `obj` (RAX is used for the tag).
    void bail_unless_object_at_r8(ValueTag tag, uint8_t obj) {
        e.load8zx(RAX, R8, kTag);
        e.op64i(7, RAX, static_cast<int32_t>(tag));
        bail(CC_NE);
        e.load64(obj, R8, kObject);
        e.op64(0x85, obj, obj);
        bail(CC_E);
    }
    // The map in local `n` into rcx, else leaves machine code; a slot the
    // depth proves below the top is read in place.
    void local_map_rcx(uint8_t n) {
        if (!below_top(n)) {
            local_address(R8, n);
            bail_unless_object_at_r8(ValueTag::Map, RCX);
            return;
        }
        e.cmp8_imm(R12, 32 * n + kTag, static_cast<uint8_t>(ValueTag::Map));
        bail(CC_NE);
        e.load64(RCX, R12, 32 * n + kObject);
        e.op64(0x85, RCX, RCX);
        bail(CC_E);
    }
    // Closes a fast path: the bails land on a step call-out at `pos`.
    void slow_step(size_t pos);
    // The same for instructions whose every case the interpreter's full
    // instruction path does (arithmetic, compares, ITERNEXT): the bails
    // go there directly, without a trip through the interpreter's loop.
    void slow_exec(size_t pos);
    // A slow way placed after the body, so that the fast path falls through
    // into the next instruction: entered from the jumps in `from`, it is
    // emitted with the state it was recorded in (the debugger check names
    // the instruction after its own) and, unless `back` is false (the block
    // ends in a jump of its own), goes back to where the fast path went on.
    struct Cold {
        std::vector<size_t> from;
        size_t resume = 0, next = 0, here_pos = 0;
        int32_t here = -1;
        bool back = true;
        std::function<bool()> block;  // false: the function cannot be compiled
    };
    std::vector<Cold> cold_;
    // Takes the jumps out of `from`; a block no jump enters is never made.
    void out_of_line(std::vector<size_t>& from, std::function<bool()> block, bool back = true);
    bool emit_cold();
    // The common block: the instruction's call-out, then the debugger check.
    void call_out_of_line(std::vector<size_t>& from, CallOut target, uint32_t arg) {
        out_of_line(from, [this, target, arg] {
            call_out_then_check(target, arg);
            return true;
        });
    }
    void room_check() {
        if (here_ >= 0) return;  // the entry made room for the deepest point
        e.op64(0x39, R14, R15);  // cmp r14, r15
        bail(CC_AE);
    }
    void push_literal(uint8_t tag, uint64_t payload);
    void push_copy_r8();
    void drop_ref_unless_last(uint8_t block) { drop_ref_unless_last(block, bails); }
    // One more strong reference on the count block in `block`; clobbers rax.
    void add_ref(uint8_t block);
    // rcx = 0 when counts must be changed with locked instructions.
    void load_single_threaded();
    void drop_ref_unless_last(uint8_t block, std::vector<size_t>& last);
    // Copies the value r9 points at into the stack slot at r14 + `slot`,
    // with one more reference on its object; clobbers rax, rsi, r8, r10, r11.
    void copy_value_r9(int32_t slot);
    // The same for a lookup's answer, which is nil when r9 is null.
    void copy_found_r9(int32_t slot);
    void index_get();
    // IDXGET whose key the instruction before pushed: a string constant, or null.
    const Value* pushed_string_constant(size_t pos) const;
    void index_get_constant(const Value& key);
    void map_operand_not_last();
    void give_up_refs(std::initializer_list<uint8_t> blocks);
    void index_set(uint32_t pos);
    void native_call(size_t pos);
    void inline_push(std::vector<size_t>& other);
    void plain_call_or(const void* helper, bool with_pos, uint32_t pos, CallOut general, size_t not_its_case);
    // r9 = the entry of the map in rcx named `name`, or null; keeps rsi and rdi.
    // `no_bindings`: the map's bindings are known empty already.
    void find_field_r9(const std::string& name, bool no_bindings = false);
    // find_field_r9, bailing when there is no such entry. `after_call`
    // runs only where the lookup called out (rcx is lost there).
    void found_field_r9_or_bail(const std::string& name, bool no_bindings,
                                const std::function<void()>& after_call = {});
    void find_field_r9_at(const std::string& name, bool no_bindings, const std::function<void()>* after_call,
                          bool bail_if_missing);
    void field_get(const std::string& name);
    void field_set(const std::string& name, bool pop = false);
    void iter_next(uint8_t n);
    void assign_top_r8(std::vector<size_t>& last);
    // Jumps taken where an instruction gives up the last reference to an
    // object: a call-out does just that instruction, destructor included.
    std::vector<size_t> lasts;
    void release_step(CallOut target, uint32_t pos);
    void two_ints();
    // Tags of the two operands: both ints fall through with r10 and r11 as
    // in two_ints; anything else jumps to the returned patch positions.
    struct Other {
        size_t lower, top;
    };
    Other ints_or_else();
    void bind(Other o) {
        e.bind(o.lower);
        e.bind(o.top);
    }
    void number_to_xmm(uint8_t xmm, int32_t slot) { number_to_xmm(xmm, R14, slot); }
    void number_to_xmm(uint8_t xmm, uint8_t base, int32_t disp);
    // A loop-carried real: the register a run assigns a local from still
    // holds that value when the run comes round again, unless something in
    // between used it. `kept_real` names that register for a real input
    // (-1 if none).
    int kept_real(const Expr& x, uint8_t input) const;
    // Whether the run from `start` to `end` is an innermost loop's whole
    // body (its LOOP follows and goes back to it, or to a range step whose
    // way on is `start`): only then does a register it leaves meet the run
    // again untouched, so only then is the compare worth its instructions.
    bool loop_body_run(size_t start, size_t end);
    // Whether the run's end may take its loop round again and come back
    // past the run's checks: the run is a loop's whole body (a while loop's,
    // its test included, or a range loop's, whose step `range` is then
    // filled in), and every check made before its steps holds again at its
    // end (see the definition).
    bool round_in_run(const Expr& x, const ExprKinds& k, Fused& range);
    void compare_xmm_into_esi(Opcode op);
    void two_reals_store(uint8_t sd_opcode);
    void real_compare(Opcode op);
    size_t kinds_equal(Opcode op);
    void store_result_pop(uint8_t reg);
    void truthiness();
    void direct_call(size_t pos, uint8_t n);
    // Whether the CALL at `pos` calls the global named as this function with
    // its own parameter count (a recursion, usually).
    bool likely_self_call(size_t pos);
    // Whether the GETGLOBAL at `pos` pushes the callee of such a CALL.
    bool self_callee(size_t pos);
    // Per offset, filled on first use: kSelfCall at such a CALL,
    // kSelfCallee at the GETGLOBAL of its callee.
    std::vector<uint8_t> self_calls;
    static constexpr uint8_t kSelfCall = 1, kSelfCallee = 2;
    void find_self_calls();
    // The CALL that takes the value pushed at p as its callee, or SIZE_MAX.
    size_t callee_call(size_t p) const;
    bool likely_native_call(size_t pos);
    std::vector<uint8_t> native_calls_;  // per offset, filled on first use
    // Returns the jump to the other case, a push with its reference, which
    // the caller places out of line.
    size_t push_borrowed_self();
    void cached_global(uint16_t k);
    void global_cache();
    void cached_global_from_cache(uint16_t k);
    void upvalue_address(uint8_t n);
    void closure_upvalue_address(uint8_t n);
    // The entry a call from machine code takes instead of pushing a frame
    // (FnObj::jit_leaf), for the few tiny bodies it knows; its offset, or 0.
    size_t leaf_ = 0;
    uint32_t leaf_form_ = 0;
    bool emit_leaf();
    void emit_body_leaf();
    void counter_step_in_place(const Fused& f, std::vector<size_t>& normal);
    bool counter_rounds(const Fused& f, bool add);
    bool leaf_rounds(const Fused& f);
    bool range_rounds(size_t body_at, size_t loop_at, std::initializer_list<uint8_t> kept,
                      const std::function<void()>& round, const std::function<void()>& prepare = {});
    bool field_rounds(const Fused& last);
    // A range step emitted where the counter's and the bound's int tags are
    // known to hold (range_rounds' later rounds).
    bool range_tags_known_ = false;
    // The field steps emitted one after another so far, with the cells
    // their look-ups keep (null: none), for field_rounds.
    struct ChainStep {
        size_t pos = 0;
        Fused f;
        FieldCell* cell = nullptr;
        FieldCell* cell2 = nullptr;
    };
    std::vector<ChainStep> step_chain_;
    FieldCell* last_cell_ = nullptr;  // find_field_r9's last, or null
    void simple_return(size_t pos);
    void local_return(size_t pos);
    void callee_release_then_pop(size_t& multi);
    void release_rsi_not_last(size_t& multi, size_t& last);
    void result_into_slot0_and_pop();
    bool recursive();
    bool makes_closures();
    void return_value_and_pop();
    void test_single_threaded(uint8_t scratch = RCX);
    // Returns from the inner entry with `result` in eax.
    void inner_exit(int result);
    // The inner entry's work up to the step limit's test.
    void entry_prologue();
    bool emit(size_t pos);
};

bool JitCompiler::validate() {
    const size_t n = code.size();
    marked.assign(n + 1, 0);
    size_t pos = 0;
    while (pos < n) {
        uint8_t op = code[pos];
        if (op > kLastOpcode) return false;
        size_t len = fn.instruction_length(pos);
        if (static_cast<Opcode>(op) == Opcode::CLOSURE) {
            if (pos + 2 >= n) return false;
            uint16_t k = read_u16(code, pos + 1);
            if (k >= fn.constants.size() || !fn.constants[k].object) return false;
        }
        if (pos + len > n) return false;
        marked[pos] = 1;
        starts.push_back(pos);
        pos += len;
    }
    marked[n] = 1;
    targeted.assign(n + 1, 0);
    for (size_t p : starts) {
        const auto op = static_cast<Opcode>(code[p]);
        if (op != Opcode::JUMP && op != Opcode::JUMPF && op != Opcode::JUMPT && op != Opcode::LOOP) continue;
        const uint16_t d = read_u16(code, p + 1);
        if (op != Opcode::LOOP && p + 3 + d <= n) targeted[p + 3 + d] = 1;
        if (op == Opcode::LOOP && d <= p + 3) targeted[p + 3 - d] = 1;
    }
    return true;
}

// Walks every path from the entry with the number of values each
// instruction takes and leaves. False (and every test kept) when two paths
// meet at different depths, a value would be taken from below slot 1, or an
// instruction's effect is not fixed: ITERNEXT leaves two values or one, so
// it must be followed by its JUMPF, whose two ways then differ by one.
bool JitCompiler::analyse_depth() {
    const size_t n = code.size();
    depth_.assign(n + 1, -1);
    entry_depth_ = 1 + static_cast<int32_t>(fn.param_count);
    max_depth_ = entry_depth_;
    std::vector<size_t> work;
    auto reach = [&](size_t at, int32_t d) {
        if (at > n || !marked[at] || d < 1 || d > (1 << 20)) return false;
        if (depth_[at] >= 0) return depth_[at] == d;
        depth_[at] = d;
        max_depth_ = std::max(max_depth_, d);
        work.push_back(at);
        return true;
    };
    if (!reach(0, entry_depth_)) return false;
    while (!work.empty()) {
        const size_t p = work.back();
        work.pop_back();
        if (p == n) continue;  // the end guard, which hands over to the interpreter
        const int32_t d = depth_[p];
        const auto op = static_cast<Opcode>(code[p]);
        const size_t next = p + fn.instruction_length(p);
        int32_t take = 0, leave = 0;
        switch (op) {
            case Opcode::CONST:
            case Opcode::NIL:
            case Opcode::TRUE:
            case Opcode::FALSE:
            case Opcode::GETLOCAL:
            case Opcode::GETGLOBAL:
            case Opcode::GETUPVAL:
            case Opcode::CLOSURE: leave = 1; break;
            case Opcode::DUP: take = 1, leave = 2; break;
            case Opcode::DUP2: take = 2, leave = 4; break;
            case Opcode::POP:
            case Opcode::DEFGLOBAL:
            case Opcode::CLOSEUP: take = 1; break;
            case Opcode::SETLOCAL:
            case Opcode::SETGLOBAL:
            case Opcode::SETUPVAL:
            case Opcode::NOT:
            case Opcode::NEG:
            case Opcode::BITNOT:
            case Opcode::FLDGET:
            case Opcode::OPTFLDGET:
            case Opcode::ITERPREP: take = 1, leave = 1; break;
            case Opcode::FLDSET:
            case Opcode::IDXGET:
            case Opcode::CALLLIST: take = 2, leave = 1; break;
            case Opcode::IDXSET: take = 3, leave = 1; break;
            case Opcode::LIST:
            case Opcode::LISTCAT: take = read_u16(code, p + 1), leave = 1; break;
            case Opcode::MAP: take = 2 * read_u16(code, p + 1), leave = 1; break;
            case Opcode::CALL: take = code[p + 1] + 1, leave = 1; break;
            case Opcode::RET:
            case Opcode::HALT:
                if (d < 2 && op == Opcode::RET) return false;
                continue;
            case Opcode::JUMP:
                if (!reach(p + 3 + read_u16(code, p + 1), d)) return false;
                continue;
            case Opcode::LOOP: {
                const uint16_t back = read_u16(code, p + 1);
                if (back > p + 3 || !reach(p + 3 - back, d)) return false;
                continue;
            }
            case Opcode::JUMPF:
            case Opcode::JUMPT:
                if (d < 2 || !reach(p + 3 + read_u16(code, p + 1), d) || !reach(next, d)) return false;
                continue;
            case Opcode::ITERNEXT: {
                if (next >= n || static_cast<Opcode>(code[next]) != Opcode::JUMPF || targeted[next]) return false;
                const size_t after = next + 3;
                if (!reach(after, d + 2) || !reach(after + read_u16(code, next + 1), d + 1)) return false;
                max_depth_ = std::max(max_depth_, d + 2);
                continue;
            }
            default:
                if (op >= Opcode::EQ && op <= Opcode::SHR) {
                    take = 2, leave = 1;
                    break;
                }
                return false;
        }
        if (d - take < 1 || !reach(next, d - take + leave)) return false;
    }
    return true;
}

// The inner entry of a function whose depths are known (a frame at another
// depth never gets here, see translate): too little room grows the stack
// once, so that no push inside needs to test it.
void JitCompiler::entry_room() {
    if (!depth_known_) return;
    e.lea(RAX, R12, 32 * max_depth_);
    e.op64(0x39, RAX, R15);  // cmp rax, r15
    const size_t roomy = e.jcc(CC_BE);
    call_out(reserve_call_out, static_cast<uint32_t>(max_depth_ - entry_depth_));
    e.bind(roomy);
}

bool JitCompiler::match_fused(size_t pos, Fused& f) {
    // The opcodes of the run from pos, with none of its later instructions
    // reached by a jump (enough for `s = s + m.f(i % 7)`).
    std::vector<size_t> at;
    size_t q = pos;
    for (int i = 0; i < 10 && q < code.size(); ++i) {
        if (i > 0 && targeted[q]) break;
        at.push_back(q);
        q += fn.instruction_length(q);
    }
    auto op_at = [&](size_t i) { return i < at.size() ? static_cast<Opcode>(code[at[i]]) : Opcode::HALT; };
    auto end_of = [&](size_t i) { return at[i] + fn.instruction_length(at[i]); };
    auto is_arith = [](Opcode o) {
        return o == Opcode::ADD || o == Opcode::SUB || o == Opcode::MUL || o == Opcode::MOD;
    };
    if (is_arith(op_at(0)) && op_at(1) == Opcode::SETLOCAL && op_at(2) == Opcode::POP) {
        f.kind = Fused::StackArithSet;
        f.op = op_at(0);
        f.c = code[at[1] + 1];
        f.end = end_of(2);
        return true;
    }
    // FLDSET k, POP: a field assigned as a statement.
    if (op_at(0) == Opcode::FLDSET && op_at(1) == Opcode::POP) {
        f.name = field_name(fn, static_cast<uint32_t>(pos));
        if (!f.name) return false;
        f.kind = Fused::FieldSetPop;
        f.end = end_of(1);
        return true;
    }
    // GETUPVAL u, GETLOCAL b or an int CONST, ADD or SUB, SETUPVAL u, POP:
    // a captured counter stepped in place.
    if (op_at(0) == Opcode::GETUPVAL && (op_at(2) == Opcode::ADD || op_at(2) == Opcode::SUB) &&
        op_at(3) == Opcode::SETUPVAL && op_at(4) == Opcode::POP && code[at[3] + 1] == code[pos + 1]) {
        if (op_at(1) == Opcode::CONST) {
            const uint16_t k = read_u16(code, at[1] + 1);
            if (k >= fn.constants.size()) return false;
            const Value& c = fn.constants[k];
            if (c.object || c.tag != ValueTag::Int) return false;
            f.k = &c;
        } else if (op_at(1) == Opcode::GETLOCAL) {
            f.b = code[at[1] + 1];
        } else {
            return false;
        }
        f.kind = Fused::UpvalArithSet;
        f.a = code[pos + 1];
        f.op = op_at(2);
        f.end = end_of(4);
        // The new count read straight back (`n = n + k; return n`).
        if (op_at(5) == Opcode::GETUPVAL && code[at[5] + 1] == f.a) {
            f.d = 1;
            f.end = end_of(5);
        }
        return true;
    }
    if (op_at(0) != Opcode::GETLOCAL) return false;
    f.a = code[pos + 1];
    // GETLOCAL m, GETLOCAL m, FLDGET a, an int CONST or GETLOCAL b, ADD or
    // SUB, FLDSET c, POP: a field of a map in a local set from a field of
    // the same map (`p.x = p.x + 1`).
    if (op_at(1) == Opcode::GETLOCAL && code[at[1] + 1] == f.a && op_at(2) == Opcode::FLDGET &&
        (op_at(4) == Opcode::ADD || op_at(4) == Opcode::SUB) && op_at(5) == Opcode::FLDSET &&
        op_at(6) == Opcode::POP) {
        if (op_at(3) == Opcode::CONST) {
            const uint16_t k = read_u16(code, at[3] + 1);
            if (k >= fn.constants.size()) return false;
            const Value& c = fn.constants[k];
            if (c.object || c.tag != ValueTag::Int || c.payload.i != static_cast<int32_t>(c.payload.i)) return false;
            f.k = &c;
        } else if (op_at(3) == Opcode::GETLOCAL) {
            f.b = code[at[3] + 1];
        } else {
            return false;
        }
        f.name = field_name(fn, static_cast<uint32_t>(at[2]));
        f.name2 = field_name(fn, static_cast<uint32_t>(at[5]));
        if (!f.name || !f.name2) return false;
        f.kind = Fused::FieldStep;
        f.op = op_at(4);
        f.end = end_of(6);
        return true;
    }
    // GETLOCAL m, FLDGET k, arguments from constants and locals, CALL: a
    // method of a map in a local, called through its stand-in for a frame
    // where it has one.
    if (op_at(1) == Opcode::FLDGET && depth_known_ && depth_[pos] >= 0) {
        size_t i = 2;
        size_t args = 0;
        bool exprs = false;
        while (i < at.size()) {
            if (i + 2 < at.size() && method_arg_expr(at[i])) {
                i += 3;
                exprs = true;
            } else if (op_at(i) == Opcode::GETLOCAL ||
                       (op_at(i) == Opcode::CONST && read_u16(code, at[i] + 1) < fn.constants.size() &&
                        !fn.constants[read_u16(code, at[i] + 1)].object)) {
                ++i;
            } else {
                break;
            }
            ++args;
        }
        if (i < at.size() && op_at(i) == Opcode::CALL && code[at[i] + 1] == args && !likely_self_call(at[i])) {
            f.name = field_name(fn, static_cast<uint32_t>(at[1]));
            if (!f.name) return false;
            f.kind = Fused::MethodCall;
            f.c = static_cast<uint8_t>(args);
            f.arg_exprs = exprs;
            f.target = at[2];
            f.end = end_of(i);
            // The result added to or subtracted from the value below it
            // (`s + c.add(1)`).
            int below = 0;
            if ((op_at(i + 1) == Opcode::ADD || op_at(i + 1) == Opcode::SUB) && depth_[pos] >= 1) {
                f.sum = at[i + 1];
                f.op = op_at(i + 1);
                f.end = end_of(i + 1);
                below = 1;
                ++i;
            }
            // The result assigned as a statement (`s = c.add(1)`).
            if (op_at(i + 1) == Opcode::SETLOCAL && op_at(i + 2) == Opcode::POP &&
                code[at[i + 1] + 1] < depth_[pos] - below) {
                f.assign = at[i + 1];
                f.b = code[at[i + 1] + 1];
                f.end = end_of(i + 2);
            }
            return true;
        }
    }
    if (op_at(1) == Opcode::FLDGET) {
        f.name = field_name(fn, static_cast<uint32_t>(at[1]));
        if (!f.name) return false;
        f.kind = Fused::LocField;
        f.end = end_of(1);
        return true;
    }
    if (op_at(1) == Opcode::CONST) {
        const uint16_t k = read_u16(code, at[1] + 1);
        if (k >= fn.constants.size()) return false;
        const Value& c = fn.constants[k];
        if (c.object || (c.tag != ValueTag::Int && c.tag != ValueTag::Real)) return false;
        f.k = &c;
    } else if (op_at(1) == Opcode::GETLOCAL) {
        f.b = code[at[1] + 1];
    } else {
        return false;
    }
    f.op = op_at(2);
    if (f.op == Opcode::IDXGET) {
        f.kind = Fused::IndexPush;
        f.end = end_of(2);
        return true;
    }
    const bool arith = is_arith(f.op);
    const bool compare = f.op >= Opcode::EQ && f.op <= Opcode::GE;
    if (f.k && f.op == Opcode::ADD && f.k->tag == ValueTag::Int && op_at(3) == Opcode::SETLOCAL &&
        op_at(4) == Opcode::GETLOCAL && op_at(5) >= Opcode::EQ && op_at(5) <= Opcode::GE &&
        op_at(6) == Opcode::JUMPF && op_at(7) == Opcode::POP) {
        f.c = code[at[3] + 1];
        f.d = code[at[4] + 1];
        if (f.c != f.d) {
            f.kind = Fused::RangeStep;
            f.op = op_at(5);
            f.target = at[6] + 3 + read_u16(code, at[6] + 1);
            f.end = end_of(7);
            return true;
        }
    }
    if (arith && op_at(3) == Opcode::SETLOCAL && op_at(4) == Opcode::POP) {
        f.kind = Fused::ArithSet;
        f.c = code[at[3] + 1];
        f.end = end_of(4);
        return true;
    }
    if (compare && op_at(3) == Opcode::JUMPF && op_at(4) == Opcode::POP) {
        f.kind = Fused::CmpJump;
        f.target = at[3] + 3 + read_u16(code, at[3] + 1);
        f.end = end_of(4);
        return true;
    }
    if (arith && at.size() >= 3) {
        f.kind = Fused::ArithPush;
        f.end = end_of(2);
        return true;
    }
    return false;
}

// A fused test found false, the stack `delta` bytes off its depth before
// the test: the false stays on the stack for the POP at the target, except
// that a target which is that POP is gone past (these paths run only
// without a step limit, so the POP's step is not counted either way).
void JitCompiler::false_to(size_t target, int32_t delta) {
    if (target + 1 < code.size() && static_cast<Opcode>(code[target]) == Opcode::POP && marked[target + 1]) {
        if (delta != 0) e.op64i(0, R14, delta);
        fast_jump(e.jmp(), target + 1);
        return;
    }
    e.store_imm64(R14, delta + kTag, static_cast<int32_t>(ValueTag::Bool));
    e.op32(0x31, RCX, RCX);
    e.store64(R14, delta + kPayload, RCX);
    e.store64(R14, delta + kObject, RCX);
    e.store64(R14, delta + kBlock, RCX);
    e.op64i(0, R14, delta + 32);
    fast_jump(e.jmp(), target);
}

// The fused run: r8 = local a, r9 = operand b (a local or the constant's
// entry), r10 = local c. Every bail comes before the first store.
void JitCompiler::emit_fused(const Fused& f) {
    limit_test();
    if (f.kind != Fused::ArithSet && f.kind != Fused::StackArithSet && f.kind != Fused::FieldSetPop &&
        f.kind != Fused::FieldStep && (f.kind != Fused::UpvalArithSet || f.d))
        room_check();
    if (f.kind == Fused::RangeStep) {
        // Slots the depth proves below the top are addressed from r12.
        auto slot = [&](uint8_t reg, uint8_t n, uint8_t& base, int32_t& disp) {
            if (below_top(n)) {
                base = R12, disp = 32 * n;
            } else {
                local_address(reg, n);
                base = reg, disp = 0;
            }
        };
        uint8_t ab, cb, db;
        int32_t ad, cd, dd;
        slot(R8, f.a, ab, ad);
        slot(R10, f.c, cb, cd);
        slot(R9, f.d, db, dd);
        // Counting a in place (c == a): its int tag already says it holds
        // no object, and tag and object words stay as they are.
        const bool in_place = f.c == f.a;
        if (!in_place) {
            e.load64(RAX, cb, cd + kBlock);
            e.op64(0x85, RAX, RAX);
            bail(CC_NE);
        }
        if (!range_tags_known_) {
            e.cmp8_imm(ab, ad + kTag, static_cast<uint8_t>(ValueTag::Int));
            bail(CC_NE);
            e.cmp8_imm(db, dd + kTag, static_cast<uint8_t>(ValueTag::Int));
            bail(CC_NE);
        }
        e.load64(RAX, ab, ad + kPayload);
        if (f.k->payload.i == static_cast<int32_t>(f.k->payload.i)) {
            e.op64i(0, RAX, static_cast<int32_t>(f.k->payload.i));
        } else {
            e.mov_imm(RCX, f.k->payload.u);
            e.op64(0x01, RAX, RCX);
        }
        bail(CC_O);
        if (!in_place) {
            e.store_imm64(cb, cd + kTag, static_cast<int32_t>(ValueTag::Int));
            e.op32(0x31, RDX, RDX);
            e.store64(cb, cd + kObject, RDX);
        }
        e.store64(cb, cd + kPayload, RAX);
        // d differs from c, so the store above left the bound as it was.
        static constexpr Cond kCc[] = {CC_E, CC_NE, CC_L, CC_LE, CC_G, CC_GE};
        e.op64_mem(0x3B, RAX, db, dd + kPayload);  // cmp rax, bound
        fast_jump(e.jcc(kCc[static_cast<int>(f.op) - static_cast<int>(Opcode::EQ)]), f.end);
        false_to(f.target, 0);
        return;
    }
    if (f.kind == Fused::FieldSetPop) {
        field_set(*f.name, true);
        fast_jump(e.jmp(), f.end);
        return;
    }
    if (f.kind == Fused::FieldStep) {
        // Ints only, nothing pushed: the local's reference keeps the map
        // alive. As FLDSET's own path, with one thread, no bindings, and the
        // key there already holding no object; every bail comes before the
        // one store.
        const JitLayout& L = g_layout;
        auto map_checks = [&] {
            test_single_threaded();
            bail(CC_E);
            local_map_rcx(f.a);
            e.load64(RAX, RCX, L.map_bindings);
            e.op64_mem(0x3B, RAX, RCX, L.map_bindings + 8);  // cmp rax, [rcx + end]
            bail(CC_NE);
        };
        // Right after one on the same map, falling in from its way on: that
        // one's tests still hold and the map is in rcx. Any other way in
        // comes through the tests, placed after the body.
        const bool chained = step_follows_ && step_map_ == f.a && !limited_;
        step_follows_ = false;
        const size_t body = e.size();
        if (!chained) map_checks();
        if (!f.k) {
            local_address(RDI, f.b);
            e.cmp8_imm(RDI, kTag, static_cast<uint8_t>(ValueTag::Int));
            bail(CC_NE);
        }
        // Where the lookup called out, the map again from its local.
        auto map_again = [&] {
            local_address(R8, f.a);
            e.load64(RCX, R8, kObject);
        };
        found_field_r9_or_bail(*f.name, true, map_again);  // keeps rdi
        ChainStep step{here_pos_, f, last_cell_, last_cell_};
        e.cmp8_imm(R9, kTag, static_cast<uint8_t>(ValueTag::Int));
        bail(CC_NE);
        e.load64(RSI, R9, kPayload);
        const bool add = f.op == Opcode::ADD;
        if (f.k) e.op64i(add ? 0 : 5, RSI, static_cast<int32_t>(f.k->payload.i));
        else e.op64_mem(add ? 0x03 : 0x2B, RSI, RDI, kPayload);  // add/sub rsi, [rdi + payload]
        bail(CC_O);
        if (f.name2 == f.name) {
            // Its int tag says the entry holds no object: only its payload changes.
            e.store64(R9, kPayload, RSI);
        } else {
            found_field_r9_or_bail(*f.name2, true, map_again);  // keeps rsi
            step.cell2 = last_cell_;
            e.load64(RAX, R9, kBlock);
            e.op64(0x85, RAX, RAX);
            bail(CC_NE);
            e.store_imm64(R9, kTag, static_cast<int32_t>(ValueTag::Int));
            e.store64(R9, kPayload, RSI);
            e.store64(R9, kObject, RAX);
        }
        if (!chained) step_chain_.clear();
        step_chain_.push_back(step);
        if (!field_rounds(f)) fast_jump(e.jmp(), f.end);
        if (chained) {
            positions[here_pos_] = static_cast<int64_t>(e.size());
            map_checks();
            e.patch(e.jmp(), body);
        }
        // The map is in rcx on the way on, and every test above holds.
        step_done_ = true;
        step_map_ = f.a;
        return;
    }
    if (f.kind == Fused::MethodCall) {
        // The lookup as for LocField. A closure of the arity called with a
        // stand-in is called there with a copy of it that holds no
        // reference (the map's keeps it alive: no code runs until the
        // stand-in is done) and copies of the arguments; anything else, or a
        // stand-in that declines, pushes the field as LocField does and goes
        // on with the arguments' and the CALL's own code.
        const JitLayout& L = g_layout;
        const uint8_t n = f.c;
        local_map_rcx(f.a);
        found_field_r9_or_bail(*f.name, false);
        std::vector<size_t> normal;
        // Another thread could drop the map's reference meanwhile.
        test_single_threaded();
        normal.push_back(e.jcc(CC_E));
        e.cmp8_imm(R9, kTag, static_cast<uint8_t>(ValueTag::Fn));
        normal.push_back(e.jcc(CC_NE));
        e.load64(R10, R9, kObject);
        e.op64(0x85, R10, R10);
        normal.push_back(e.jcc(CC_E));
        e.cmp8_imm(R10, L.is_closure, 0);
        normal.push_back(e.jcc(CC_E));
        e.load64(R11, R10, L.function);
        e.op64(0x85, R11, R11);
        normal.push_back(e.jcc(CC_E));
        // A known form implies the stand-in and its arity.
        if (n == 1 && !f.arg_exprs) counter_step_in_place(f, normal);
        e.rex(false, 0, R11);
        e.b(0x81);
        e.mem(7, R11, L.param_count);
        e.imm32(n);  // cmp dword [r11 + param_count], n
        normal.push_back(e.jcc(CC_NE));
        e.load64(RAX, R11, L.jit_leaf);
        e.op64(0x85, RAX, RAX);
        normal.push_back(e.jcc(CC_E));
        // Arguments from locals must hold no object (constants hold none,
        // and a worked out one is an int).
        size_t q = f.target;
        for (uint8_t i = 0; i < n; ++i, q = method_arg_end(q)) {
            if (static_cast<Opcode>(code[q]) != Opcode::GETLOCAL || method_arg_expr(q)) continue;
            e.rex(true, 0, R12);
            e.b(0x83);
            e.mem(7, R12, 32 * code[q + 1] + kBlock);
            e.b(0x00);  // cmp qword [r12 + block], 0
            normal.push_back(e.jcc(CC_NE));
        }
        // The callee and its arguments above the top, none with a
        // reference. A stand-in reads only the callee's object and count
        // block and the arguments' tags, payloads and blocks (their objects
        // are none), and leaves the callee's slot whole when done; declined,
        // the slots are pushed again.
        e.load64(R10, R9, kObject);
        e.store64(R14, kObject, R10);
        if (f.sum && f.assign) {
            // For the later rounds of a loop that is only this (leaf_rounds).
            e.store64(RSP, 0, RAX);
            e.store64(RSP, 8, R10);
        }
        e.op32(0x31, RCX, RCX);
        e.store64(R14, kBlock, RCX);
        q = f.target;
        for (uint8_t i = 0; i < n; ++i, q = method_arg_end(q)) {
            const int32_t slot = 32 * (i + 1);
            method_arg(q, slot, normal);
            e.store64(R14, slot + kBlock, RCX);
        }
        if (f.arg_exprs) e.load64(RAX, R11, L.jit_leaf);
        e.mov(R8, R14);
        e.op64i(0, R14, 32 * (n + 1));
        e.call_rax();
        e.op32(0x85, RAX, RAX);
        size_t declined_sum = SIZE_MAX;
        if (f.sum) {
            // Two ints become their sum or difference in the lower slot
            // (their int tags say neither holds an object); anything else
            // goes on with the ADD's or SUB's own code.
            declined_sum = e.jcc(CC_E);
            e.cmp8_imm(R14, -32 + kTag, static_cast<uint8_t>(ValueTag::Int));
            fast_jump(e.jcc(CC_NE), f.sum);
            e.cmp8_imm(R14, -64 + kTag, static_cast<uint8_t>(ValueTag::Int));
            fast_jump(e.jcc(CC_NE), f.sum);
            e.load64(RAX, R14, -64 + kPayload);
            e.op64_mem(f.op == Opcode::ADD ? 0x03 : 0x2B, RAX, R14, -32 + kPayload);
            fast_jump(e.jcc(CC_O), f.sum);
            if (f.assign) {
                // Into a local holding no object, both slots gone at once.
                e.rex(true, 0, R12);
                e.b(0x83);
                e.mem(7, R12, 32 * f.b + kBlock);
                e.b(0x00);  // cmp qword [r12 + block], 0
                const size_t holds = e.jcc(CC_NE);
                e.store_imm64(R12, 32 * f.b + kTag, static_cast<int32_t>(ValueTag::Int));
                e.store64(R12, 32 * f.b + kPayload, RAX);
                e.op32(0x31, RCX, RCX);
                e.store64(R12, 32 * f.b + kObject, RCX);
                e.op64i(5, R14, 64);
                if (!leaf_rounds(f)) fast_jump(e.jmp(), f.end);
                e.bind(holds);
            }
            e.store64(R14, -64 + kPayload, RAX);
            e.op64i(5, R14, 32);
            fast_jump(e.jmp(), f.assign ? f.assign : f.end);
        }
        if (f.assign && !f.sum) {
            // The result moves into a local that holds no object (else the
            // SETLOCAL's own code releases what it held).
            const size_t declined = e.jcc(CC_E);
            e.rex(true, 0, R12);
            e.b(0x83);
            e.mem(7, R12, 32 * f.b + kBlock);
            e.b(0x00);  // cmp qword [r12 + block], 0
            fast_jump(e.jcc(CC_NE), f.assign);
            for (int32_t w = 0; w < 32; w += 8) {
                e.load64(RAX, R14, -32 + w);
                e.store64(R12, 32 * f.b + w, RAX);
            }
            e.op64i(5, R14, 32);
            fast_jump(e.jmp(), f.end);
            e.bind(declined);
        } else if (!f.sum) {
            fast_jump(e.jcc(CC_NE), f.end);
        }
        if (f.sum) e.bind(declined_sum);
        // Declined, having changed nothing: the field again.
        e.op64i(5, R14, 32 * (n + 1));
        local_address(R8, f.a);
        e.load64(RCX, R8, kObject);
        find_field_r9(*f.name);
        e.op64(0x85, R9, R9);
        bail(CC_E);
        for (size_t at : normal) e.bind(at);
        copy_found_r9(0);
        e.op64i(0, R14, 32);
        fast_jump(e.jmp(), f.target);
        return;
    }
    if (f.kind == Fused::LocField) {
        // The field of a map in a local, read where the map lies: the
        // local's reference keeps it alive, so its count is not touched.
        local_address(R8, f.a);
        bail_unless_object_at_r8(ValueTag::Map, RCX);
        find_field_r9(*f.name);
        copy_found_r9(0);
        e.op64i(0, R14, 32);
        fast_jump(e.jmp(), f.end);
        return;
    }
    if (f.kind == Fused::UpvalArithSet) {
        // Ints only: the upvalue's int tag says it holds no object, so
        // only its payload changes. Every bail comes before that store.
        upvalue_address(f.a);
        if (!f.k) {
            local_address(R9, f.b);
            e.cmp8_imm(R9, kTag, static_cast<uint8_t>(ValueTag::Int));
            bail(CC_NE);
        }
        e.cmp8_imm(R8, kTag, static_cast<uint8_t>(ValueTag::Int));
        bail(CC_NE);
        e.load64(RAX, R8, kPayload);
        const bool add = f.op == Opcode::ADD;
        if (f.k && f.k->payload.i == static_cast<int32_t>(f.k->payload.i)) {
            e.op64i(add ? 0 : 5, RAX, static_cast<int32_t>(f.k->payload.i));
        } else {
            if (f.k) e.mov_imm(RCX, f.k->payload.u);
            else e.load64(RCX, R9, kPayload);
            e.op64(add ? 0x01 : 0x29, RAX, RCX);
        }
        bail(CC_O);
        e.store64(R8, kPayload, RAX);
        if (f.d) {
            e.store_imm64(R14, kTag, static_cast<int32_t>(ValueTag::Int));
            e.store64(R14, kPayload, RAX);
            e.op32(0x31, RCX, RCX);
            e.store64(R14, kObject, RCX);
            e.store64(R14, kBlock, RCX);
            e.op64i(0, R14, 32);
        }
        fast_jump(e.jmp(), f.end);
        return;
    }
    if (f.kind != Fused::StackArithSet) local_address(R8, f.a);
    if (f.kind == Fused::StackArithSet) {
        // The two operands on the stack; c must lie below both.
        e.lea(R8, R14, -64);
        e.lea(R9, R14, -32);
        e.lea(R10, R12, 32 * f.c);
        if (!below_top(f.c, 2)) {
            e.op64(0x39, R10, R8);
            bail(CC_AE);
        }
    } else {
        operand_b(f);
    }
    if (f.kind == Fused::IndexPush) {
        // A list element by an int index inside it, read in place: the
        // list's own count is not touched.
        const JitLayout& L = g_layout;
        bail_unless_object_at_r8(ValueTag::List, R10);
        e.load8zx(RAX, R9, kTag);
        e.op64i(7, RAX, static_cast<int32_t>(ValueTag::Int));
        bail(CC_NE);
        e.load64(R11, R9, kPayload);
        e.load64(RSI, R10, L.list_items);
        e.load64(RDX, R10, L.list_items + 8);
        e.op64(0x29, RDX, RSI);
        e.shr(RDX, 5);
        e.op64(0x39, R11, RDX);  // unsigned: negative indexes go the slow way
        bail(CC_AE);
        e.shl(R11, 5);
        e.lea(R8, RSI, 0);
        e.op64(0x01, R8, R11);
        push_copy_r8();
        fast_jump(e.jmp(), f.end);
        return;
    }
    if (f.kind == Fused::ArithSet || f.kind == Fused::StackArithSet) {
        if (f.kind == Fused::ArithSet) local_address(R10, f.c);
        e.load64(RAX, R10, kBlock);
        e.op64(0x85, RAX, RAX);
        bail(CC_NE);
    }
    e.load8zx(RAX, R8, kTag);
    e.load8zx(RCX, R9, kTag);
    e.op64i(7, RAX, static_cast<int32_t>(ValueTag::Int));
    size_t real1 = e.jcc(CC_NE);
    e.op64i(7, RCX, static_cast<int32_t>(ValueTag::Int));
    size_t real2 = e.jcc(CC_NE);
    e.load64(RAX, R8, kPayload);
    e.load64(RCX, R9, kPayload);
    if (f.kind == Fused::CmpJump) {
        // Ints branch on the compare's own flags.
        static constexpr Cond kCc[] = {CC_E, CC_NE, CC_L, CC_LE, CC_G, CC_GE};
        e.op64(0x39, RAX, RCX);
        fast_jump(e.jcc(kCc[static_cast<int>(f.op) - static_cast<int>(Opcode::EQ)]), f.end);
        size_t no_int = e.jmp();
        e.bind(real1);
        e.bind(real2);
        number_to_xmm(0, R8, 0);
        number_to_xmm(1, R9, 0);
        compare_xmm_into_esi(f.op);
        e.op32(0x85, RSI, RSI);
        fast_jump(e.jcc(CC_NE), f.end);
        e.bind(no_int);
        false_to(f.target, 0);
        return;
    }
    if (f.op == Opcode::MOD) {
        // The interpreter's integer remainder (sign of the dividend); a
        // zero or -1 divisor is its own case.
        const bool magic = f.k && f.k->tag == ValueTag::Int && f.k->payload.i >= 2;
        if (magic) {
            e.mov(RSI, RAX);
            emit_mod_by_constant(e, RSI, f.k->payload.u);
        } else {
            e.op64(0x85, RCX, RCX);
            bail(CC_E);
            e.op64i(7, RCX, -1);
            bail(CC_E);
            e.raw({0x48, 0x99});        // cqo
            e.raw({0x48, 0xF7, 0xF9});  // idiv rcx
            e.mov(RAX, RDX);
        }
    } else {
        if (f.op == Opcode::ADD) e.op64(0x01, RAX, RCX);
        else if (f.op == Opcode::SUB) e.op64(0x29, RAX, RCX);
        else e.imul64(RAX, RCX);
        bail(CC_O);
    }
    e.mov_imm(RDX, static_cast<uint64_t>(ValueTag::Int));
    size_t store = e.jmp();
    e.bind(real1);
    e.bind(real2);
    if (f.op == Opcode::MOD) bails.push_back(e.jmp());  // a real remainder is the interpreter's
    number_to_xmm(0, R8, 0);
    number_to_xmm(1, R9, 0);
    e.sd_op(f.op == Opcode::ADD ? 0x58 : f.op == Opcode::SUB ? 0x5C : 0x59, 0, 1);
    e.movq_from_xmm(RAX, 0);
    e.mov_imm(RDX, static_cast<uint64_t>(ValueTag::Real));
    e.bind(store);
    // rdx = the tag, rax = the payload.
    const uint8_t dest = f.kind == Fused::ArithPush ? R14 : R10;
    e.store64(dest, kTag, RDX);
    e.store64(dest, kPayload, RAX);
    e.op32(0x31, RDX, RDX);
    e.store64(dest, kObject, RDX);
    e.store64(dest, kBlock, RDX);
    if (f.kind == Fused::ArithPush) e.op64i(0, R14, 32);
    if (f.kind == Fused::StackArithSet) e.op64i(5, R14, 64);
    fast_jump(e.jmp(), f.end);
}

// Registers of a run's temporaries: ints and compare results in these
// general registers, reals in xmm0 to xmm3 (the same index); rax, rcx, xmm4
// and xmm5 are the run's scratch, r9, rdx and r8 hold its globals' addresses
// (a remainder's multiply takes rdx and r9).
constexpr uint8_t kExprGpr[] = {RSI, RDI, R10, R11};
constexpr unsigned kExprRegs = 4;
// Shadow-space words holding the addresses of the run's globals (the run
// makes no call, so the space is free).
constexpr size_t kExprGlobals = 4;
constexpr uint8_t kSpilled = 0xFF;

bool is_expr_op(Opcode op) {
    return op == Opcode::ADD || op == Opcode::SUB || op == Opcode::MUL || op == Opcode::DIV ||
           op == Opcode::MOD || (op >= Opcode::EQ && op <= Opcode::GE);
}

bool JitCompiler::plan_expr(size_t pos, Expr& x, bool merge, bool mixed) {
    Expr cur;
    std::vector<Term> st;
    unsigned free_regs = (1u << kExprRegs) - 1;
    // Registers holding an assigned value, which later reads of the
    // variable see: never reused before the run's end.
    unsigned pinned = 0;
    std::vector<uint16_t> globals;
    bool found = false;
    auto global_room = [&](uint16_t k) {
        if (std::find(globals.begin(), globals.end(), k) != globals.end()) return true;
        if (globals.size() >= kExprGlobals) return false;
        globals.push_back(k);
        return true;
    };
    auto input = [&](ExprInput::Kind kind, uint16_t index) -> int {
        for (size_t i = 0; i < cur.inputs.size(); ++i)
            if (cur.inputs[i].kind == kind && cur.inputs[i].index == index) return static_cast<int>(i);
        if (cur.inputs.size() >= 8) return -1;
        if (kind == ExprInput::Global && !global_room(index)) return -1;
        cur.inputs.push_back({kind, index});
        return static_cast<int>(cur.inputs.size() - 1);
    };
    // The value a variable has after the run's own assignments, if any.
    auto assigned = [&](bool global, uint16_t index) -> const Term* {
        for (size_t i = cur.assigns.size(); i-- > 0;)
            if (cur.assigns[i].global == global && cur.assigns[i].index == index) return &cur.assigns[i].value;
        return nullptr;
    };
    auto own = [&](const Term& t) { return t.kind == Term::Temp && !(pinned & (1u << t.index)); };
    // An operand: the run's own top, else a value from below the run.
    auto take = [&](Term& t) {
        if (!st.empty()) {
            t = st.back();
            st.pop_back();
            return true;
        }
        if (cur.consumed >= 2 || !cur.assigns.empty() || cur.has_exit) return false;
        const int in = input(ExprInput::Stack, static_cast<uint16_t>(cur.consumed + 1));
        if (in < 0) return false;
        ++cur.consumed;
        t = Term{Term::Input, static_cast<uint8_t>(in)};
        return true;
    };
    // A local declared inside the run lives in a slot the run itself
    // pushes (`let t = a * b` then `t`): reading it would fail the run's
    // check every time, so the run stops there.
    auto declared_inside = [&](uint8_t slot, size_t q) {
        for (const LocalRange& r : fn.local_ranges)
            if (r.slot == slot && r.start > pos && r.start <= q) return true;
        return false;
    };
    // A later statement joins only when it reads a variable an earlier one
    // read or assigned: statements on unrelated variables (a real and an
    // int counter) would keep failing the one-kind check together.
    size_t statement_inputs = 0, statement_steps = 0, statement_depth = 0;
    bool linked = true;
    auto checkpoint = [&](size_t end, int n) {
        cur.end = end;
        cur.rest = st;
        cur.instructions = n;
        x = cur;
        found = true;
    };
    // The slot the run's first push lands in, where the depths are known.
    const int run_depth = merge && depth_known_ ? depth_[pos] : -1;
    size_t q = pos;
    for (int n = 0; n < 64 && q < code.size(); ++n) {
        const auto op = static_cast<Opcode>(code[q]);
        const size_t next = q + fn.instruction_length(q);
        // A JUMPF that other paths reach too (the second test of an `and`)
        // is still this run's to take on its own path, since the run knows
        // its test; the other paths run the JUMPF itself.
        if (q != pos && targeted[q] && !(op == Opcode::JUMPF && !st.empty() && st.back().boolean)) break;
        if (op == Opcode::POP && !st.empty()) {
            // A value of the run's own that is dropped is never written.
            // Dropping what lay below the statement, before it computed
            // anything, still ends the run well (a loop variable's copy).
            const bool before = st.size() <= statement_depth && cur.steps.size() == statement_steps;
            if (own(st.back())) free_regs |= 1u << st.back().index;
            st.pop_back();
            q = next;
            if ((cur.assigns.empty() && !cur.has_exit) || linked || before) checkpoint(q, n + 1);
            continue;
        }
        if (!cur.assigns.empty() && !merge) break;  // one statement per run
        // A local the run itself pushed (`let t = ...`, then `zr = t`) is
        // the run's own value at that height: reading it takes that term,
        // so the statements after it stay in the run. Its register is
        // pinned, as two terms now name it.
        if (op == Opcode::GETLOCAL && run_depth >= 0 && cur.consumed == 0 && code[q + 1] >= run_depth &&
            code[q + 1] - run_depth < static_cast<int>(st.size())) {
            Term t = st[static_cast<size_t>(code[q + 1] - run_depth)];
            if (t.kind == Term::Temp) pinned |= 1u << t.index;
            st.push_back(t);
            linked = true;
            cur.peak = std::max(cur.peak, static_cast<int>(st.size()));
            q = next;
            continue;
        }
        if (op == Opcode::SETLOCAL && run_depth >= 0 && code[q + 1] >= run_depth) break;
        if ((op == Opcode::GETLOCAL || op == Opcode::SETLOCAL) && declared_inside(code[q + 1], q)) break;
        bool may_end = false;
        if (op == Opcode::GETLOCAL || op == Opcode::GETGLOBAL) {
            const bool global = op == Opcode::GETGLOBAL;
            const uint16_t index = global ? read_u16(code, q + 1) : code[q + 1];
            if (const Term* v = assigned(global, index)) {
                st.push_back(*v);
                linked = true;
            } else {
                const int in = input(global ? ExprInput::Global : ExprInput::Local, index);
                if (in < 0) break;
                if (static_cast<size_t>(in) < statement_inputs) linked = true;
                st.push_back(Term{Term::Input, static_cast<uint8_t>(in)});
            }
        } else if (op == Opcode::CONST) {
            const uint16_t k = read_u16(code, q + 1);
            if (k >= fn.constants.size()) break;
            const Value& c = fn.constants[k];
            if (c.object || (c.tag != ValueTag::Int && c.tag != ValueTag::Real)) break;
            st.push_back(Term{Term::Const, 0, false, &c});
        } else if (is_expr_op(op)) {
            Term a, b;
            if (!take(b) || !take(a) || a.boolean || b.boolean) break;
            if (a.kind == Term::Const && b.kind == Term::Const) break;
            if (op == Opcode::MOD &&
                !(b.kind == Term::Const && b.k->tag == ValueTag::Int && b.k->payload.i >= 2))
                break;
            uint8_t dest;
            if (own(a)) {
                dest = a.index;
                if (own(b)) free_regs |= 1u << b.index;
            } else if (own(b)) {
                dest = b.index;
            } else {
                if (!free_regs) break;
                dest = static_cast<uint8_t>(__builtin_ctz(free_regs));
                free_regs &= ~(1u << dest);
            }
            cur.steps.push_back({op, a, b, dest});
            st.push_back(Term{Term::Temp, dest, op >= Opcode::EQ && op <= Opcode::GE, nullptr,
                              static_cast<int16_t>(cur.steps.size() - 1)});
            may_end = true;
        } else if ((op == Opcode::SETLOCAL || op == Opcode::SETGLOBAL || op == Opcode::JUMPF) &&
                   next < code.size() && static_cast<Opcode>(code[next]) == Opcode::POP &&
                   !targeted[next] && !st.empty()) {
            const Term t = st.back();
            const size_t after = next + fn.instruction_length(next);
            if ((!cur.assigns.empty() || cur.has_exit) && !linked && !mixed) break;
            if (op == Opcode::JUMPF) {  // a test ends the run
                const size_t target = q + 3 + read_u16(code, q + 1);
                if (!t.boolean || target > code.size() || !marked[target]) break;
                st.pop_back();
                // A loop's test that nothing precedes on the stack lets the
                // body's statements follow in the same run.
                if (merge && (!cur.has_exit || mixed) && st.empty() && cur.assigns.empty() && cur.consumed == 0) {
                    if (own(t)) free_regs |= 1u << t.index;
                    cur.has_exit = true;
                    cur.exits.push_back({t, target, cur.steps.size()});
                    statement_inputs = cur.inputs.size();
                    statement_steps = cur.steps.size();
                    statement_depth = 0;
                    linked = mixed;
                    q = after;
                    ++n;
                    continue;
                }
                checkpoint(after, n + 2);
                x.sink = Expr::JumpF;
                x.sunk = t;
                x.target = target;
                break;
            }
            const bool global = op == Opcode::SETGLOBAL;
            const uint16_t index = global ? read_u16(code, q + 1) : code[q + 1];
            if (global && !global_room(index)) break;
            st.pop_back();
            if (t.kind == Term::Temp) pinned |= 1u << t.index;
            cur.assigns.push_back({global, index, t});
            statement_inputs = cur.inputs.size();
            statement_steps = cur.steps.size();
            statement_depth = st.size();
            linked = mixed;
            q = after;
            checkpoint(q, n + 2);
            ++n;
            continue;
        } else {
            break;
        }
        cur.peak = std::max(cur.peak, static_cast<int>(st.size()) - cur.consumed);
        q = next;
        if (may_end && cur.assigns.empty() && (!cur.has_exit || linked)) checkpoint(q, n + 1);
    }
    // A first value that only stays on the stack (a loop variable's copy)
    // would make its kind decide the variant for nothing: the run starts
    // after it instead.
    if (!found || (x.consumed == 0 && !x.rest.empty() && x.rest[0].kind != Term::Temp)) return false;
    x.used.assign(x.inputs.size(), 0);
    auto use = [&](const Term& t) {
        if (t.kind == Term::Input) x.used[t.index] = 1;
    };
    for (const ExprStep& s : x.steps) {
        use(s.a);
        use(s.b);
    }
    for (const Term& t : x.rest) use(t);
    for (const ExprAssign& a : x.assigns) use(a.value);
    if (x.sink == Expr::JumpF) use(x.sunk);
    for (size_t i = 0; i < x.used.size() && x.first_used < 0; ++i)
        if (x.used[i]) x.first_used = static_cast<int>(i);
    return x.first_used >= 0 && x.instructions >= 3;
}

// The run's globals: those it reads, then those it only assigns.
std::vector<uint16_t> JitCompiler::expr_globals(const Expr& x) const {
    std::vector<uint16_t> globals;
    for (const ExprInput& in : x.inputs)
        if (in.kind == ExprInput::Global) globals.push_back(in.index);
    for (const ExprAssign& a : x.assigns)
        if (a.global && std::find(globals.begin(), globals.end(), a.index) == globals.end())
            globals.push_back(a.index);
    return globals;
}

// The shadow-space word holding global k's address.
int JitCompiler::expr_global_slot(const Expr& x, uint16_t k) const {
    const std::vector<uint16_t> globals = expr_globals(x);
    return static_cast<int>(std::find(globals.begin(), globals.end(), k) - globals.begin());
}

void JitCompiler::expr_input_address(const Expr& x, uint8_t input, uint8_t& base, int32_t& disp) {
    const ExprInput& in = x.inputs[input];
    if (in.kind == ExprInput::Local) {
        base = R12;
        disp = 32 * in.index;
    } else if (in.kind == ExprInput::Stack) {
        base = R14;
        disp = -32 * in.index;
    } else {
        base = expr_global_base(expr_global_slot(x, in.index));
        disp = 0;
    }
}

// The register holding the run's global `slot`, reloading a spilled one into r8.
uint8_t JitCompiler::expr_global_base(int slot) {
    const uint8_t reg = expr_global_regs_[static_cast<size_t>(slot)];
    if (reg != kSpilled) return reg;
    e.load64(R8, RSP, 8 * slot);
    return R8;
}

// reg = the payload word of t as the variant sees it: an int constant meets
// reals as a double (Value::to_real's rounding, as cvtsi2sd does).
void JitCompiler::expr_load_word(const Expr& x, const Term& t, bool real, uint8_t reg) {
    if (t.kind == Term::Const) {
        uint64_t v = t.k->payload.u;
        if (real && t.k->tag == ValueTag::Int) v = std::bit_cast<uint64_t>(static_cast<double>(t.k->payload.i));
        e.mov_imm(reg, v);
    } else if (t.kind == Term::Input) {
        uint8_t base;
        int32_t disp;
        expr_input_address(x, t.index, base, disp);
        e.load64(reg, base, disp + kPayload);
    } else if (real && !t.boolean) {
        e.movq_from_xmm(reg, t.index);
    } else {
        e.mov(reg, kExprGpr[t.index]);
    }
}

// Writes t as a whole Value (no object) at [base + disp], or into the
// assigned global when `global_slot` is not negative.
ValueTag JitCompiler::expr_tag(const Term& t, bool real) const {
    if (t.kind == Term::Const) return t.k->tag;
    if (t.kind == Term::Temp && t.boolean) return ValueTag::Bool;
    return real ? ValueTag::Real : ValueTag::Int;
}

bool JitCompiler::expr_variant_bails(const Expr& x, bool real) const {
    for (const ExprStep& s : x.steps) {
        const bool real_const = (s.a.kind == Term::Const && s.a.k->tag == ValueTag::Real) ||
                                (s.b.kind == Term::Const && s.b.k->tag == ValueTag::Real);
        if (real ? s.op == Opcode::MOD : s.op == Opcode::DIV || real_const) return true;
    }
    return false;
}

bool JitCompiler::expr_checked(const Expr& x, bool global, uint16_t index) const {
    const auto kind = global ? ExprInput::Global : ExprInput::Local;
    for (size_t i = 0; i < x.inputs.size(); ++i)
        if (x.inputs[i].kind == kind && x.inputs[i].index == index && x.used[i]) return true;
    return false;
}

void JitCompiler::expr_store(const Expr& x, const Term& t, bool real, int global_slot, uint8_t base,
                             int32_t disp, bool whole, bool tag_kept) {
    const ValueTag tag = expr_tag(t, real);
    // A temporary is stored from its own register.
    uint8_t from = RAX;
    const bool xmm = t.kind == Term::Temp && real && !t.boolean;
    if (t.kind == Term::Const) {
        e.mov_imm(RAX, t.k->payload.u);
    } else if (t.kind == Term::Temp) {
        from = xmm ? t.index : kExprGpr[t.index];
    } else {
        expr_load_word(x, t, real, RAX);
    }
    if (global_slot >= 0) {
        base = expr_global_base(global_slot);
        disp = 0;
    }
    if (!tag_kept) e.store_imm64(base, disp + kTag, static_cast<int32_t>(tag));
    if (xmm) e.sd_mem(0x11, from, base, disp + kPayload);  // movsd [payload], xmm
    else e.store64(base, disp + kPayload, from);
    if (!whole) return;
    e.op32(0x31, RCX, RCX);
    e.store64(base, disp + kObject, RCX);
    e.store64(base, disp + kBlock, RCX);
}

void JitCompiler::emit_expr(const Expr& x) {
    limit_test();
    if (x.peak > 0 && here_ < 0) {  // room for what the instructions would push
        e.lea(RAX, R14, 32 * x.peak);
        e.op64(0x39, RAX, R15);  // cmp rax, r15
        bail(CC_A);
    }
    // Locals read or assigned lie below every value the run takes from the
    // stack (the interpreter's reads of slots above are its own business).
    int top_local = -1;
    for (const ExprAssign& a : x.assigns)
        if (!a.global) top_local = std::max(top_local, static_cast<int>(a.index));
    for (const ExprInput& in : x.inputs)
        if (in.kind == ExprInput::Local) top_local = std::max(top_local, static_cast<int>(in.index));
    if (top_local >= 0 && !below_top(top_local, x.consumed)) {
        e.lea(RAX, R12, 32 * top_local);
        e.lea(RCX, R14, -32 * x.consumed);
        e.op64(0x39, RAX, RCX);  // cmp rax, rcx
        bail(CC_AE);
    }
    // An assigned variable must hold no object (nothing to release).
    auto plain_target = [&](uint8_t base, int32_t disp) {
        e.load64(RAX, base, disp + kObject);
        e.load64(RCX, base, disp + kBlock);
        e.op64(0x09, RAX, RCX);  // or rax, rcx
        bail(CC_NE);
    };
    // (A variable the run reads is checked to hold a number, so no object.)
    for (const ExprAssign& a : x.assigns)
        if (!a.global && !expr_checked(x, false, a.index)) plain_target(R12, 32 * a.index);
    // Globals from this function's cache, which must belong to the running
    // Vm and hold them (as cached_global, with the owner checked once).
    const std::vector<uint16_t> globals = expr_globals(x);
    // The globals' addresses stay in registers the run's code leaves alone:
    // r9, rdx and r8 (r8 only when no address is spilled, since spilled
    // ones are reloaded into it); a remainder's multiply needs rdx and r9,
    // leaving r8 for a lone global.
    const bool mod = std::any_of(x.steps.begin(), x.steps.end(), [](const ExprStep& s) { return s.op == Opcode::MOD; });
    expr_global_regs_.assign(globals.size(), kSpilled);
    if (mod) {
        if (globals.size() == 1) expr_global_regs_[0] = R8;
    } else {
        const uint8_t regs[] = {R9, RDX, R8};
        const size_t kept = globals.size() <= 3 ? globals.size() : 2;
        for (size_t i = 0; i < kept; ++i) expr_global_regs_[i] = regs[i];
    }
    if (!globals.empty()) {
        global_cache();
        // One bound test for the highest entry, then each entry's own.
        const uint16_t top = *std::max_element(globals.begin(), globals.end());
        e.op64i(7, RDX, 8 * static_cast<int32_t>(top));
        bail(CC_BE);
        for (size_t i = 0; i < globals.size(); ++i) {
            const uint8_t reg = expr_global_regs_[i] == kSpilled ? static_cast<uint8_t>(R8) : expr_global_regs_[i];
            e.load64(reg, RCX, 8 * static_cast<int32_t>(globals[i]));
            e.op64(0x85, reg, reg);
            bail(CC_E);
            if (expr_global_regs_[i] == kSpilled) e.store64(RSP, 8 * static_cast<int32_t>(i), R8);
        }
        for (size_t i = 0; i < globals.size(); ++i) {
            for (const ExprAssign& a : x.assigns) {
                if (!a.global || a.index != globals[i]) continue;
                if (expr_checked(x, true, a.index)) break;
                plain_target(expr_global_base(static_cast<int>(i)), 0);
                break;
            }
        }
    }
    loop_reentry_ = -1;
    if (!globals.empty() && x.has_exit && x.end + 3 <= code.size() &&
        static_cast<Opcode>(code[x.end]) == Opcode::LOOP && read_u16(code, x.end + 1) <= x.end + 3 &&
        x.end + 3 - read_u16(code, x.end + 1) == here_pos_)
        loop_reentry_ = static_cast<int64_t>(e.size());
    // The first input's kind picks the variant.
    uint8_t base;
    int32_t disp;
    expr_input_address(x, static_cast<uint8_t>(x.first_used), base, disp);
    // A variant that would give up at once is not tested for.
    const bool no_ints = expr_variant_bails(x, false), no_reals = expr_variant_bails(x, true);
    // A mix of kinds is tried first; inputs of other kinds meet the
    // one-kind variants.
    ExprKinds mix;
    if (expr_mixed_kinds(x, mix)) {
        const auto first = static_cast<size_t>(x.first_used);
        e.cmp8_imm(base, disp + kTag, static_cast<uint8_t>(mix.input_real[first] ? ValueTag::Real : ValueTag::Int));
        std::vector<size_t> other{e.jcc(CC_NE)};
        emit_expr_variant(x, mix, &other);
        for (size_t at : other) e.bind(at);
        expr_input_address(x, static_cast<uint8_t>(x.first_used), base, disp);
    }
    if (no_ints || no_reals) {
        e.cmp8_imm(base, disp + kTag, static_cast<uint8_t>(no_ints ? ValueTag::Real : ValueTag::Int));
        bail(CC_NE);
        if (!(no_ints && no_reals)) emit_expr_variant(x, pure_kinds(x, no_ints));
        return;
    }
    // Ints fall straight through; every variant ends in a jump.
    e.cmp8_imm(base, disp + kTag, static_cast<uint8_t>(ValueTag::Int));
    const size_t not_int = e.jcc(CC_NE);
    emit_expr_variant(x, pure_kinds(x, false));
    e.bind(not_int);
    expr_input_address(x, static_cast<uint8_t>(x.first_used), base, disp);
    e.cmp8_imm(base, disp + kTag, static_cast<uint8_t>(ValueTag::Real));
    bail(CC_NE);
    emit_expr_variant(x, pure_kinds(x, true));
}

bool JitCompiler::expr_mixed_kinds(const Expr& x, ExprKinds& k) const {
    // Union-find over the inputs, then the steps.
    const size_t n_in = x.inputs.size(), n = n_in + x.steps.size();
    std::vector<size_t> up(n);
    for (size_t i = 0; i < n; ++i) up[i] = i;
    std::vector<uint8_t> has_real(n, 0), has_int(n, 0);
    auto find = [&](size_t i) {
        while (up[i] != i) i = up[i] = up[up[i]];
        return i;
    };
    auto node = [&](const Term& t) -> int {
        if (t.kind == Term::Input) return t.index;
        if (t.kind == Term::Temp) return static_cast<int>(n_in) + t.step;
        return -1;
    };
    auto mark = [&](int i, const Term& c) {
        if (i < 0 || c.kind != Term::Const) return;
        (c.k->tag == ValueTag::Real ? has_real : has_int)[find(static_cast<size_t>(i))] = 1;
    };
    auto tie = [&](int i, const Term& t) {
        if (i < 0) return;
        if (t.kind == Term::Const) return mark(i, t);
        if (t.kind == Term::Temp && t.boolean) return;
        const size_t a = find(static_cast<size_t>(i)), b = find(static_cast<size_t>(node(t)));
        if (a == b) return;
        up[a] = b;
        has_real[b] |= has_real[a];
        has_int[b] |= has_int[a];
    };
    for (size_t si = 0; si < x.steps.size(); ++si) {
        const ExprStep& s = x.steps[si];
        if (s.op >= Opcode::EQ && s.op <= Opcode::GE) {
            tie(node(s.a), s.b);
            tie(node(s.b), s.a);
        } else {
            tie(static_cast<int>(n_in + si), s.a);
            tie(static_cast<int>(n_in + si), s.b);
        }
    }
    for (const ExprAssign& a : x.assigns)
        for (size_t i = 0; i < n_in; ++i)
            if (x.inputs[i].index == a.index &&
                (a.global ? x.inputs[i].kind == ExprInput::Global : x.inputs[i].kind == ExprInput::Local))
                tie(static_cast<int>(i), a.value);
    k.input_real.assign(n_in, 0);
    k.step_real.assign(x.steps.size(), 0);
    bool ints = false, reals = false;
    for (size_t i = 0; i < n_in; ++i) {
        const size_t c = find(i);
        if (!x.used[i]) continue;
        if (!has_real[c] && !has_int[c]) return false;  // nothing names its kind
        k.input_real[i] = has_real[c];
        (has_real[c] ? reals : ints) = true;
    }
    for (size_t si = 0; si < x.steps.size(); ++si) {
        const ExprStep& s = x.steps[si];
        const bool compare = s.op >= Opcode::EQ && s.op <= Opcode::GE;
        // A compare's kind is its operands'.
        const int at = compare ? (node(s.a) >= 0 ? node(s.a) : node(s.b)) : static_cast<int>(n_in + si);
        k.step_real[si] = has_real[find(static_cast<size_t>(at))];
        if (k.step_real[si] ? s.op == Opcode::MOD : s.op == Opcode::DIV) return false;
    }
    return ints && reals;
}

void JitCompiler::emit_expr_variant(const Expr& x, const ExprKinds& k, std::vector<size_t>* mismatch) {
    // Ints leave divisions to the interpreter (an inexact quotient is a
    // decimal) and reals leave remainders; an int variant meeting a real
    // constant would mix kinds (a mix never has either).
    const bool pure = !mismatch;
    if (pure && expr_variant_bails(x, k.any_real())) {
        bails.push_back(e.jmp());
        return;
    }
    auto tag_of = [&](uint8_t i) { return k.input_real[i] ? ValueTag::Real : ValueTag::Int; };
    for (uint8_t i = 0; i < x.inputs.size(); ++i) {
        if (!x.used[i] || i == x.first_used) continue;
        uint8_t base;
        int32_t disp;
        expr_input_address(x, i, base, disp);
        e.cmp8_imm(base, disp + kTag, static_cast<uint8_t>(tag_of(i)));
        if (mismatch) mismatch->push_back(e.jcc(CC_NE));
        else bail(CC_NE);
    }
    auto not_eq_ne = [&](size_t si) {
        return !k.step_real[si] || (x.steps[si].op != Opcode::EQ && x.steps[si].op != Opcode::NE);
    };
    const size_t last_exit_steps = x.exits.empty() ? 0 : x.exits.back().steps;
    // A test that is the run's last step and all it leaves branches on the
    // compare's flags; `no_cc` is the condition under which it fails.
    const bool direct_test = x.sink == Expr::JumpF && x.rest.empty() && x.assigns.empty() &&
                             x.steps.size() > last_exit_steps && x.steps.back().dest == x.sunk.index &&
                             not_eq_ne(x.steps.size() - 1);
    Cond no_cc = CC_E;
    // A loop's tests in the run: each on the flags of its compare when that
    // is the step just before it, else on its register. `exits` holds each
    // failing jump beside the test's index.
    std::vector<std::pair<size_t, size_t>> exits;
    auto exit_on_flags = [&](const Expr::Exit& ex) {
        return ex.steps > 0 && ex.test.kind == Term::Temp && x.steps[ex.steps - 1].dest == ex.test.index &&
               not_eq_ne(ex.steps - 1);
    };
    auto exits_on_register = [&](size_t si) {
        for (size_t j = 0; j < x.exits.size(); ++j) {
            if (x.exits[j].steps != si || exit_on_flags(x.exits[j])) continue;
            const uint8_t test = kExprGpr[x.exits[j].test.index];
            e.op32(0x85, test, test);
            exits.emplace_back(e.jcc(CC_E), j);
        }
    };
    // The test whose compare is step si, if it branches on its flags.
    auto flags_exit = [&](size_t si) -> int {
        for (size_t j = 0; j < x.exits.size(); ++j)
            if (x.exits[j].steps == si + 1 && exit_on_flags(x.exits[j])) return static_cast<int>(j);
        return -1;
    };
    // A range loop's counter and bound are checked to be ints once, for
    // the rounds the run's end takes (the head's step may have left them
    // to its own instructions: a counter below the smallest int).
    Fused range;
    const bool in_round = round_in_run(x, k, range);
    if (in_round && range.kind == Fused::RangeStep) {
        e.cmp8_imm(R12, 32 * range.a + kTag, static_cast<uint8_t>(ValueTag::Int));
        bail(CC_NE);
        e.cmp8_imm(R12, 32 * range.d + kTag, static_cast<uint8_t>(ValueTag::Int));
        bail(CC_NE);
    }
    const bool carried_round = k.any_real() && loop_body_run(here_pos_, x.end);
    // Each local the run reads and assigns a real to gets an xmm register
    // its steps never use, checked once against the slot here; its reads
    // are then that register and its new value is copied there at the end,
    // so the value goes round the loop without a trip through memory.
    std::vector<int> home(x.inputs.size(), -1);
    if (carried_round) {
        unsigned busy = 0, taken = 0;
        // (An int step's register is a general one.)
        for (size_t si = 0; si < x.steps.size(); ++si)
            if (!(x.steps[si].op >= Opcode::EQ && x.steps[si].op <= Opcode::GE) && k.step_real[si])
                busy |= 1u << x.steps[si].dest;
        // The new value's own register serves when the run's last read of
        // the local comes before anything is computed into it (`x = x + c`).
        auto own_home = [&](uint8_t i, int kept) {
            auto is_i = [&](const Term& t) { return t.kind == Term::Input && t.index == i; };
            bool overwritten = false;
            for (const ExprStep& s : x.steps) {
                if (overwritten && (is_i(s.a) || is_i(s.b))) return false;
                if (!(s.op >= Opcode::EQ && s.op <= Opcode::GE) && s.dest == kept) {
                    if (is_i(s.b)) return false;
                    overwritten = true;
                }
            }
            return true;
        };
        for (uint8_t i = 0; i < x.inputs.size(); ++i) {
            const int kept = x.used[i] && k.input_real[i] ? kept_real(x, i) : -1;
            const unsigned spare = ((1u << kExprRegs) - 1) & ~busy;
            if (kept < 0) continue;
            if (own_home(i, kept) && !(taken & (1u << kept))) home[i] = kept;
            else if (spare) home[i] = 31 - __builtin_clz(spare);
            else continue;
            busy |= 1u << home[i];
            taken |= 1u << home[i];
            uint8_t base;
            int32_t disp;
            expr_input_address(x, i, base, disp);
            const uint8_t h = static_cast<uint8_t>(home[i]);
            e.movq_from_xmm(RAX, h);
            e.op64_mem(0x3B, RAX, base, disp + kPayload);  // cmp rax, [slot]
            const size_t same = e.jcc(CC_E);
            e.sd_mem(0x10, h, base, disp + kPayload);
            e.bind(same);
        }
    }
    // Where a round the run's end takes comes back to.
    const size_t compute = e.size();
    auto at_home = [&](const Term& t) { return t.kind == Term::Input ? home[t.index] : -1; };
    auto movapd = [&](uint8_t dst, uint8_t src) {
        if (dst != src) e.raw({0x66, 0x0F, 0x28, static_cast<uint8_t>(0xC0 | (dst << 3) | src)});
    };
    for (size_t si = 0; si < x.steps.size(); ++si) {
        exits_on_register(si);
        const ExprStep& s = x.steps[si];
        const bool compare = s.op >= Opcode::EQ && s.op <= Opcode::GE;
        const int which = static_cast<int>(s.op) - static_cast<int>(Opcode::EQ);
        const int exit_index = flags_exit(si);
        const bool exit_branch = exit_index >= 0;
        const bool branch = (direct_test && si + 1 == x.steps.size()) || exit_branch;
        if (!k.step_real[si]) {
            // In place only when a's register is the result's (an assigned
            // value that later statements read keeps its own).
            const bool in_place =
                !compare && s.op != Opcode::MOD && s.a.kind == Term::Temp && s.a.index == s.dest;
            // Otherwise + - * work in the result's register straight away,
            // unless b is in it.
            const bool into_dest = !in_place && !compare && s.op != Opcode::MOD &&
                                   !(s.b.kind == Term::Temp && s.b.index == s.dest);
            const uint8_t ra =
                in_place || into_dest ? kExprGpr[in_place ? s.a.index : s.dest] : static_cast<uint8_t>(RAX);
            // An input as b is read straight from memory (after a's load,
            // which may move a global's address into r8 as well).
            const bool b_mem = s.b.kind == Term::Input && s.op != Opcode::MOD;
            // A constant that fits a sign-extended 32-bit immediate is one
            // for add, sub and cmp.
            const bool b_imm = s.b.kind == Term::Const && s.op != Opcode::MUL && s.op != Opcode::MOD &&
                               s.b.k->payload.i == static_cast<int32_t>(s.b.k->payload.i);
            const int32_t b_imm32 = b_imm ? static_cast<int32_t>(s.b.k->payload.i) : 0;
            // An input compared with an immediate is compared in memory.
            const bool a_mem = compare && b_imm && s.a.kind == Term::Input;
            uint8_t rb = RCX;
            if (s.b.kind == Term::Temp) rb = kExprGpr[s.b.index];
            else if (!b_mem && !b_imm) expr_load_word(x, s.b, false, RCX);
            if (!in_place && !a_mem) expr_load_word(x, s.a, false, ra);
            uint8_t mb = 0;
            int32_t md = 0;
            if (b_mem) expr_input_address(x, s.b.index, mb, md);
            auto op_b = [&](uint8_t reg_op, uint8_t mem_op) {
                if (b_imm) e.op64i(reg_op == 0x01 ? 0 : reg_op == 0x29 ? 5 : 7, ra, b_imm32);
                else if (b_mem) e.op64_mem(mem_op, ra, mb, md + kPayload);
                else if (mem_op == 0xAF) e.imul64(ra, rb);
                else e.op64(reg_op, ra, rb);
            };
            if (s.op == Opcode::ADD) op_b(0x01, 0x03);
            else if (s.op == Opcode::SUB) op_b(0x29, 0x2B);
            else if (s.op == Opcode::MUL) op_b(0, 0xAF);
            if (s.op == Opcode::ADD || s.op == Opcode::SUB || s.op == Opcode::MUL) bail(CC_O);
            if (s.op == Opcode::MOD) {  // rcx holds the constant divisor
                e.mov(R9, RAX);
                emit_mod_by_constant(e, R9, s.b.k->payload.u);
            }
            if (compare) {
                static constexpr Cond kCc[] = {CC_E, CC_NE, CC_L, CC_LE, CC_G, CC_GE};
                if (a_mem) {
                    uint8_t base;
                    int32_t disp;
                    expr_input_address(x, s.a.index, base, disp);
                    e.rex(true, 0, base);
                    e.b(0x81);
                    e.mem(7, base, disp + kPayload);  // cmp qword [a], imm32
                    e.imm32(static_cast<uint32_t>(b_imm32));
                } else {
                    op_b(0x39, 0x3B);  // cmp rax, b
                }
                if (branch) {
                    no_cc = static_cast<Cond>(kCc[which] ^ 1);  // the opposite condition
                    if (exit_branch) exits.emplace_back(e.jcc(no_cc), exit_index);
                    continue;
                }
                e.setcc(kCc[which], RAX);
            }
            if (compare) {
                e.rex(false, kExprGpr[s.dest], RAX);
                e.raw({0x0F, 0xB6});  // movzx dest, al
                e.modrr(kExprGpr[s.dest], RAX);
            } else if (ra != kExprGpr[s.dest]) {
                e.mov(kExprGpr[s.dest], ra);
            }
            continue;
        }
        // An input as b of + - * is a memory operand; otherwise b is in a
        // register (xmm5 unless a temporary).
        const bool b_mem = s.b.kind == Term::Input && !compare && s.op != Opcode::DIV;
        // A constant b of + - * is read from the constant pool.
        const bool b_pool = s.b.kind == Term::Const && !compare && s.op != Opcode::DIV;
        uint8_t xb = 5;
        if (b_pool) {
        } else if (at_home(s.b) >= 0) {
            xb = static_cast<uint8_t>(at_home(s.b));
        } else if (s.b.kind == Term::Temp) {
            xb = s.b.index;
        } else if (s.b.kind == Term::Input && !b_mem) {
            uint8_t base;
            int32_t disp;
            expr_input_address(x, s.b.index, base, disp);
            e.sd_mem(0x10, 5, base, disp + kPayload);
        } else if (s.b.kind == Term::Const) {
            real_const(0x10, 5, real_bits(s.b));  // movsd xmm5, constant
        } else if (!b_mem) {
            expr_load_word(x, s.b, true, RAX);
            e.movq_to_xmm(5, RAX);
        }
        if (s.op == Opcode::DIV) {
            e.raw({0x66, 0x0F, 0x57, 0xE4});  // xorpd xmm4, xmm4
            e.ucomisd(xb, 4);
            bail(CC_E);  // a zero divisor (and a NaN one) is the interpreter's
        }
        const bool b_home = at_home(s.b) >= 0;
        const bool in_place = !compare && s.a.kind == Term::Temp && s.a.index == s.dest;
        // As for ints: + - * / work in the result's register unless b is in it.
        const bool into_dest = !in_place && !compare && !(s.b.kind == Term::Temp && s.b.index == s.dest);
        // A compare reads a where it already is.
        const int a_reg = !compare ? -1 : at_home(s.a) >= 0 ? at_home(s.a) : s.a.kind == Term::Temp ? s.a.index : -1;
        const uint8_t xa = in_place ? s.a.index : into_dest ? s.dest : a_reg >= 0 ? static_cast<uint8_t>(a_reg) : 4;
        if (!in_place && a_reg < 0) {
            if (at_home(s.a) >= 0) {
                movapd(xa, static_cast<uint8_t>(at_home(s.a)));
            } else if (s.a.kind == Term::Temp) {
                e.sd_op(0x10, xa, s.a.index);  // movsd xmm(xa), xmm(a)
            } else if (s.a.kind == Term::Input) {
                uint8_t base;
                int32_t disp;
                expr_input_address(x, s.a.index, base, disp);
                e.sd_mem(0x10, xa, base, disp + kPayload);
            } else {
                real_const(0x10, xa, real_bits(s.a));  // movsd xmm(xa), constant
            }
        }
        if (!compare) {
            const uint8_t code_op = s.op == Opcode::ADD   ? 0x58
                                    : s.op == Opcode::SUB ? 0x5C
                                    : s.op == Opcode::MUL ? 0x59
                                                          : 0x5E;
            if (b_mem && b_home) {
                e.sd_op(code_op, xa, xb);
            } else if (b_mem) {
                uint8_t base;
                int32_t disp;
                expr_input_address(x, s.b.index, base, disp);
                e.sd_mem(code_op, xa, base, disp + kPayload);
            } else if (b_pool) {
                real_const(code_op, xa, real_bits(s.b));
            } else {
                e.sd_op(code_op, xa, xb);
            }
            if (xa != s.dest) e.sd_op(0x10, s.dest, xa);
            continue;
        }
        // The interpreter's rules: NaN equals nothing, and an order test
        // meeting NaN compares as equal (<= and >= hold, < and > do not).
        switch (s.op) {
            case Opcode::EQ:
            case Opcode::NE:
                e.ucomisd(xa, xb);
                e.setcc(s.op == Opcode::EQ ? CC_E : CC_NE, RAX);
                e.setcc(s.op == Opcode::EQ ? CC_NP : CC_P, RCX);
                e.raw({static_cast<uint8_t>(s.op == Opcode::EQ ? 0x20 : 0x08), 0xC8});  // and/or al, cl
                break;
            case Opcode::LT: e.ucomisd(xb, xa); no_cc = CC_BE; break;
            case Opcode::GT: e.ucomisd(xa, xb); no_cc = CC_BE; break;
            case Opcode::LE: e.ucomisd(xa, xb); no_cc = CC_A; break;
            default: e.ucomisd(xb, xa); no_cc = CC_A; break;
        }
        if (exit_branch) exits.emplace_back(e.jcc(no_cc), exit_index);
        if (branch) continue;
        if (s.op != Opcode::EQ && s.op != Opcode::NE) e.setcc(static_cast<Cond>(no_cc ^ 1), RAX);
        e.rex(false, kExprGpr[s.dest], RAX);
        e.raw({0x0F, 0xB6});  // movzx dest, al
        e.modrr(kExprGpr[s.dest], RAX);
    }
    exits_on_register(x.steps.size());
    // The values that stay go where the instructions would have pushed them
    // (before the assignments, which may overwrite a local they copy); the
    // assigned variables were checked to hold no object, so their object
    // words stay as they are.
    for (size_t j = 0; j < x.rest.size(); ++j)
        expr_store(x, x.rest[j], k.real(x.rest[j]), -1, R14, -32 * x.consumed + 32 * static_cast<int32_t>(j));
    // A variable the run checked to be of its input's kind keeps its tag
    // when every assignment to it stores that kind.
    auto tag_kept = [&](bool global, uint16_t index) {
        if (!expr_checked(x, global, index)) return false;
        ValueTag tag = ValueTag::Int;
        for (uint8_t i = 0; i < x.inputs.size(); ++i)
            if (x.inputs[i].index == index && (x.inputs[i].kind == ExprInput::Global) == global &&
                x.inputs[i].kind != ExprInput::Stack)
                tag = tag_of(i);
        for (const ExprAssign& a : x.assigns)
            if (a.global == global && a.index == index && expr_tag(a.value, k.real(a.value)) != tag) return false;
        return true;
    };
    for (const ExprAssign& a : x.assigns) {
        if (a.global)
            expr_store(x, a.value, k.real(a.value), expr_global_slot(x, a.index), R8, 0, false,
                       tag_kept(true, a.index));
        else expr_store(x, a.value, k.real(a.value), -1, R12, 32 * a.index, false, tag_kept(false, a.index));
    }
    for (uint8_t i = 0; i < x.inputs.size(); ++i)
        if (home[i] >= 0) movapd(static_cast<uint8_t>(home[i]), static_cast<uint8_t>(kept_real(x, i)));
    const int32_t delta = 32 * (static_cast<int32_t>(x.rest.size()) - x.consumed);
    size_t no = 0;
    const bool passes_to_end = x.sink == Expr::JumpF && delta == 0;
    if (in_round) {
        // The LOOP's round, then a range loop's step on its slots (their
        // tags stay ints: nothing in the run writes them); the counter's slot
        // holds each new value before the body can read it. An overflow is
        // left to the step's own code at the head, which nothing has
        // changed for yet.
        loop_round(x.end);
        const size_t head = x.end + 3 - read_u16(code, x.end + 1);
        if (range.kind == Fused::RangeStep) {
            e.load64(RAX, R12, 32 * range.a + kPayload);
            if (range.k->payload.i == static_cast<int32_t>(range.k->payload.i)) {
                e.op64i(0, RAX, static_cast<int32_t>(range.k->payload.i));
            } else {
                e.mov_imm(RCX, range.k->payload.u);
                e.op64(0x01, RAX, RCX);
            }
            fast_jump(e.jcc(CC_O), head);
            e.store64(R12, 32 * range.a + kPayload, RAX);
            static constexpr Cond kCc[] = {CC_E, CC_NE, CC_L, CC_LE, CC_G, CC_GE};
            e.op64_mem(0x3B, RAX, R12, 32 * range.d + kPayload);  // cmp rax, bound
            e.patch(e.jcc(kCc[static_cast<int>(range.op) - static_cast<int>(Opcode::EQ)]), compute);
            false_to(range.target, 0);
        } else {
            e.patch(e.jmp(), compute);
        }
    } else if (passes_to_end) {  // a passing test goes straight on
        if (!direct_test) {
            const uint8_t test = kExprGpr[x.sunk.index];
            e.op32(0x85, test, test);
            no_cc = CC_E;
        }
        fast_jump(e.jcc(static_cast<Cond>(no_cc ^ 1)), x.end);
    } else if (direct_test) {
        no = e.jcc(no_cc);
    } else if (x.sink == Expr::JumpF) {
        const uint8_t test = kExprGpr[x.sunk.index];
        e.op32(0x85, test, test);
        no = e.jcc(CC_E);
    }
    if (in_round) {
        // The round is taken above.
    } else if (!passes_to_end && delta == 0 && loop_reentry_ >= 0) {
        loop_round(x.end);
        e.patch(e.jmp(), static_cast<size_t>(loop_reentry_));
    } else if (!passes_to_end) {
        if (delta != 0) e.op64i(0, R14, delta);
        fast_jump(e.jmp(), x.end);
    }
    if (x.sink == Expr::JumpF) {
        if (!passes_to_end) e.bind(no);
        false_to(x.target, delta);
    }
    for (size_t j = 0; j < x.exits.size(); ++j) {  // a loop's test failed: nothing else was written
        bool any = false;
        for (auto [at, which] : exits)
            if (which == j) e.bind(at), any = true;
        if (!any) continue;
        e.store_imm64(R14, kTag, static_cast<int32_t>(ValueTag::Bool));
        e.op32(0x31, RCX, RCX);
        e.store64(R14, kPayload, RCX);
        e.store64(R14, kObject, RCX);
        e.store64(R14, kBlock, RCX);
        e.op64i(0, R14, 32);
        fast_jump(e.jmp(), x.exits[j].target);
    }
}

// The pool, 8-byte aligned, each value once.
void JitCompiler::emit_constant_pool() {
    if (pool_refs.empty()) return;
    while (e.size() % 8) e.b(0xCC);
    std::vector<std::pair<uint64_t, size_t>> placed;
    for (auto [at, bits] : pool_refs) {
        size_t where = 0;
        bool found = false;
        for (auto [v, w] : placed)
            if (v == bits) where = w, found = true;
        if (!found) {
            where = e.size();
            e.imm64(bits);
            placed.emplace_back(bits, where);
        }
        e.patch(at, where);
    }
}

bool JitCompiler::emit_span(size_t i, size_t end, int blocks) {
    while (i < starts.size() && starts[i] < end) {
        const size_t pos = starts[i];
        if (positions[pos] < 0) positions[pos] = static_cast<int64_t>(e.size());
        step_follows_ = step_end_ == pos && step_size_ == e.size();
        step_end_ = SIZE_MAX;
        set_here(pos);
        Fused f;
        Expr x;
        const bool fused = blocks >= 1 && match_fused(pos, f) && f.end <= end;
        bool expr = blocks >= 2 && plan_expr(pos, x, false) && x.end <= end && (!fused || x.end >= f.end);
        // Statements run together when they reach further; their fallback is
        // the statements' own runs.
        Expr merged;
        const bool merge = blocks >= 3 && plan_expr(pos, merged, true) && merged.end <= end &&
                           merged.end > (expr ? x.end : fused ? f.end : pos);
        // Statements of different kinds run together when their kinds are
        // fixed by their constants (an int counter beside real updates);
        // their fallback is the runs above.
        Expr mixed;
        ExprKinds mix;
        const bool mixes = blocks >= 4 && plan_expr(pos, mixed, true, true) && mixed.end <= end &&
                           mixed.end > (merge ? merged.end : expr ? x.end : fused ? f.end : pos) &&
                           expr_mixed_kinds(mixed, mix);
        size_t block_end = 0;
        int inner = 0;
        if (mixes) {
            emit_expr(mixed);
            block_end = mixed.end;
            inner = 3;
        } else if (merge) {
            emit_expr(merged);
            block_end = merged.end;
            inner = 2;
        } else if (expr) {
            emit_expr(x);
            block_end = x.end;
            inner = 1;
        } else if (fused) {
            step_done_ = false;
            emit_fused(f);
            block_end = f.end;
        }
        step_follows_ = false;
        if (block_end) {
            // The block's own instructions, for the cases it leaves, out of
            // line: the block's way on falls into what follows it.
            if (!jumps.empty() && jumps.back().second == block_end && e.drop_jmp_to_next(jumps.back().first))
                jumps.pop_back();
            if (fused && !merge && !expr && !mixes && step_done_) {
                step_end_ = block_end;
                step_size_ = e.size();
            }
            step_done_ = false;
            const size_t first = i;
            out_of_line(bails, [this, first, block_end, inner] {
                if (!emit_span(first, block_end, inner)) return false;
                jumps.emplace_back(e.jmp(), block_end);
                return true;
            }, false);
            while (i < starts.size() && starts[i] < block_end) ++i;
            continue;
        }
        next_ = pos + fn.instruction_length(pos);
        set_here(pos);
        if (!emit(pos)) return false;
        ++i;
    }
    return true;
}

void JitCompiler::reload() {
    e.mov(R12, R13);
    e.shl(R12, 5);
    e.load64(RAX, RBP, 0);
    e.op64(0x01, R12, RAX);  // add r12, rax
    e.load64(R14, RBP, 8);
    e.load64(R15, RBP, 16);
}

void JitCompiler::call_out(CallOut target, uint32_t arg) {
    e.store64(RBP, 8, R14);
    e.mov(RCX, RBX);
    e.mov_imm(RDX, arg);
    e.mov_imm(RAX, word(reinterpret_cast<void*>(target)));
    e.call_rax();
    e.raw({0x84, 0xC0});  // test al, al
    error_exits.push_back(e.jcc(CC_E));
    reload();
}

// Counts the instruction's step as the interpreter would, in the body
// entered under a step limit: an instruction past the limit goes to the
// interpreter, which records the error. Whether there is a limit is read
// once per entry, as the interpreter reads it once per run.
void JitCompiler::count_step(size_t pos) {
    if (!limited_) return;
    e.load64(RAX, RBX, 24);
    e.load64(RAX, RAX, 0);
    e.load64(RCX, RBX, 16);
    e.load64(RDX, RCX, 0);
    e.op64i(0, RDX, 1);
    e.op64(0x39, RDX, RAX);  // cmp rdx, rax
    overruns.emplace_back(e.jcc(CC_A), pos);
    e.store64(RCX, 0, RDX);
}

void JitCompiler::debug_check(size_t pos) {
    e.load64(RAX, RBX, 0);
    e.load8zx(RAX, RAX, kDebugModeOffset);
    e.op32(0x85, RAX, RAX);
    debugged.emplace_back(e.jcc(CC_NE), pos);
}

void JitCompiler::out_of_line(std::vector<size_t>& from, std::function<bool()> block, bool back) {
    if (from.empty()) return;
    Cold c;
    c.from = std::move(from);
    from.clear();
    c.resume = e.size();
    c.next = next_;
    c.here = here_;
    c.here_pos = here_pos_;
    c.back = back;
    c.block = std::move(block);
    cold_.push_back(std::move(c));
}

// After a body's end guard, which nothing falls through.
bool JitCompiler::emit_cold() {
    // A block may record blocks of its own, placed after it.
    for (size_t i = 0; i < cold_.size(); ++i) {
        Cold c = std::move(cold_[i]);
        for (size_t at : c.from) e.bind(at);
        next_ = c.next;
        here_ = c.here;
        here_pos_ = c.here_pos;
        if (!c.block()) return false;
        if (c.back) e.patch(e.jmp(), c.resume);
    }
    cold_.clear();
    return true;
}

void JitCompiler::slow_step(size_t pos) {
    call_out_of_line(bails, bail_call_out, static_cast<uint32_t>(pos));
}

void JitCompiler::release_step(CallOut target, uint32_t pos) {
    call_out_of_line(lasts, target, pos);
}

void JitCompiler::slow_exec(size_t pos) {
    call_out_of_line(bails, bail_exec_call_out, static_cast<uint32_t>(pos));
}

void JitCompiler::push_literal(uint8_t tag, uint64_t payload) {
    room_check();
    e.mov_imm(R8, tag);
    e.mov_imm(R9, payload);
    e.op32(0x31, RAX, RAX);
    e.store64(R14, kTag, R8);
    e.store64(R14, kPayload, R9);
    e.store64(R14, kObject, RAX);
    e.store64(R14, kBlock, RAX);
    e.op64i(0, R14, 32);
}

void JitCompiler::push_copy_r8() {
    room_check();
    e.load64(RSI, R8, kBlock);
    e.op64(0x85, RSI, RSI);
    size_t none = e.jcc(CC_E);
    add_ref(RSI);
    e.bind(none);
    e.load64(R9, R8, kTag);
    e.load64(R10, R8, kPayload);
    e.load64(R11, R8, kObject);
    e.store64(R14, kTag, R9);
    e.store64(R14, kPayload, R10);
    e.store64(R14, kObject, R11);
    e.store64(R14, kBlock, RSI);
    e.op64i(0, R14, 32);
}

void JitCompiler::load_single_threaded() {
    e.mov_imm(RCX, word(single_threaded_flag()));
    e.load8zx(RCX, RCX, 0);
    e.op32(0x85, RCX, RCX);
}

void JitCompiler::add_ref(uint8_t block) {
    test_single_threaded(RAX);
    size_t locked = e.jcc(CC_E);
    e.rex(false, 0, block);
    e.b(0x83);
    e.mem(0, block, kStrongCount);
    e.b(0x01);  // add dword [block + count], 1
    size_t done = e.jmp();
    e.bind(locked);
    e.add_ref(block, kStrongCount);
    e.bind(done);
}

// Gives up one strong reference of the count block in `block` (not rax or
// rcx) while others remain. The last one bails before anything changed:
// destroying an object is the interpreter's work, since its destructor may
// release a whole tree of objects or run native clean-up.
void JitCompiler::drop_ref_unless_last(uint8_t block, std::vector<size_t>& last) {
    test_single_threaded();
    size_t locked = e.jcc(CC_E);
    e.load32(RAX, block, kStrongCount);
    e.raw({0x83, 0xF8, 0x01});  // cmp eax, 1
    last.push_back(e.jcc(CC_BE));
    e.rex(false, 0, block);
    e.b(0x83);
    e.mem(5, block, kStrongCount);
    e.b(0x01);  // sub dword [block + count], 1
    size_t done = e.jmp();
    e.bind(locked);
    size_t retry = e.size();
    e.load32(RAX, block, kStrongCount);
    e.raw({0x83, 0xF8, 0x01});  // cmp eax, 1
    last.push_back(e.jcc(CC_BE));
    e.op32(0x89, RCX, RAX);     // mov ecx, eax
    e.raw({0x83, 0xE9, 0x01});  // sub ecx, 1
    // lock cmpxchg [block + count], ecx: another thread may have changed
    // the count since the load, then try again with the new value.
    e.b(0xF0);
    e.rex(false, RCX, block);
    e.raw({0x0F, 0xB1});
    e.mem(RCX, block, kStrongCount);
    e.patch(e.jcc(CC_NE), retry);
    e.bind(done);
}

// Copies the top (which stays) into the Value at r8, giving up the old
// value's reference unless it is the last one.
void JitCompiler::assign_top_r8(std::vector<size_t>& last) {
    e.load64(RSI, R8, kBlock);
    e.load64(RDI, R14, -32 + kBlock);
    e.op64(0x39, RSI, RDI);  // cmp rsi, rdi: the same object, or both none
    size_t same = e.jcc(CC_E);
    e.op64(0x85, RSI, RSI);
    size_t no_old = e.jcc(CC_E);
    drop_ref_unless_last(RSI, last);
    e.bind(no_old);
    e.op64(0x85, RDI, RDI);
    size_t none = e.jcc(CC_E);
    add_ref(RDI);
    e.bind(none);
    e.bind(same);
    e.load64(R9, R14, -32 + kTag);
    e.load64(R10, R14, -32 + kPayload);
    e.load64(R11, R14, -32 + kObject);
    e.store64(R8, kTag, R9);
    e.store64(R8, kPayload, R10);
    e.store64(R8, kObject, R11);
    e.store64(R8, kBlock, RDI);
}

void JitCompiler::two_ints() {
    e.load8zx(R8, R14, -64 + kTag);
    e.op64i(7, R8, static_cast<int32_t>(ValueTag::Int));
    bail(CC_NE);
    e.load8zx(R9, R14, -32 + kTag);
    e.op64i(7, R9, static_cast<int32_t>(ValueTag::Int));
    bail(CC_NE);
    e.load64(R10, R14, -64 + kPayload);
    e.load64(R11, R14, -32 + kPayload);
}

JitCompiler::Other JitCompiler::ints_or_else() {
    e.load8zx(R8, R14, -64 + kTag);
    e.load8zx(R9, R14, -32 + kTag);
    e.op64i(7, R8, static_cast<int32_t>(ValueTag::Int));
    Other other;
    other.lower = e.jcc(CC_NE);
    e.op64i(7, R9, static_cast<int32_t>(ValueTag::Int));
    other.top = e.jcc(CC_NE);
    e.load64(R10, R14, -64 + kPayload);
    e.load64(R11, R14, -32 + kPayload);
    return other;
}

// xmm = the number at r14 + slot as a double (an int converted, as
// Value::to_real does); bails on any other kind.
void JitCompiler::number_to_xmm(uint8_t xmm, uint8_t base, int32_t slot) {
    e.load8zx(RAX, base, slot + kTag);
    e.load64(RCX, base, slot + kPayload);
    e.op64i(7, RAX, static_cast<int32_t>(ValueTag::Real));
    size_t real = e.jcc(CC_E);
    e.op64i(7, RAX, static_cast<int32_t>(ValueTag::Int));
    bail(CC_NE);
    e.cvtsi2sd(xmm, RCX);
    size_t done = e.jmp();
    e.bind(real);
    e.movq_to_xmm(xmm, RCX);
    e.bind(done);
}

int JitCompiler::kept_real(const Expr& x, uint8_t input) const {
    if (x.inputs[input].kind != ExprInput::Local) return -1;
    int kept = -1;  // the last assignment is what the slot holds
    for (const ExprAssign& a : x.assigns)
        if (!a.global && a.index == x.inputs[input].index)
            kept = a.value.kind == Term::Temp && !a.value.boolean ? a.value.index : -1;
    return kept;
}

bool JitCompiler::loop_body_run(size_t start, size_t end) {
    // Code that only moves numbers and jumps forward (a second test of an
    // `and`, an int counter's statement, a dropped local) leaves the xmm
    // registers to the run, or at worst makes a compare fail.
    auto plain = [&](size_t from, size_t to) {
        for (size_t q = from; q < to; q += fn.instruction_length(q)) {
            const auto op = static_cast<Opcode>(code[q]);
            if (!(op <= Opcode::SETGLOBAL || (op >= Opcode::EQ && op <= Opcode::NEG) || op == Opcode::JUMPF ||
                  op == Opcode::JUMPT || op == Opcode::JUMP))
                return false;
        }
        return true;
    };
    size_t at = end;
    for (int n = 0; n < 16 && at < code.size() && static_cast<Opcode>(code[at]) != Opcode::LOOP; ++n)
        at += fn.instruction_length(at);
    if (at + 3 > code.size() || static_cast<Opcode>(code[at]) != Opcode::LOOP) return false;
    const uint16_t d = read_u16(code, at + 1);
    if (at + 3 < d) return false;
    const size_t target = at + 3 - d;
    if (target == start && at == end) return true;
    Fused f;
    if (at == end && match_fused(target, f) && f.kind == Fused::RangeStep && f.end == start) return true;
    // The run inside an innermost loop whose other code is plain.
    return target <= start && plain(target, start) && plain(end, at);
}

// The checks before the run's steps (the limit, room on the stack, tags,
// objects in assigned variables, home registers, globals' addresses) hold
// again at its end when nothing ran in between, the stack's top is back
// where it was, and every variable the run both reads and assigns gets the
// variant's kind again; a range step's slots lie below the top and are not
// the run's to assign.
bool JitCompiler::round_in_run(const Expr& x, const ExprKinds& k, Fused& range) {
    range.kind = Fused::ArithSet;  // not a range step
    if (x.sink != Expr::Leave || x.consumed != 0 || !x.rest.empty()) return false;
    if (x.end + 3 > code.size() || static_cast<Opcode>(code[x.end]) != Opcode::LOOP) return false;
    const uint16_t back = read_u16(code, x.end + 1);
    if (back > x.end + 3) return false;
    const size_t head = x.end + 3 - back;
    if (!marked[head]) return false;
    for (const ExprAssign& a : x.assigns) {
        for (uint8_t i = 0; i < x.inputs.size(); ++i) {
            const ExprInput& in = x.inputs[i];
            const bool same =
                in.index == a.index && (a.global ? in.kind == ExprInput::Global : in.kind == ExprInput::Local);
            const ValueTag tag = k.input_real[i] ? ValueTag::Real : ValueTag::Int;
            if (same && x.used[i] && expr_tag(a.value, k.real(a.value)) != tag) return false;
        }
    }
    if (head == here_pos_) return true;  // the run is the loop
    if (x.has_exit || here_ < 0) return false;
    Fused f;
    if (!match_fused(head, f) || f.kind != Fused::RangeStep || f.end != here_pos_ || f.c != f.a ||
        !below_top(f.a) || !below_top(f.d))
        return false;
    for (const ExprAssign& a : x.assigns)
        if (!a.global && (a.index == f.a || a.index == f.d)) return false;
    range = f;
    return true;
}

// The real result of xmm0 op xmm1 replaces the lower operand; the top goes.
void JitCompiler::two_reals_store(uint8_t sd_opcode) {
    e.sd_op(sd_opcode, 0, 1);
    e.movq_from_xmm(RAX, 0);
    e.store_imm64(R14, -64 + kTag, static_cast<int32_t>(ValueTag::Real));
    store_result_pop(RAX);
}

// A comparison of two numbers as doubles, with the interpreter's rules:
// NaN equals nothing, and an order test that meets NaN compares as equal
// (so <= and >= hold, < and > do not).
void JitCompiler::real_compare(Opcode op) {
    number_to_xmm(0, -64);
    number_to_xmm(1, -32);
    compare_xmm_into_esi(op);
    e.store_imm64(R14, -64 + kTag, static_cast<int32_t>(ValueTag::Bool));
    store_result_pop(RSI);
}

// EQ and NE where an operand is not an int, with r8 and r9 the tags: two
// numbers fall through to real_compare; otherwise, when neither holds an
// object, values of different kinds are unequal and nils and bools compare
// by value (Value::equals). Everything else bails.
size_t JitCompiler::kinds_equal(Opcode op) {
    const bool eq = op == Opcode::EQ;
    auto number = [&](uint8_t tag_reg) {
        // tag - Int <= 1: Int or Real
        e.lea(RAX, tag_reg, -static_cast<int32_t>(ValueTag::Int));
        e.op64i(7, RAX, 1);
    };
    number(R8);
    size_t lower_other = e.jcc(CC_A);
    number(R9);
    size_t numbers = e.jcc(CC_BE);
    e.bind(lower_other);
    // A decimal equals numbers of other kinds by value: the interpreter's.
    e.op64i(7, R8, static_cast<int32_t>(ValueTag::Decimal));
    bail(CC_E);
    e.op64i(7, R9, static_cast<int32_t>(ValueTag::Decimal));
    bail(CC_E);
    e.load64(RDI, R14, -64 + kBlock);
    e.load64(R11, R14, -32 + kBlock);
    e.op64(0x39, R8, R9);
    size_t differ = e.jcc(CC_NE);
    e.mov(RAX, RDI);
    e.op64(0x09, RAX, R11);  // or rax, r11: same kind, no objects
    bail(CC_NE);
    e.mov_imm(RSI, eq ? 1 : 0);
    e.op64i(7, R8, static_cast<int32_t>(ValueTag::Nil));
    size_t result2 = e.jcc(CC_E);
    e.op64i(7, R8, static_cast<int32_t>(ValueTag::Bool));
    bail(CC_NE);
    e.load8zx(RAX, R14, -64 + kPayload);
    e.load8zx(RCX, R14, -32 + kPayload);
    e.op32(0x39, RAX, RCX);
    e.setcc(eq ? CC_E : CC_NE, RSI);
    e.raw({0x40, 0x0F, 0xB6, 0xF6});  // movzx esi, sil
    size_t result = e.jmp();
    // Different kinds are unequal whatever they hold; at most one operand
    // may hold an object (x == nil), whose reference goes unless last.
    e.bind(differ);
    e.op64(0x85, RDI, RDI);
    size_t lower_plain = e.jcc(CC_E);
    e.op64(0x85, R11, R11);
    bail(CC_NE);
    drop_ref_unless_last(RDI);
    e.bind(lower_plain);
    e.op64(0x85, R11, R11);
    size_t top_plain = e.jcc(CC_E);
    drop_ref_unless_last(R11);
    e.bind(top_plain);
    e.op32(0x31, RAX, RAX);
    e.store64(R14, -64 + kObject, RAX);
    e.store64(R14, -64 + kBlock, RAX);
    e.mov_imm(RSI, eq ? 0 : 1);
    e.bind(result);
    e.bind(result2);
    e.store_imm64(R14, -64 + kTag, static_cast<int32_t>(ValueTag::Bool));
    e.store64(R14, -64 + kPayload, RSI);
    e.op64i(5, R14, 32);
    size_t done = e.jmp();
    e.bind(numbers);
    return done;
}

// esi = xmm0 op xmm1 (0 or 1).
void JitCompiler::compare_xmm_into_esi(Opcode op) {
    e.op32(0x31, RSI, RSI);
    switch (op) {
        case Opcode::EQ:
        case Opcode::NE:
            e.ucomisd(0, 1);
            e.setcc(op == Opcode::EQ ? CC_E : CC_NE, RSI);
            e.setcc(op == Opcode::EQ ? CC_NP : CC_P, RAX);
            e.raw({0x40, static_cast<uint8_t>(op == Opcode::EQ ? 0x20 : 0x08), 0xC6});  // and/or sil, al
            break;
        case Opcode::LT: e.ucomisd(1, 0); e.setcc(CC_A, RSI); break;
        case Opcode::GT: e.ucomisd(0, 1); e.setcc(CC_A, RSI); break;
        case Opcode::LE: e.ucomisd(0, 1); e.setcc(CC_BE, RSI); break;
        default: e.ucomisd(1, 0); e.setcc(CC_BE, RSI); break;
    }
    e.raw({0x40, 0x0F, 0xB6, 0xF6});  // movzx esi, sil
}

void JitCompiler::store_result_pop(uint8_t reg) {
    e.store64(R14, -64 + kPayload, reg);
    e.op64i(5, R14, 32);
}

// esi = truthiness of the top: nil is false, a bool is its payload, anything
// else is true.
void JitCompiler::truthiness() {
    e.load8zx(R8, R14, -32 + kTag);
    e.mov_imm(RSI, 1);
    e.op64(0x85, R8, R8);
    size_t not_nil = e.jcc(CC_NE);
    e.op32(0x31, RSI, RSI);
    size_t done1 = e.jmp();
    e.bind(not_nil);
    e.op64i(7, R8, static_cast<int32_t>(ValueTag::Bool));
    size_t done2 = e.jcc(CC_NE);
    e.load8zx(RSI, R14, -32 + kPayload);
    e.bind(done1);
    e.bind(done2);
}

// Offset of a function's inner entry from its machine code's start. The
// outer entry (what Vm::run_jit calls) saves the registers the Windows x64
// convention has callees keep, sets up the context registers and checks
// for a debugger and the frame's depth, then calls the inner entry; calls from machine code enter
// the inner one directly, where only r13 (the caller's base) is saved, the
// caller itself reloading the other registers afterwards.
constexpr size_t kInnerEntry = 192;
// Offset of a function's other body in its own region (past that region's
// inner entry, which direct self-calls made from it enter when it counts).
constexpr size_t kOtherEntry = kInnerEntry + 64;

// CALL of a closure that has machine code and takes exactly n arguments:
// the frame is pushed here and the callee's code entered directly at its
// inner entry (the context registers are the same for both). Anything else
// is Vm::invoke's own work.
void JitCompiler::direct_call(size_t pos, uint8_t n) {
    const JitLayout& L = g_layout;
    e.lea(R8, R14, -32 * (n + 1));
    // A likely call of this very function first compares its callee with
    // the running frame's closure: one compare proves a closure whose body
    // is this code (a frame's closure and body agree), so its parameter
    // count is n and its inner entry is in this code. The general tests
    // follow out of line.
    const bool self_guess = likely_self_call(pos);
    size_t native = 0;
    std::vector<size_t> general;
    std::vector<size_t> leaf_done;  // calls done by the callee's stand-in
    std::vector<size_t> not_fn;     // callees of another kind
    // r9 = the closure, r11 = its body and rsi its inner entry, or bails;
    // then rax = the frame list and rcx its end.
    const bool native_guess = likely_native_call(pos);
    auto general_tests = [&] {
        // A closure first: natives and the rest are tested out of line,
        // unless the callee is likely a native.
        if (native_guess) {
            e.cmp8_imm(R8, kTag, static_cast<uint8_t>(ValueTag::Native));
            native = e.jcc(CC_E);
        }
        e.cmp8_imm(R8, kTag, static_cast<uint8_t>(ValueTag::Fn));
        not_fn.push_back(e.jcc(CC_NE));
        e.load64(R9, R8, kObject);
        e.op64(0x85, R9, R9);
        bail(CC_E);
        e.cmp8_imm(R9, L.is_closure, 0);
        bail(CC_E);
        e.load64(R11, R9, L.function);
        e.op64(0x85, R11, R11);
        bail(CC_E);
        e.rex(false, 0, R11);
        e.b(0x81);
        e.mem(7, R11, L.param_count);
        e.imm32(n);  // cmp dword [r11 + param_count], n
        bail(CC_NE);
        // A tiny body's stand-in does the whole call without a frame, or
        // changes nothing and leaves it to the frame's way. It is made for
        // the body without a step limit, which alone calls it.
        size_t no_leaf = 0;
        if (!limited_) {
            e.load64(RAX, R11, L.jit_leaf);
            e.op64(0x85, RAX, RAX);
            no_leaf = e.jcc(CC_E);
            e.call_rax();
            e.op32(0x85, RAX, RAX);
            leaf_done.push_back(e.jcc(CC_NE));
            e.bind(no_leaf);
        }
        e.load64(RSI, R11, L.machine_code);
        e.op64(0x85, RSI, RSI);
        bail(CC_E);
        e.lea(RSI, RSI, static_cast<int32_t>(kInnerEntry));
        e.cmp8_imm(R11, L.jit_off, 0);  // switched off: the interpreter runs it
        bail(CC_NE);
        e.load64(RAX, RBX, 32);
        e.load64(RCX, RAX, 8);
    };
    // rax = the frame list, rcx = its end. The frame limit in the context
    // never exceeds the list's capacity (Vm::run_jit caps it), so one
    // compare covers both.
    const int32_t depth = depth_known_ ? depth_[pos] : -1;
    auto push_frame = [&] {
        e.mov(R10, RCX);
        e.op64_mem(0x2B, R10, RAX, 0);   // sub r10, [rax]: the list's bytes
        e.op64_mem(0x3B, R10, RBX, 56);  // cmp r10, [rbx + 56]: the limit in bytes
        bail(CC_AE);
        // The caller's frame resumes after the CALL (tracebacks read it).
        e.store_imm64(RCX, -L.frame_size + L.frame_pc, static_cast<int32_t>(pos + 2));
        // Where the depth here is known the callee's base is a fixed step above
        // this frame's.
        if (depth > n + 1) {
            e.lea(RDX, R13, depth - n - 1);
        } else {
            e.mov(RDX, R8);
            e.op64_mem(0x2B, RDX, RBP, 0);  // sub rdx, [rbp]: bytes above the stack's start
            e.shr(RDX, 5);
        }
        e.store64(RCX, L.frame_closure, R9);
        e.store_imm64(RCX, L.frame_pc, 0);
        e.store64(RCX, L.frame_base, RDX);
        e.store_imm64(RCX, L.frame_keep, 0);
        e.store_imm64(RCX, L.frame_keep + 8, 0);
        e.store64(RCX, L.frame_body, R11);
        e.op64i(0, RCX, L.frame_size);
        e.store64(RAX, 8, RCX);
    };
    // The general callee's inner entry (rsi) takes the callee's base in
    // rdx and its slot 0 in r8. The stack's top need not be stored: the
    // callee stores it before any call-out and at its return.
    auto general_call = [&] {
        general_tests();
        push_frame();
        e.raw({0xFF, 0xD6});  // call rsi
    };
    if (self_guess) {
        e.load64(RAX, RBX, 32);  // the frame list
        e.load64(RCX, RAX, 8);   // its end
        e.load64(R9, RCX, -L.frame_size + L.frame_closure);
        e.op64_mem(0x3B, R9, R8, kObject);  // cmp r9, [r8 + object]
        general.push_back(e.jcc(CC_NE));
        // Every frame that runs machine code has a closure (Vm::invoke,
        // Vm::call and the top level give it one), so r9 is not null.
        e.cmp8_imm(R8, kTag, static_cast<uint8_t>(ValueTag::Fn));
        general.push_back(e.jcc(CC_NE));
        e.mov_imm(R11, word(&fn));
        e.cmp8_imm(R11, L.jit_off, 0);  // switched off: the interpreter runs it
        bail(CC_NE);
        push_frame();
        e.b(0xE8);  // call this body's self entry
        self_entry_calls_.push_back(e.size());
        e.imm32(0);
    } else {
        general_call();
    }
    const size_t called = e.size();
    // The callee leaves r14 and r15 right; only slot 0's address may have
    // moved with the stack. 1 = returned; 2 = returned with a debugger on
    // (this frame goes to the interpreter too); 0 = failed. Where the depth
    // is known slot 0 lies a fixed step below the top, set where every way
    // through the CALL meets (the others reload it anyway).
    const bool fixed_base = depth > n + 1;
    auto reload_base = [&] {
        e.mov(R12, R13);
        e.shl(R12, 5);
        e.op64_mem(0x03, R12, RBP, 0);  // add r12, [rbp]: the stack's start
    };
    if (!fixed_base) reload_base();
    e.raw({0x83, 0xF8, 0x01});  // cmp eax, 1
    const size_t returned = e.jcc(CC_E);
    if (fixed_base) reload_base();
    e.op32(0x85, RAX, RAX);
    error_exits.push_back(e.jcc(CC_E));
    debugged.emplace_back(e.jmp(), next_);
    if (self_guess) {
        for (size_t at : general) e.bind(at);
        general_call();
        e.patch(e.jmp(), called);
    }
    if (!not_fn.empty() && !native_guess) {
        for (size_t at : not_fn) e.bind(at);
        e.cmp8_imm(R8, kTag, static_cast<uint8_t>(ValueTag::Native));
        native = e.jcc(CC_E);
    } else {
        for (size_t at : not_fn) bails.push_back(at);
    }
    for (size_t at : bails) e.bind(at);
    bails.clear();
    call_out_then_check(call_call_out, static_cast<uint32_t>(pos));
    size_t over_native = e.jmp();
    e.bind(native);
    native_call(pos);
    e.bind(over_native);
    if (!fixed_base) {
        e.bind(returned);
        for (size_t at : leaf_done) e.bind(at);
        return;
    }
    const size_t reloaded = e.jmp();
    e.bind(returned);
    e.lea(R12, R14, -32 * (depth - n));
    e.bind(reloaded);
    for (size_t at : leaf_done) e.bind(at);
}

// Pushes global r8 for the self-call that takes it as its callee. Where it
// holds the object of the running frame's slot 0 (its own closure, which
// every way of pushing a frame puts there, and which nothing writes over
// before the frame's RET) it is pushed without a reference (no count
// block): that slot keeps the object alive until after the callee's frame,
// which the new slot becomes, is gone, whatever becomes of the global
// meanwhile. Every release of such a slot, here or in the interpreter, then
// finds nothing to give up. Any other value is pushed with its reference.
size_t JitCompiler::push_borrowed_self() {
    room_check();
    e.load64(RCX, R12, kObject);
    e.op64_mem(0x3B, RCX, R8, kObject);  // cmp rcx, [r8 + object]
    const size_t other = e.jcc(CC_NE);
    e.load64(R9, R8, kTag);
    e.load64(R10, R8, kPayload);
    e.store64(R14, kTag, R9);
    e.store64(R14, kPayload, R10);
    e.store64(R14, kObject, RCX);
    e.store_imm64(R14, kBlock, 0);
    e.op64i(0, R14, 32);
    return other;
}

// The operands of a CALL are pushed after its callee; walking forward from
// each GETGLOBAL of this function's own name over instructions that push
// and combine values (nothing that jumps or is jumped to) finds the CALL
// that takes that global as its callee. A wrong guess only costs a compare.
bool JitCompiler::likely_self_call(size_t pos) {
    find_self_calls();
    return pos < self_calls.size() && self_calls[pos] == kSelfCall;
}

bool JitCompiler::self_callee(size_t pos) {
    find_self_calls();
    return pos < self_calls.size() && self_calls[pos] == kSelfCallee;
}

size_t JitCompiler::callee_call(size_t p) const {
    int depth = 1;  // values pushed since the callee, the callee included
    for (size_t q = p + fn.instruction_length(p); q < code.size() && !targeted[q]; q += fn.instruction_length(q)) {
        const auto op = static_cast<Opcode>(code[q]);
        if (op == Opcode::CALL) {
            const int m = code[q + 1];
            if (depth == m + 1) return q;
            depth -= m;
        } else if (op == Opcode::GETLOCAL || op == Opcode::GETGLOBAL || op == Opcode::GETUPVAL ||
                   op == Opcode::CONST || op == Opcode::NIL || op == Opcode::TRUE || op == Opcode::FALSE) {
            ++depth;
        } else if ((op >= Opcode::EQ && op <= Opcode::MOD) || op == Opcode::IDXGET ||
                   (op >= Opcode::BITAND && op <= Opcode::BITXOR) || op == Opcode::SHL || op == Opcode::SHR) {
            --depth;
        } else if (op != Opcode::NEG && op != Opcode::NOT && op != Opcode::BITNOT && op != Opcode::FLDGET) {
            return SIZE_MAX;
        }
        if (depth < 1) return SIZE_MAX;
    }
    return SIZE_MAX;
}

void JitCompiler::find_self_calls() {
    if (self_calls.empty()) {
        self_calls.assign(code.size() + 1, 0);
        if (fn.name.empty()) return;
        for (size_t p : starts) {
            if (static_cast<Opcode>(code[p]) != Opcode::GETGLOBAL) continue;
            const uint16_t k = read_u16(code, p + 1);
            if (k >= fn.constants.size() || fn.constants[k].tag != ValueTag::String ||
                fn.constants[k].as_string() != fn.name)
                continue;
            const size_t q = callee_call(p);
            if (q != SIZE_MAX && code[q + 1] == fn.param_count) {
                self_calls[q] = kSelfCall;
                self_calls[p] = kSelfCallee;
            }
        }
    }
}

// A global that holds a native while the function is translated (a
// builtin, usually) still holds it when its CALLs run: those test for a
// native before a closure. A wrong guess costs an instruction.
bool JitCompiler::likely_native_call(size_t pos) {
    if (native_calls_.empty()) {
        native_calls_.assign(code.size() + 1, 0);
        const Vm* vm = current_vm();
        if (!vm || !vm->state) return false;
        const auto& globals = vm->state->globals;
        for (size_t p : starts) {
            if (static_cast<Opcode>(code[p]) != Opcode::GETGLOBAL) continue;
            const uint16_t k = read_u16(code, p + 1);
            if (k >= fn.constants.size() || fn.constants[k].tag != ValueTag::String) continue;
            const auto g = globals.find(fn.constants[k].as_string());
            if (g == globals.end() || g->second.tag != ValueTag::Native) continue;
            const size_t q = callee_call(p);
            if (q != SIZE_MAX) native_calls_[q] = 1;
        }
    }
    return pos < native_calls_.size() && native_calls_[pos];
}

// Whether this function's code has a CLOSURE, the one instruction that can
// leave an open upvalue into its frame.
bool JitCompiler::makes_closures() {
    for (size_t p : starts)
        if (static_cast<Opcode>(code[p]) == Opcode::CLOSURE) return true;
    return false;
}

// r8 = the address of global k from this function's cache, when the cache
// belongs to the running Vm and holds it; bails otherwise. The cache is
// filled only by the Vm's own lookups.
void JitCompiler::cached_global(uint16_t k) {
    if (k >= fn.constants.size()) {
        global_cache();
        cached_global_from_cache(k);
        return;
    }
    // A cache that belongs to the running Vm has an entry for every
    // constant (FnObj::global_slot sizes it so whenever it takes the cache
    // over or reads it, and constants are only added where the owner is
    // cleared), so the owner's test alone covers the bound.
    const JitLayout& L = g_layout;
    e.mov_imm(RAX, word(&fn));
    e.load64(RDX, RBP, L.cache_key);
    e.op64_mem(0x3B, RDX, RAX, L.slots_owner);  // cmp rdx, [owner]
    bail(CC_NE);
    e.load64(RCX, RAX, L.slots);
    e.load64(R8, RCX, 8 * static_cast<int32_t>(k));
    e.op64(0x85, R8, R8);
    bail(CC_E);
}

// rcx = this function's global cache and rdx its size in bytes; bails when
// the cache belongs to another Vm.
void JitCompiler::global_cache() {
    const JitLayout& L = g_layout;
    e.mov_imm(RAX, word(&fn));
    e.load64(RDX, RBP, L.cache_key);
    e.op64_mem(0x3B, RDX, RAX, L.slots_owner);  // cmp rdx, [owner]
    bail(CC_NE);
    e.load64(RCX, RAX, L.slots);
    e.load64(RDX, RAX, L.slots + 8);
    e.op64(0x29, RDX, RCX);  // bytes of cache
}

// r8 = entry k of the cache global_cache loaded; bails past its end or
// where the entry is empty. rcx and rdx stay.
void JitCompiler::cached_global_from_cache(uint16_t k) {
    e.op64i(7, RDX, 8 * static_cast<int32_t>(k));
    bail(CC_BE);
    e.load64(R8, RCX, 8 * static_cast<int32_t>(k));
    e.op64(0x85, R8, R8);
    bail(CC_E);
}

// r8 = the address of the running closure's upvalue n: its own Value once
// closed, else the stack slot it refers to. Bails without a closure, for an
// index past its upvalues and for a slot at or above the top (all the
// interpreter's, which reads nil there and writes nothing).
void JitCompiler::upvalue_address(uint8_t n) {
    const JitLayout& L = g_layout;
    e.load64(RAX, RBX, 32);  // the frame list
    e.load64(RCX, RAX, 8);   // its end
    e.load64(RCX, RCX, -L.frame_size + L.frame_closure);
    e.op64(0x85, RCX, RCX);
    bail(CC_E);
    closure_upvalue_address(n);
}

// The same for the closure in rcx (not null); clobbers rdx, rsi and r9.
void JitCompiler::closure_upvalue_address(uint8_t n) {
    const JitLayout& L = g_layout;
    // Addresses are compared rather than counts: the pointer past upvalue
    // n against the array's end, the slot's address against the top.
    e.load64(RDX, RCX, L.upvalues);
    uint8_t at = RDX;
    if (n) {
        e.lea(RSI, RDX, 16 * static_cast<int32_t>(n));
        at = RSI;
    }
    e.op64_mem(0x3B, at, RCX, L.upvalues + 8);  // cmp at, [rcx + end]
    bail(CC_AE);
    e.load64(R9, at, 0);
    e.op64(0x85, R9, R9);
    bail(CC_E);
    // Closed, as a maker's captures are once it returned, goes straight on.
    e.cmp8_imm(R9, L.up_closed, 0);
    size_t closed = e.jcc(CC_NE);
    // A slot was once a position on the stack, far below where its
    // address could wrap: below the top exactly when below the size.
    e.load64(R8, R9, L.up_slot);
    e.shl(R8, 5);
    e.op64_mem(0x03, R8, RBP, 0);  // add r8, [rbp]: the stack's start
    e.op64(0x39, R8, R14);         // cmp r8, r14
    bail(CC_AE);
    size_t done = e.jmp();
    e.bind(closed);
    e.lea(R8, R9, L.up_value);
    e.bind(done);
}

// At a method call site of one argument (r10 = the closure, r11 = its
// function, both found live with one thread): a callee whose stand-in steps
// a captured counter by its argument has that work done here, with the
// stand-in's tests, and no call. Any other callee falls through to the
// stand-in's own tests (r10 and r11 kept); a test failing before the one
// change goes to `normal`, the caller's own way.
void JitCompiler::counter_step_in_place(const Fused& f, std::vector<size_t>& normal) {
    const JitLayout& L = g_layout;
    const size_t arg = f.target;
    const Opcode arg_op = static_cast<Opcode>(code[arg]);
    if (arg_op == Opcode::CONST) {
        const Value& c = fn.constants[read_u16(code, arg + 1)];
        if (c.object || c.tag != ValueTag::Int || c.payload.i != static_cast<int32_t>(c.payload.i)) return;
    } else if (arg_op != Opcode::GETLOCAL) {
        return;
    }
    std::vector<size_t> saved_bails;
    saved_bails.swap(bails);
    std::vector<size_t> other, late;
    auto form_is = [&](uint32_t form) {
        e.rex(false, 0, R11);
        e.b(0x81);
        e.mem(7, R11, L.jit_leaf_form);
        e.imm32(form);  // cmp dword [r11 + form], form
    };
    form_is(kLeafCounterAddsArg);
    const size_t adds = e.jcc(CC_E);
    form_is(kLeafCounterSubtractsArg);
    other.push_back(e.jcc(CC_NE));
    // The two forms differ only in the operation: one body each.
    std::vector<size_t> subtracts{e.jmp()};
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 0) e.bind(adds);
        else for (size_t at : subtracts) e.bind(at);
        // The frame list's room, as the call would need it.
        e.load64(RAX, RBX, 32);
        e.load64(RDX, RAX, 8);
        e.op64_mem(0x2B, RDX, RAX, 0);   // sub rdx, [rax]
        e.op64_mem(0x3B, RDX, RBX, 56);  // cmp rdx, [rbx + 56]
        bail(CC_AE);
        if (arg_op == Opcode::GETLOCAL) {
            const int32_t at = 32 * code[arg + 1];
            e.cmp8_imm(R12, at + kTag, static_cast<uint8_t>(ValueTag::Int));
            bail(CC_NE);
            e.load64(RDI, R12, at + kPayload);
        } else {
            e.mov_imm(RDI, fn.constants[read_u16(code, arg + 1)].payload.u);
        }
        if (f.sum) {
            // The value the result is added to is an int.
            e.cmp8_imm(R14, -32 + kTag, static_cast<uint8_t>(ValueTag::Int));
            bail(CC_NE);
        }
        if (f.assign) {
            // The result moves into a local holding no object.
            e.rex(true, 0, R12);
            e.b(0x83);
            e.mem(7, R12, 32 * f.b + kBlock);
            e.b(0x00);  // cmp qword [r12 + block], 0
            bail(CC_NE);
        }
        for (size_t at : bails) normal.push_back(at);
        bails.clear();
        // The found field stays in r11 while the capture's address is found
        // (which clobbers r9); later failures put it back.
        e.mov(R11, R9);
        e.mov(RCX, R10);
        closure_upvalue_address(0);  // r8
        e.cmp8_imm(R8, kTag, static_cast<uint8_t>(ValueTag::Int));
        bail(CC_NE);
        e.load64(RAX, R8, kPayload);
        e.op64(pass == 0 ? 0x01 : 0x29, RAX, RDI);  // add/sub rax, rdi
        bail(CC_O);
        uint8_t result = RAX;
        if (f.sum) {
            e.load64(RSI, R14, -32 + kPayload);
            e.op64(f.op == Opcode::ADD ? 0x01 : 0x29, RSI, RAX);  // add/sub rsi, rax
            bail(CC_O);
            result = RSI;
        }
        // The capture's int tag says it holds no object: only its payload changes.
        e.store64(R8, kPayload, RAX);
        e.op32(0x31, RCX, RCX);
        if (f.assign) {
            // The value added to, an int, goes from the stack.
            if (f.sum) e.op64i(5, R14, 32);
            const int32_t at = 32 * f.b;
            e.store_imm64(R12, at + kTag, static_cast<int32_t>(ValueTag::Int));
            e.store64(R12, at + kPayload, result);
            e.store64(R12, at + kObject, RCX);
        } else if (f.sum) {
            // The sum takes the int's place.
            e.store64(R14, -32 + kPayload, RSI);
        } else {
            e.store_imm64(R14, kTag, static_cast<int32_t>(ValueTag::Int));
            e.store64(R14, kPayload, RAX);
            e.store64(R14, kObject, RCX);
            e.store64(R14, kBlock, RCX);
            e.op64i(0, R14, 32);
        }
        if (!counter_rounds(f, pass == 0)) fast_jump(e.jmp(), f.end);
        for (size_t at : bails) late.push_back(at);
        bails.clear();
    }
    // The failed tests left everything as it was but r9.
    for (size_t at : late) e.bind(at);
    e.mov(R9, R11);
    normal.push_back(e.jmp());
    bails.swap(saved_bails);
    for (size_t at : other) e.bind(at);
}

// Where a range loop's whole body starts at `body_at` and its LOOP is at
// `loop_at`, the rounds after one done by the body's own code run here:
// the loop's round and its step as they are emitted at its head, then
// `round`, which jumps to a position to leave and falls through to go on.
// The step's tests failing run the head; locals in `kept` must not be the
// step's. Nothing but the body runs between two rounds, so what the
// body's code tested on the way here holds while `round` changes none of it.
bool JitCompiler::range_rounds(size_t body_at, size_t loop_at, std::initializer_list<uint8_t> kept,
                               const std::function<void()>& round, const std::function<void()>& prepare) {
    if (limited_ || !depth_known_ || loop_at + 3 > code.size() || static_cast<Opcode>(code[loop_at]) != Opcode::LOOP)
        return false;
    const uint16_t back = read_u16(code, loop_at + 1);
    if (back > loop_at + 3) return false;
    const size_t head = loop_at + 3 - back;
    if (!marked[head] || head >= body_at) return false;
    Fused rs;
    if (!match_fused(head, rs) || rs.kind != Fused::RangeStep || rs.end != body_at) return false;
    for (uint8_t n : kept)
        if (n == rs.a || n == rs.c || n == rs.d) return false;
    const int32_t head_depth = depth_[head];
    for (uint8_t n : {rs.a, rs.c, rs.d})
        if (head_depth < 0 || n >= head_depth) return false;
    const size_t at_now = here_pos_;
    if (prepare) prepare();
    const size_t rounds = e.size();
    std::vector<size_t> saved;
    saved.swap(bails);
    loop_round(loop_at);
    const size_t jumps_before = jumps.size();
    set_here(head);
    emit_fused(rs);
    set_here(at_now);
    for (size_t at : bails) jumps.emplace_back(at, head);
    bails.swap(saved);
    // The step's way into the body comes here instead.
    size_t into_body = SIZE_MAX;
    for (size_t k = jumps_before; k < jumps.size(); ++k) {
        if (jumps[k].second == body_at) {
            into_body = jumps[k].first;
            jumps.erase(jumps.begin() + static_cast<std::ptrdiff_t>(k));
            break;
        }
    }
    if (into_body == SIZE_MAX) return false;  // never: the step always goes on into its body
    e.bind(into_body);
    const size_t round_at = e.size();
    round();
    // The rounds after that one: the step above found the counter and the
    // bound ints, the step writes its counter as an int and a round writes
    // only int payloads into slots tagged int, so their tags hold.
    saved.swap(bails);
    loop_round(loop_at);
    const size_t later_jumps = jumps.size();
    set_here(head);
    range_tags_known_ = true;
    emit_fused(rs);
    range_tags_known_ = false;
    set_here(at_now);
    for (size_t at : bails) jumps.emplace_back(at, head);
    bails.swap(saved);
    for (size_t k = later_jumps; k < jumps.size(); ++k) {
        if (jumps[k].second == body_at) {
            e.patch(jumps[k].first, round_at);
            jumps.erase(jumps.begin() + static_cast<std::ptrdiff_t>(k));
            return true;
        }
    }
    e.patch(e.jmp(), rounds);  // never: as above
    return true;
}

// A counter method call as a range loop's whole body (`for i in a..b { s =
// c.m(k) }`, or `s = s + c.m(k)`): on top of the call site's tests, the map, its entry, the
// closure and its form, the capture's place (r8), one thread, the frame
// list's room and the local holding an int stay as they were. The
// capture's tag, another local added to and every overflow are tested
// again; failing, the body's own code runs the round from its start.
bool JitCompiler::counter_rounds(const Fused& f, bool add) {
    if (!f.assign) return false;
    const size_t call_at = here_pos_;
    // With a sum (`s = s + c.m(k)`) the body starts at the GETLOCAL of the
    // value added to, which the rounds read in place.
    size_t body_at = call_at;
    uint8_t x = 0;
    if (f.sum) {
        if (call_at < 2 || static_cast<Opcode>(code[call_at - 2]) != Opcode::GETLOCAL || !depth_known_) return false;
        body_at = call_at - 2;
        x = code[body_at + 1];
        if (depth_[body_at] < 0 || x >= depth_[body_at]) return false;
    }
    const size_t arg = f.target;
    const Opcode arg_op = static_cast<Opcode>(code[arg]);
    return range_rounds(body_at, f.end, {f.b}, [&] {
        if (arg_op == Opcode::GETLOCAL) {
            const int32_t at = 32 * code[arg + 1];
            e.cmp8_imm(R12, at + kTag, static_cast<uint8_t>(ValueTag::Int));
            jumps.emplace_back(e.jcc(CC_NE), body_at);
            e.load64(RDI, R12, at + kPayload);
        } else {
            e.mov_imm(RDI, fn.constants[read_u16(code, arg + 1)].payload.u);
        }
        e.cmp8_imm(R8, kTag, static_cast<uint8_t>(ValueTag::Int));
        jumps.emplace_back(e.jcc(CC_NE), body_at);
        e.load64(RAX, R8, kPayload);
        e.op64(add ? 0x01 : 0x29, RAX, RDI);  // add/sub rax, rdi
        jumps.emplace_back(e.jcc(CC_O), body_at);
        uint8_t result = RAX;
        if (f.sum) {
            // The local assigned holds the int the first round stored.
            if (x != f.b) {
                e.cmp8_imm(R12, 32 * x + kTag, static_cast<uint8_t>(ValueTag::Int));
                jumps.emplace_back(e.jcc(CC_NE), body_at);
            }
            e.load64(RSI, R12, 32 * x + kPayload);
            e.op64(f.op == Opcode::ADD ? 0x01 : 0x29, RSI, RAX);  // add/sub rsi, rax
            jumps.emplace_back(e.jcc(CC_O), body_at);
            result = RSI;
        }
        e.store64(R8, kPayload, RAX);
        e.store64(R12, 32 * f.b + kPayload, result);
    });
}

void JitCompiler::method_arg(size_t q, int32_t slot, std::vector<size_t>& fails) {
    if (method_arg_expr(q)) {
        const int32_t at = 32 * code[q + 1];
        const int64_t k = fn.constants[read_u16(code, q + 3)].payload.i;
        const Opcode op = static_cast<Opcode>(code[q + 5]);
        e.cmp8_imm(R12, at + kTag, static_cast<uint8_t>(ValueTag::Int));
        fails.push_back(e.jcc(CC_NE));
        e.load64(R10, R12, at + kPayload);
        if (op == Opcode::MOD) {
            // As the MOD's own code by a constant: the dividend's sign.
            const DivMagic m = signed_div_magic(static_cast<uint64_t>(k));
            e.mov_imm(RAX, m.multiplier);
            e.imul_wide(R10);
            if (m.multiplier >= (1ull << 63)) e.op64(0x01, RDX, R10);
            if (m.shift > 0) e.sar(RDX, static_cast<uint8_t>(m.shift));
            e.mov(RAX, R10);
            e.shr(RAX, 63);
            e.op64(0x01, RDX, RAX);
            e.imul_imm(RDX, RDX, static_cast<int32_t>(k));
            e.op64(0x29, R10, RDX);
        } else {
            if (op == Opcode::ADD) e.op64i(0, R10, static_cast<int32_t>(k));
            else if (op == Opcode::SUB) e.op64i(5, R10, static_cast<int32_t>(k));
            else e.imul_imm(R10, R10, static_cast<int32_t>(k));
            fails.push_back(e.jcc(CC_O));
        }
        e.store_imm64(R14, slot + kTag, static_cast<int32_t>(ValueTag::Int));
        e.store64(R14, slot + kPayload, R10);
        return;
    }
    if (static_cast<Opcode>(code[q]) == Opcode::GETLOCAL) {
        for (int32_t w = 0; w < 16; w += 8) {
            e.load64(R10, R12, 32 * code[q + 1] + w);
            e.store64(R14, slot + w, R10);
        }
        return;
    }
    const Value& c = fn.constants[read_u16(code, q + 1)];
    e.mov_imm(R10, word_at(c, 0));
    e.store64(R14, slot + kTag, R10);
    e.mov_imm(R10, word_at(c, 1));
    e.store64(R14, slot + kPayload, R10);
}

// A method call through its stand-in, added to a local and assigned, as a
// range loop's whole body (`for i in a..b { s = s + c.m(i) }`), after a
// first round done by the call site's code, which left the stand-in at
// [rsp] and the closure's object at [rsp + 8]: the map, its entry, the
// closure, one thread and the arguments' locals holding no object stay as
// they were (a stand-in changes only int payloads, of captures and of the
// callee's slot above the top). The local added to is read before the call
// (a capture may be it). A stand-in declining runs the round from the
// body's start; a result that is no int, or a sum that overflows, goes on
// with the ADD's or SUB's own code, the value added to pushed below it.
bool JitCompiler::leaf_rounds(const Fused& f) {
    const size_t call_at = here_pos_;
    if (!f.sum || !f.assign || call_at < 2 || !depth_known_ ||
        static_cast<Opcode>(code[call_at - 2]) != Opcode::GETLOCAL)
        return false;
    const size_t body_at = call_at - 2;
    const uint8_t x = code[body_at + 1];
    if (depth_[body_at] < 0 || x >= depth_[body_at]) return false;
    const uint8_t n = f.c;
    const int32_t args = 32 * (n + 2);  // the value added to, the callee, its arguments
    return range_rounds(body_at, f.end, {f.b, x}, [&] {
        if (x != f.b) {
            e.cmp8_imm(R12, 32 * x + kTag, static_cast<uint8_t>(ValueTag::Int));
            jumps.emplace_back(e.jcc(CC_NE), body_at);
        }
        e.load64(RAX, R12, 32 * x + kPayload);
        e.store64(RSP, 16, RAX);
        e.load64(RAX, RSP, 8);
        e.store64(R14, 32 + kObject, RAX);
        e.op32(0x31, RCX, RCX);
        e.store64(R14, 32 + kBlock, RCX);
        size_t q = f.target;
        std::vector<size_t> fails;
        for (uint8_t i = 0; i < n; ++i, q = method_arg_end(q)) {
            const int32_t slot = 32 * (i + 2);
            method_arg(q, slot, fails);
            e.store64(R14, slot + kBlock, RCX);
        }
        for (size_t at : fails) jumps.emplace_back(at, body_at);
        e.lea(R8, R14, 32);
        e.op64i(0, R14, args);
        e.load64(RAX, RSP, 0);
        e.call_rax();
        e.op32(0x85, RAX, RAX);
        const size_t done = e.jcc(CC_NE);
        // Declined, having changed nothing.
        e.op64i(5, R14, args);
        jumps.emplace_back(e.jmp(), body_at);
        e.bind(done);
        std::vector<size_t> other;
        e.cmp8_imm(R14, -32 + kTag, static_cast<uint8_t>(ValueTag::Int));
        other.push_back(e.jcc(CC_NE));
        e.load64(RAX, RSP, 16);
        e.op64_mem(f.op == Opcode::ADD ? 0x03 : 0x2B, RAX, R14, -32 + kPayload);
        other.push_back(e.jcc(CC_O));
        // The local assigned holds the int the first round stored.
        e.store64(R12, 32 * f.b + kPayload, RAX);
        e.op64i(5, R14, 64);
        const size_t over = e.jmp();
        for (size_t at : other) e.bind(at);
        e.store_imm64(R14, -64 + kTag, static_cast<int32_t>(ValueTag::Int));
        e.load64(RAX, RSP, 16);
        e.store64(R14, -64 + kPayload, RAX);
        e.op32(0x31, RCX, RCX);
        e.store64(R14, -64 + kObject, RCX);
        e.store64(R14, -64 + kBlock, RCX);
        jumps.emplace_back(e.jmp(), f.sum);
        e.bind(over);
    });
}

// Field steps on one map as a range loop's whole body (`for i in a..b {
// p.x = p.x + 1; p.y = p.x + i }`), at the last one's end with the map in
// rcx: where the entries the steps found are the ones their cells keep (at
// most five names), those stay in registers and the later rounds step them
// there. Only payloads change, so the map keeps its shape and each entry
// its int tag and no object; every overflow is tested again, and failing,
// the step's own code runs from its start.
bool JitCompiler::field_rounds(const Fused& last) {
    if (step_chain_.empty()) return false;
    const uint8_t map = last.a;
    // Registers the loop's round and step leave alone: its locals lie below
    // the top, so the step addresses them from r12.
    static constexpr uint8_t kReg[] = {R10, R11, RDI, R8, R9};
    std::vector<const std::string*> names;
    std::vector<FieldCell*> cells;
    auto reg_of = [&](const std::string* name, FieldCell* cell) {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return static_cast<int>(i);
        if (!cell || names.size() == std::size(kReg)) return -1;
        names.push_back(name);
        cells.push_back(cell);
        return static_cast<int>(names.size() - 1);
    };
    std::vector<uint8_t> locals;  // the local operands, each once
    const int32_t depth = depth_known_ ? depth_[step_chain_.front().pos] : -1;
    for (const ChainStep& st : step_chain_) {
        if (st.f.a != map || reg_of(st.f.name, st.cell) < 0 || reg_of(st.f.name2, st.cell2) < 0) return false;
        if (st.f.k) continue;
        if (depth < 0 || st.f.b >= depth) return false;
        if (std::find(locals.begin(), locals.end(), st.f.b) == locals.end()) locals.push_back(st.f.b);
    }
    // The cells must hold this map's entries now, and those entries and the
    // local operands ints: a step whose own tests failed on the way here
    // was done by its instructions, which may have left any kind in the
    // entry it set. Else on as ever.
    auto prepare = [&] {
        e.load64(RDX, RCX, g_layout.map_shape);
        for (size_t i = 0; i < cells.size(); ++i) {
            e.mov_imm(RAX, word(cells[i]));
            e.op64_mem(0x3B, RDX, RAX, 0);  // cmp rdx, [rax + shape]
            fast_jump(e.jcc(CC_NE), last.end);
            e.load64(kReg[i], RAX, 8);
            e.cmp8_imm(kReg[i], kTag, static_cast<uint8_t>(ValueTag::Int));
            fast_jump(e.jcc(CC_NE), last.end);
        }
        for (uint8_t n : locals) {
            e.cmp8_imm(R12, 32 * n + kTag, static_cast<uint8_t>(ValueTag::Int));
            fast_jump(e.jcc(CC_NE), last.end);
        }
    };
    const std::vector<ChainStep> chain = step_chain_;
    return range_rounds(chain.front().pos, last.end, {map}, [&] {
        // Nothing but the rounds and the loop's step runs from here: the
        // entries keep their int tags (only payloads change) and the locals
        // theirs (the step writes its counter as an int).
        for (const ChainStep& st : chain) {
            const Fused& f = st.f;
            const uint8_t from = kReg[reg_of(f.name, nullptr)];
            const uint8_t to = kReg[reg_of(f.name2, nullptr)];
            e.load64(RSI, from, kPayload);
            const bool add = f.op == Opcode::ADD;
            if (f.k) e.op64i(add ? 0 : 5, RSI, static_cast<int32_t>(f.k->payload.i));
            else e.op64_mem(add ? 0x03 : 0x2B, RSI, R12, 32 * f.b + kPayload);
            jumps.emplace_back(e.jcc(CC_O), st.pos);
            e.store64(to, kPayload, RSI);
        }
    }, prepare);
}

// The stand-in for a frame (FnObj::jit_leaf) of a body that is only a
// captured int stepped by an int argument or constant and read back
// (`n = n + k; return n`), a captured value read (`return n`), or a sum or
// difference of two ints from arguments, captures and constants (`return x
// + i`). Called from machine code with r8 = the callee's slot (its
// arguments above it), r14 = the top: every test comes before the first
// change, so giving up (eax = 0) leaves the call to the frame's way, which
// meets the same case and reports it as ever; r8, r9 and r11 are as they
// came then. Done (eax = 1), the result is in the callee's slot, just below
// the top. Only the body without a step limit calls it (a limit counts the
// call's steps; the body is chosen once per entry, as the interpreter reads
// the limit once per run). A full frame list, an argument holding an
// object, the callee's last reference and other threads all give up.
bool JitCompiler::emit_leaf() {
    auto op_at = [&](size_t at) { return at < code.size() ? static_cast<Opcode>(code[at]) : Opcode::HALT; };
    auto plain = [&](size_t at) { return at < code.size() && !targeted[at]; };
    // An operand byte, or -1 past the end: code cut short matches nothing.
    auto byte_at = [&](size_t at) { return at < code.size() ? static_cast<int>(code[at]) : -1; };
    // An int operand: an argument, a capture or a small constant.
    struct Operand {
        Opcode op = Opcode::HALT;
        uint8_t index = 0;
        const Value* k = nullptr;
    };
    auto operand = [&](size_t at, Operand& o) {
        if (!plain(at)) return false;
        o.op = op_at(at);
        if (o.op == Opcode::CONST) {
            if (at + 2 >= code.size()) return false;
            const uint16_t c = read_u16(code, at + 1);
            if (c >= fn.constants.size()) return false;
            o.k = &fn.constants[c];
            return !o.k->object && o.k->tag == ValueTag::Int &&
                   o.k->payload.i == static_cast<int32_t>(o.k->payload.i);
        }
        if (byte_at(at + 1) < 0) return false;
        o.index = code[at + 1];
        if (o.op == Opcode::GETLOCAL) return o.index != 0 && o.index <= fn.param_count;
        return o.op == Opcode::GETUPVAL;
    };
    enum { Get, Step, Sum } shape = Get;
    Operand a, b;
    bool add = true;
    size_t q = 0;
    if (!operand(0, a)) return true;
    q += fn.instruction_length(q);
    if (a.op == Opcode::GETUPVAL && plain(q) && op_at(q) == Opcode::RET) {
        shape = Get;
    } else {
        // A second operand, ADD or SUB, then RET, or for a capture stepped
        // by an argument or constant SETUPVAL, POP and GETUPVAL of it first.
        if (!operand(q, b) || (a.op == Opcode::CONST && b.op == Opcode::CONST)) return true;
        q += fn.instruction_length(q);
        if (!plain(q) || (op_at(q) != Opcode::ADD && op_at(q) != Opcode::SUB)) return true;
        add = op_at(q) == Opcode::ADD;
        q += fn.instruction_length(q);
        shape = Sum;
        if (a.op == Opcode::GETUPVAL && b.op != Opcode::GETUPVAL && plain(q) && op_at(q) == Opcode::SETUPVAL &&
            byte_at(q + 1) == a.index) {
            q += fn.instruction_length(q);
            if (!plain(q) || op_at(q) != Opcode::POP) return true;
            q += fn.instruction_length(q);
            if (!plain(q) || op_at(q) != Opcode::GETUPVAL || byte_at(q + 1) != a.index) return true;
            q += fn.instruction_length(q);
            shape = Step;
        }
    }
    if (!plain(q) || op_at(q) != Opcode::RET || fn.param_count > 8) return true;

    const JitLayout& L = g_layout;
    // add, sub or cmp (by the ModRM byte) of 1 and a strong count.
    auto strong_count = [&](uint8_t modrm) {
        e.raw({0x83, modrm});
        e.imm32(kStrongCount);
        e.b(0x01);
    };
    std::vector<size_t> saved_bails;
    saved_bails.swap(bails);
    leaf_ = e.size();
    if (shape == Step && a.index == 0 && b.op == Opcode::GETLOCAL && b.index == 1 && fn.param_count == 1)
        leaf_form_ = add ? kLeafCounterAddsArg : kLeafCounterSubtractsArg;
    e.mov(RDI, R8);
    // The frame list's room, as a pushed frame would need it.
    e.load64(RAX, RBX, 32);
    e.load64(R10, RAX, 8);
    e.op64_mem(0x2B, R10, RAX, 0);   // sub r10, [rax]
    e.op64_mem(0x3B, R10, RBX, 56);  // cmp r10, [rbx + 56]
    bail(CC_AE);
    // Arguments holding objects would need releasing.
    for (uint32_t i = 1; i <= fn.param_count; ++i) {
        if (i == 1) e.load64(RAX, RDI, 32 * static_cast<int32_t>(i) + kBlock);
        else e.op64_mem(0x0B, RAX, RDI, 32 * static_cast<int32_t>(i) + kBlock);  // or rax, [...]
    }
    if (fn.param_count > 0) {
        e.op64(0x85, RAX, RAX);
        bail(CC_NE);
    }
    // An operand's int into `reg` (r10 or r11); a capture's address stays in r8.
    auto load_int = [&](const Operand& o, uint8_t reg) {
        if (o.op == Opcode::CONST) {
            e.mov_imm(reg, o.k->payload.u);
            return;
        }
        uint8_t base = RDI;
        int32_t disp = 32 * o.index;
        if (o.op == Opcode::GETUPVAL) {
            e.load64(RCX, RDI, kObject);
            closure_upvalue_address(o.index);  // r8
            base = R8;
            disp = 0;
        }
        e.cmp8_imm(base, disp + kTag, static_cast<uint8_t>(ValueTag::Int));
        bail(CC_NE);
        e.load64(reg, base, disp + kPayload);
    };
    if (shape == Get) {
        e.load64(RCX, RDI, kObject);
        closure_upvalue_address(a.index);  // r8
    } else {
        // The capture last, so that a step's address stays in r8.
        load_int(b, R11);
        load_int(a, R10);
        e.op64(add ? 0x01 : 0x29, R10, R11);  // add/sub r10, r11
        bail(CC_O);
    }
    // The callee's reference goes: only while others remain, with one thread.
    e.load64(RSI, RDI, kBlock);
    e.op64(0x85, RSI, RSI);
    const size_t no_callee_ref = e.jcc(CC_E);
    test_single_threaded(RAX);
    bail(CC_E);
    strong_count(0xBE);  // cmp dword [rsi + strong count], 1
    bail(CC_BE);
    e.bind(no_callee_ref);
    auto release_callee = [&] {
        e.op64(0x85, RSI, RSI);
        const size_t none = e.jcc(CC_E);
        strong_count(0xAE);  // sub dword [rsi + strong count], 1
        e.bind(none);
    };
    if (shape != Get) {
        // From here on nothing gives up. The capture's int tag says it
        // holds no object: only its payload changes.
        if (shape == Step) e.store64(R8, kPayload, R10);
        release_callee();
        e.store_imm64(RDI, kTag, static_cast<int32_t>(ValueTag::Int));
        e.store64(RDI, kPayload, R10);
        e.op32(0x31, RCX, RCX);
        e.store64(RDI, kObject, RCX);
        e.store64(RDI, kBlock, RCX);
    } else {
        // The value read takes a reference of its own before the callee's
        // goes, which may be the same.
        e.load64(RDX, R8, kBlock);
        e.op64(0x85, RDX, RDX);
        const size_t no_ref = e.jcc(CC_E);
        test_single_threaded(RAX);
        bail(CC_E);
        strong_count(0x82);  // add dword [rdx + strong count], 1
        e.bind(no_ref);
        release_callee();
        e.load64(RAX, R8, kTag);
        e.load64(RCX, R8, kPayload);
        e.load64(R9, R8, kObject);
        e.store64(RDI, kTag, RAX);
        e.store64(RDI, kPayload, RCX);
        e.store64(RDI, kObject, R9);
        e.store64(RDI, kBlock, RDX);
    }
    e.lea(R14, RDI, 32);
    e.store64(RBP, 8, R14);
    e.mov_imm(RAX, 1);
    e.ret();
    for (size_t at : bails) e.bind(at);
    bails.swap(saved_bails);
    e.mov(R8, RDI);
    e.load64(R9, R8, kObject);
    e.load64(R11, R9, L.function);
    e.op32(0x31, RAX, RAX);
    e.ret();
    return true;
}

// The stand-in for a frame (as emit_leaf's, with its conventions) of a
// larger body of int work: its arguments, its own locals, constants and its
// captures combined by ADD, SUB, MUL, MOD by a constant and compares, with
// forward branches, ending in RET. Each way through the body is worked out
// in registers on its own (a branch's rest is laid out once per way, for a
// few ways at most), every test (tags, overflows, the captures' places)
// before the first change: the captures assigned are written only at the
// RET, with the result, so giving up anywhere leaves the call to the
// frame's way untouched. A body that does anything else, or needs more
// registers than there are, gets no stand-in.
void JitCompiler::emit_body_leaf() {
    const JitLayout& L = g_layout;
    const uint32_t n = fn.param_count;
    const size_t nups = fn.upvalue_index.size();
    if (n > 8 || nups > 8 || code.empty()) return;
    constexpr size_t kMaxUps = 8;
    // Slot i from r14, the top at entry (just above the arguments).
    const int32_t base = -32 * static_cast<int32_t>(n + 1);
    auto slot = [&](size_t i) { return base + 32 * static_cast<int32_t>(i); };
    // Past a slot's last GETLOCAL its value is no longer needed.
    std::vector<int64_t> last_get(256, -1);
    uint32_t named_ups = 0;  // the captures the body names, by bit
    size_t top_up = 0;
    for (size_t q = 0; q < code.size();) {
        const size_t len = fn.instruction_length(q);
        if (len == 0 || q + len > code.size()) return;
        const Opcode op = static_cast<Opcode>(code[q]);
        if (op == Opcode::GETLOCAL) last_get[code[q + 1]] = static_cast<int64_t>(q);
        if (op == Opcode::GETUPVAL || op == Opcode::SETUPVAL) {
            if (code[q + 1] >= nups) return;
            named_ups |= 1u << code[q + 1];
            top_up = std::max<size_t>(top_up, code[q + 1]);
        }
        q += len;
    }
    auto named = [&](size_t j, size_t pc) {
        if (j >= 1 && j <= n) return true;
        for (const LocalRange& r : fn.local_ranges)
            if (r.slot == j && r.start <= pc && pc < r.end) return true;
        return false;
    };
    struct V {
        // Map: a map's object (not a reference of its own) read from capture i.
        enum Kind : uint8_t { Gone, Param, Reg, Int, Bool, Nil, Flags, Map } kind = Gone;
        uint8_t reg = 0;
        Cond cc = CC_E;
        int64_t i = 0;
    };
    auto int_v = [](int64_t i) {
        V v;
        v.kind = V::Int;
        v.i = i;
        return v;
    };
    auto reg_v = [](uint8_t r) {
        V v;
        v.kind = V::Reg;
        v.reg = r;
        return v;
    };
    auto bool_v = [](bool b) {
        V v;
        v.kind = V::Bool;
        v.i = b;
        return v;
    };
    struct Way {
        std::vector<V> stack;
        V up[kMaxUps];      // a capture's value as this way has it (Gone: not read)
        int addr[kMaxUps];  // the register holding a capture's address, or -1
        bool dirty[kMaxUps] = {};
        bool int_checked[kMaxUps] = {};
        int ups = -1;  // the register holding the closure's capture array, or -1
        // Entries of maps read from captures, found by name: the entry's
        // address (its value tested to be an int) and its value as this way
        // has it.
        struct Field {
            size_t from = 0;
            const std::string* name = nullptr;
            uint8_t addr = 0;
            V value;
            bool dirty = false;
        };
        std::vector<Field> fields;
        size_t pc = 0;
        size_t from = SIZE_MAX;  // the jump that starts this way
    };
    static constexpr uint8_t kPool[] = {RCX, RSI, RDI, R8, R9, R10, R11};
    auto used = [](const Way& w, uint8_t r) {
        for (const V& v : w.stack)
            if ((v.kind == V::Reg || v.kind == V::Map) && v.reg == r) return true;
        for (size_t u = 0; u < kMaxUps; ++u)
            if (((w.up[u].kind == V::Reg || w.up[u].kind == V::Map) && w.up[u].reg == r) || w.addr[u] == r) return true;
        for (const auto& f : w.fields)
            if (f.addr == r || (f.value.kind == V::Reg && f.value.reg == r)) return true;
        return w.ups == r;
    };
    auto alloc = [&](Way& w, int avoid = -1) -> int {
        for (int pass = 0; pass < 2; ++pass) {
            for (uint8_t r : kPool)
                if (r != avoid && !used(w, r)) return r;
            // Values kept only to be read again are read again instead.
            for (size_t u = 0; u < kMaxUps; ++u)
                if (!w.dirty[u] && w.up[u].kind == V::Reg) w.up[u] = V{};
            for (auto& f : w.fields)
                if (!f.dirty && f.value.kind == V::Reg) f.value = V{};
        }
        return -1;
    };
    auto fits32 = [](int64_t i) { return i == static_cast<int32_t>(i); };
    auto is_int = [](const V& v) { return v.kind == V::Reg || v.kind == V::Int; };

    const size_t start = e.size();
    std::vector<size_t> saved_bails;
    saved_bails.swap(bails);
    auto give_up = [&] {
        e.bytes.resize(start);
        e.last_bound = SIZE_MAX;
        bails.swap(saved_bails);
    };
    // The frame list's room, as a pushed frame would need it.
    e.load64(RAX, RBX, 32);
    e.load64(RDX, RAX, 8);
    e.op64_mem(0x2B, RDX, RAX, 0);   // sub rdx, [rax]
    e.op64_mem(0x3B, RDX, RBX, 56);  // cmp rdx, [rbx + 56]
    bail(CC_AE);
    // Arguments holding objects would need releasing.
    for (uint32_t i = 1; i <= n; ++i) {
        if (i == 1) e.load64(RAX, R14, slot(i) + kBlock);
        else e.op64_mem(0x0B, RAX, R14, slot(i) + kBlock);  // or rax, [...]
    }
    if (n > 0) {
        e.op64(0x85, RAX, RAX);
        bail(CC_NE);
    }
    // The callee's reference goes at the end: only while others remain,
    // with one thread (nothing here can start another).
    e.load64(RAX, R14, slot(0) + kBlock);
    e.op64(0x85, RAX, RAX);
    const size_t no_callee_ref = e.jcc(CC_E);
    test_single_threaded(RDX);
    bail(CC_E);
    e.rex(false, 0, RAX);
    e.b(0x83);
    e.mem(7, RAX, kStrongCount);
    e.b(0x01);  // cmp dword [rax + strong count], 1
    bail(CC_BE);
    e.bind(no_callee_ref);

    // A capture's address into a register of its own, its value tested to
    // be an int (so holding no object) and its place no other capture's.
    // The closure's capture array, its length tested once for the highest
    // capture the body names, stays in a register until every capture the
    // body names has its address.
    auto address = [&](Way& w, size_t u) {
        if (w.addr[u] >= 0) return true;
        if (w.ups < 0) {
            const int r = alloc(w);
            if (r < 0) return false;
            w.ups = r;
            e.load64(RAX, R14, slot(0) + kObject);  // the closure
            e.load64(static_cast<uint8_t>(r), RAX, L.upvalues);
            uint8_t past = static_cast<uint8_t>(r);
            if (top_up) {
                e.lea(RDX, past, 16 * static_cast<int32_t>(top_up));
                past = RDX;
            }
            e.op64_mem(0x3B, past, RAX, L.upvalues + 8);  // cmp past, [rax + end]
            bail(CC_AE);
        }
        const int r = alloc(w);
        if (r < 0) return false;
        const uint8_t a = static_cast<uint8_t>(r);
        e.load64(a, static_cast<uint8_t>(w.ups), 16 * static_cast<int32_t>(u));
        e.op64(0x85, a, a);
        bail(CC_E);
        e.cmp8_imm(a, L.up_closed, 0);
        const size_t open = e.jcc(CC_E);
        e.lea(a, a, L.up_value);
        const size_t resume = e.size();
        for (size_t o = 0; o < kMaxUps; ++o) {
            if (w.addr[o] < 0) continue;
            e.op64(0x39, a, static_cast<uint8_t>(w.addr[o]));
            bail(CC_E);
        }
        // An open one's slot lies below the top (see closure_upvalue_address),
        // out of line: a maker's captures are mostly closed.
        const size_t over = e.jmp();
        e.bind(open);
        e.load64(a, a, L.up_slot);
        e.shl(a, 5);
        e.op64_mem(0x03, a, RBP, 0);  // add a, [rbp]: the stack's start
        e.op64(0x39, a, R14);         // cmp a, r14
        bail(CC_AE);
        e.patch(e.jmp(), resume);
        e.bind(over);
        w.addr[u] = a;
        bool all = true;
        for (size_t o = 0; o < kMaxUps; ++o)
            if ((named_ups >> o & 1) && w.addr[o] < 0) all = false;
        if (all) w.ups = -1;
        return true;
    };
    auto int_capture = [&](Way& w, size_t u) {
        if (!address(w, u)) return false;
        if (!w.int_checked[u]) {
            e.cmp8_imm(static_cast<uint8_t>(w.addr[u]), kTag, static_cast<uint8_t>(ValueTag::Int));
            bail(CC_NE);
            w.int_checked[u] = true;
        }
        return true;
    };
    // The instruction that takes the value pushed by the one at pc: FLDGET
    // or FLDSET when it is their map, else the value is taken as an int.
    auto taken_as_map = [&](size_t pc) {
        int depth = 1;
        for (size_t q = pc + fn.instruction_length(pc); q < code.size(); q += fn.instruction_length(q)) {
            const Opcode op = static_cast<Opcode>(code[q]);
            int pops = 0, pushes = 0;
            switch (op) {
                case Opcode::GETLOCAL: case Opcode::GETUPVAL: case Opcode::CONST:
                case Opcode::NIL: case Opcode::TRUE: case Opcode::FALSE: pushes = 1; break;
                case Opcode::SETLOCAL: case Opcode::SETUPVAL: break;
                case Opcode::ADD: case Opcode::SUB: case Opcode::MUL: case Opcode::MOD:
                case Opcode::EQ: case Opcode::NE: case Opcode::LT: case Opcode::LE:
                case Opcode::GT: case Opcode::GE: pops = 2; pushes = 1; break;
                case Opcode::FLDGET:
                    if (depth == 1) return true;
                    break;
                case Opcode::FLDSET:
                    if (depth == 2) return true;
                    pops = 2;
                    pushes = 1;
                    break;
                default: return false;
            }
            depth -= pops;
            if (depth <= 0) return false;
            depth += pushes;
        }
        return false;
    };
    // The entry of map m (from capture u, no module map) named `name`:
    // where the map keeps the shape it had when this look-up last found it,
    // the entry kept then; else the small map's scan, which keeps what it
    // finds. A map that is not small, a missing name and an entry holding no
    // int give up.
    auto field = [&](Way& w, const V& m, const std::string& name) -> typename Way::Field* {
        for (auto& f : w.fields)
            if (f.from == static_cast<size_t>(m.i) && *f.name == name) return &f;
        if (!is_interned(name) || w.fields.size() >= 6) return nullptr;
        const int r = alloc(w);
        if (r < 0) return nullptr;
        const uint8_t a = static_cast<uint8_t>(r);
        FieldCell* cell = cell_.new_cell();
        e.mov_imm(RAX, word(cell));
        e.load64(RDX, m.reg, L.map_shape);
        e.op64_mem(0x3B, RDX, RAX, 0);  // cmp rdx, [rax + shape]
        const size_t kept = e.jcc(CC_E);
        e.load64(RAX, m.reg, L.map_slots);
        e.op64_mem(0x3B, RAX, m.reg, L.map_slots + 8);
        bail(CC_NE);
        e.load64(a, m.reg, L.map_items);
        e.load64(RDX, m.reg, L.map_items + 8);
        e.mov_imm(RAX, word(&name));
        const size_t loop = e.size();
        e.op64(0x39, a, RDX);  // cmp a, rdx
        bail(CC_AE);
        e.op64_mem(0x3B, RAX, a, L.entry_name);  // cmp rax, [a + name]
        const size_t hit = e.jcc(CC_E);
        e.op64i(0, a, L.entry_size);
        e.patch(e.jmp(), loop);
        e.bind(hit);
        e.op64i(0, a, L.entry_value);
        // Kept for next time only while no other thread can read the cell.
        test_single_threaded(RAX);
        const size_t shared = e.jcc(CC_E);
        e.mov_imm(RAX, word(cell));
        e.load64(RDX, m.reg, L.map_shape);
        e.store64(RAX, 0, RDX);
        e.store64(RAX, 8, a);
        e.bind(shared);
        const size_t found = e.jmp();
        e.bind(kept);
        e.load64(a, RAX, 8);
        e.bind(found);
        e.cmp8_imm(a, kTag, static_cast<uint8_t>(ValueTag::Int));
        bail(CC_NE);
        // Entries of one map by other names are other entries; the same
        // map may come through another capture.
        for (const auto& f : w.fields) {
            if (f.from == static_cast<size_t>(m.i)) continue;
            e.op64(0x39, a, f.addr);
            bail(CC_E);
        }
        typename Way::Field f;
        f.from = static_cast<size_t>(m.i);
        f.name = &name;
        f.addr = a;
        w.fields.push_back(f);
        return &w.fields.back();
    };
    auto load_into = [&](uint8_t dst, const V& v) {
        if (v.kind == V::Reg) {
            if (v.reg != dst) e.mov(dst, v.reg);
        } else {
            e.mov_imm(dst, static_cast<uint64_t>(v.i));
        }
    };
    auto arith = [&](Way& w, Opcode op, V a, V b) {
        if (a.kind == V::Int && b.kind == V::Int) {
            int64_t r = 0;
            bool over = false;
            if (op == Opcode::ADD) over = __builtin_add_overflow(a.i, b.i, &r);
            else if (op == Opcode::SUB) over = __builtin_sub_overflow(a.i, b.i, &r);
            else if (op == Opcode::MUL) over = __builtin_mul_overflow(a.i, b.i, &r);
            else if (b.i == 0 || b.i == -1) over = true;
            else r = a.i % b.i;
            if (over) return false;
            w.stack.push_back(int_v(r));
            return true;
        }
        if (op == Opcode::MOD) {
            // By a constant divisor only, as the MOD's own code does it.
            if (b.kind != V::Int || b.i < 2 || !fits32(b.i) || a.kind != V::Reg) return false;
            const uint8_t x = a.reg;
            int dst = used(w, x) ? alloc(w) : x;
            if (dst < 0) return false;
            const DivMagic m = signed_div_magic(static_cast<uint64_t>(b.i));
            e.mov_imm(RAX, m.multiplier);
            e.imul_wide(x);
            if (m.multiplier >= (1ull << 63)) e.op64(0x01, RDX, x);
            if (m.shift > 0) e.sar(RDX, static_cast<uint8_t>(m.shift));
            e.mov(RAX, x);
            e.shr(RAX, 63);
            e.op64(0x01, RDX, RAX);  // the quotient, rounded toward zero
            e.imul_imm(RDX, RDX, static_cast<int32_t>(b.i));
            if (dst != x) e.mov(static_cast<uint8_t>(dst), x);
            e.op64(0x29, static_cast<uint8_t>(dst), RDX);
            w.stack.push_back(reg_v(static_cast<uint8_t>(dst)));
            return true;
        }
        if (op != Opcode::SUB && a.kind == V::Int) std::swap(a, b);
        const int avoid = b.kind == V::Reg ? b.reg : -1;
        int dst = a.kind == V::Reg && !used(w, a.reg) && a.reg != avoid ? a.reg : alloc(w, avoid);
        if (dst < 0) return false;
        const uint8_t d = static_cast<uint8_t>(dst);
        load_into(d, a);
        uint8_t by = 0;
        if (b.kind == V::Reg) {
            by = b.reg;
        } else if (!fits32(b.i)) {
            e.mov_imm(RAX, static_cast<uint64_t>(b.i));
            by = RAX;
        }
        if (b.kind == V::Int && fits32(b.i)) {
            const int32_t imm = static_cast<int32_t>(b.i);
            if (op == Opcode::ADD) e.op64i(0, d, imm);
            else if (op == Opcode::SUB) e.op64i(5, d, imm);
            else e.imul_imm(d, d, imm);
        } else if (op == Opcode::ADD) {
            e.op64(0x01, d, by);
        } else if (op == Opcode::SUB) {
            e.op64(0x29, d, by);
        } else {
            e.imul64(d, by);
        }
        bail(CC_O);  // the interpreter widens to a decimal
        w.stack.push_back(reg_v(d));
        return true;
    };
    auto compare = [&](Way& w, Opcode op, V a, V b, size_t next) {
        if (a.kind == V::Int && b.kind == V::Int) {
            bool r = false;
            switch (op) {
                case Opcode::EQ: r = a.i == b.i; break;
                case Opcode::NE: r = a.i != b.i; break;
                case Opcode::LT: r = a.i < b.i; break;
                case Opcode::LE: r = a.i <= b.i; break;
                case Opcode::GT: r = a.i > b.i; break;
                default: r = a.i >= b.i; break;
            }
            w.stack.push_back(bool_v(r));
            return true;
        }
        // The flags live only up to a JUMPF or JUMPT right after.
        if (next >= code.size() ||
            (static_cast<Opcode>(code[next]) != Opcode::JUMPF && static_cast<Opcode>(code[next]) != Opcode::JUMPT))
            return false;
        Cond cc = op == Opcode::EQ ? CC_E : op == Opcode::NE ? CC_NE : op == Opcode::LT ? CC_L
                  : op == Opcode::LE ? CC_LE : op == Opcode::GT ? CC_G : CC_GE;
        if (a.kind == V::Int) {
            std::swap(a, b);
            cc = cc == CC_L ? CC_G : cc == CC_G ? CC_L : cc == CC_LE ? CC_GE : cc == CC_GE ? CC_LE : cc;
        }
        if (b.kind == V::Reg) {
            e.op64(0x39, a.reg, b.reg);  // cmp a, b
        } else if (fits32(b.i)) {
            e.op64i(7, a.reg, static_cast<int32_t>(b.i));
        } else {
            e.mov_imm(RAX, static_cast<uint64_t>(b.i));
            e.op64(0x39, a.reg, RAX);
        }
        V f;
        f.kind = V::Flags;
        f.cc = cc;
        w.stack.push_back(f);
        return true;
    };
    // RET: the captures assigned, the callee's reference and the result
    // into slot 0, none of which can fail.
    auto finish = [&](Way& w) {
        const V r = w.stack.back();
        if (r.kind != V::Reg && r.kind != V::Int && r.kind != V::Bool && r.kind != V::Nil) return false;
        for (size_t u = 0; u < kMaxUps; ++u) {
            if (!w.dirty[u]) continue;
            const uint8_t a = static_cast<uint8_t>(w.addr[u]);
            if (w.up[u].kind == V::Reg) {
                e.store64(a, kPayload, w.up[u].reg);
            } else if (fits32(w.up[u].i)) {
                e.store_imm64(a, kPayload, static_cast<int32_t>(w.up[u].i));
            } else {
                e.mov_imm(RAX, static_cast<uint64_t>(w.up[u].i));
                e.store64(a, kPayload, RAX);
            }
        }
        for (const auto& f : w.fields) {
            if (!f.dirty) continue;
            if (f.value.kind == V::Reg) {
                e.store64(f.addr, kPayload, f.value.reg);
            } else if (fits32(f.value.i)) {
                e.store_imm64(f.addr, kPayload, static_cast<int32_t>(f.value.i));
            } else {
                e.mov_imm(RAX, static_cast<uint64_t>(f.value.i));
                e.store64(f.addr, kPayload, RAX);
            }
        }
        e.load64(RAX, R14, slot(0) + kBlock);
        e.op64(0x85, RAX, RAX);
        const size_t none = e.jcc(CC_E);
        e.rex(false, 0, RAX);
        e.b(0x83);
        e.mem(5, RAX, kStrongCount);
        e.b(0x01);  // sub dword [rax + strong count], 1
        e.bind(none);
        const ValueTag tag = r.kind == V::Bool ? ValueTag::Bool : r.kind == V::Nil ? ValueTag::Nil : ValueTag::Int;
        e.store_imm64(R14, slot(0) + kTag, static_cast<int32_t>(tag));
        if (r.kind == V::Reg) {
            e.store64(R14, slot(0) + kPayload, r.reg);
        } else if (fits32(r.i)) {
            e.store_imm64(R14, slot(0) + kPayload, static_cast<int32_t>(r.i));
        } else {
            e.mov_imm(RAX, static_cast<uint64_t>(r.i));
            e.store64(R14, slot(0) + kPayload, RAX);
        }
        e.op32(0x31, RDX, RDX);
        e.store64(R14, slot(0) + kObject, RDX);
        e.store64(R14, slot(0) + kBlock, RDX);
        e.lea(R14, R14, slot(0) + 32);
        e.store64(RBP, 8, R14);
        e.mov_imm(RAX, 1);
        e.ret();
        return true;
    };

    // One way from its start to its RET; false: no stand-in.
    std::vector<Way> ways;
    auto run = [&](Way& w) {
        for (int steps = 0; steps < 512; ++steps) {
            const size_t pc = w.pc;
            if (pc >= code.size() || !marked[pc]) return false;
            for (size_t j = 1; j < w.stack.size(); ++j)
                if (w.stack[j].kind != V::Gone && last_get[j] < static_cast<int64_t>(pc) && named(j, pc))
                    w.stack[j] = V{};
            const Opcode op = static_cast<Opcode>(code[pc]);
            const size_t next = pc + fn.instruction_length(pc);
            auto pop = [&] {
                V v = w.stack.back();
                w.stack.pop_back();
                return v;
            };
            switch (op) {
                case Opcode::GETLOCAL: {
                    const size_t j = code[pc + 1];
                    if (j >= w.stack.size()) return false;
                    if (w.stack[j].kind == V::Param) {
                        const int r = alloc(w);
                        if (r < 0) return false;
                        e.cmp8_imm(R14, slot(j) + kTag, static_cast<uint8_t>(ValueTag::Int));
                        bail(CC_NE);
                        e.load64(static_cast<uint8_t>(r), R14, slot(j) + kPayload);
                        w.stack[j] = reg_v(static_cast<uint8_t>(r));
                    }
                    if (w.stack[j].kind == V::Gone || w.stack[j].kind == V::Flags) return false;
                    w.stack.push_back(w.stack[j]);
                    break;
                }
                case Opcode::SETLOCAL: {
                    const size_t j = code[pc + 1];
                    if (j == 0 || j + 1 >= w.stack.size() || w.stack.back().kind == V::Flags) return false;
                    w.stack[j] = w.stack.back();
                    break;
                }
                case Opcode::POP:
                    if (w.stack.size() <= n + 1) return false;
                    w.stack.pop_back();
                    break;
                case Opcode::CONST: {
                    const uint16_t k = read_u16(code, pc + 1);
                    if (k >= fn.constants.size()) return false;
                    const Value& c = fn.constants[k];
                    if (c.object) return false;
                    if (c.tag == ValueTag::Int) w.stack.push_back(int_v(c.payload.i));
                    else if (c.tag == ValueTag::Bool) w.stack.push_back(bool_v(c.payload.b));
                    else if (c.tag == ValueTag::Nil) w.stack.push_back(V{V::Nil});
                    else return false;
                    break;
                }
                case Opcode::NIL: w.stack.push_back(V{V::Nil}); break;
                case Opcode::TRUE: w.stack.push_back(bool_v(true)); break;
                case Opcode::FALSE: w.stack.push_back(bool_v(false)); break;
                case Opcode::ADD:
                case Opcode::SUB:
                case Opcode::MUL:
                case Opcode::MOD:
                case Opcode::EQ:
                case Opcode::NE:
                case Opcode::LT:
                case Opcode::LE:
                case Opcode::GT:
                case Opcode::GE: {
                    if (w.stack.size() < n + 3) return false;
                    const V b = pop();
                    const V a = pop();
                    if (!is_int(a) || !is_int(b)) return false;
                    const bool arithmetic = op == Opcode::ADD || op == Opcode::SUB || op == Opcode::MUL || op == Opcode::MOD;
                    if (!(arithmetic ? arith(w, op, a, b) : compare(w, op, a, b, next))) return false;
                    break;
                }
                case Opcode::JUMP:
                    w.pc = pc + 3 + read_u16(code, pc + 1);
                    continue;
                case Opcode::JUMPF:
                case Opcode::JUMPT: {
                    const size_t target = pc + 3 + read_u16(code, pc + 1);
                    const bool jumps_if = op == Opcode::JUMPT;
                    V& t = w.stack.back();
                    if (t.kind == V::Gone) return false;
                    if (t.kind == V::Flags) {
                        if (ways.size() >= 8) return false;
                        Way other = w;
                        other.stack.back() = bool_v(jumps_if);
                        other.pc = target;
                        other.from = e.jcc(static_cast<Cond>(jumps_if ? t.cc : t.cc ^ 1));
                        ways.push_back(std::move(other));
                        t = bool_v(!jumps_if);
                        break;
                    }
                    // Known truthiness: nil and false are false, an int true.
                    const bool truthy = t.kind == V::Nil ? false : t.kind == V::Bool ? t.i != 0 : true;
                    if (truthy == jumps_if) {
                        w.pc = target;
                        continue;
                    }
                    break;
                }
                case Opcode::GETUPVAL: {
                    const size_t u = code[pc + 1];
                    if (u >= nups) return false;
                    if (w.up[u].kind == V::Gone && taken_as_map(pc)) {
                        // A map: its object, which the capture keeps alive.
                        if (!address(w, u)) return false;
                        const uint8_t a = static_cast<uint8_t>(w.addr[u]);
                        e.cmp8_imm(a, kTag, static_cast<uint8_t>(ValueTag::Map));
                        bail(CC_NE);
                        e.load64(a, a, kObject);
                        e.op64(0x85, a, a);
                        bail(CC_E);
                        // A module map's bindings change without a new shape.
                        e.load64(RAX, a, L.map_bindings);
                        e.op64_mem(0x3B, RAX, a, L.map_bindings + 8);  // cmp rax, [a + end]
                        bail(CC_NE);
                        V m;
                        m.kind = V::Map;
                        m.reg = a;
                        m.i = static_cast<int64_t>(u);
                        w.up[u] = m;
                        w.addr[u] = -1;  // no longer its address
                    } else if (w.up[u].kind == V::Gone) {
                        if (!int_capture(w, u)) return false;
                        const int r = alloc(w);
                        if (r < 0) return false;
                        e.load64(static_cast<uint8_t>(r), static_cast<uint8_t>(w.addr[u]), kPayload);
                        w.up[u] = reg_v(static_cast<uint8_t>(r));
                    }
                    w.stack.push_back(w.up[u]);
                    break;
                }
                case Opcode::FLDGET:
                case Opcode::FLDSET: {
                    const std::string* name = field_name(fn, static_cast<uint32_t>(pc));
                    const bool set = op == Opcode::FLDSET;
                    if (!name || w.stack.size() < n + (set ? 3 : 2)) return false;
                    const V value = set ? pop() : V{};
                    const V m = pop();
                    if (m.kind != V::Map || (set && !is_int(value))) return false;
                    auto* f = field(w, m, *name);
                    if (!f) return false;
                    if (set) {
                        f->value = value;
                        f->dirty = true;
                    } else if (f->value.kind == V::Gone) {
                        const uint8_t a = f->addr;
                        const int r = alloc(w);
                        if (r < 0) return false;
                        f = nullptr;  // alloc may not move the list, but reads it again anyway
                        for (auto& g : w.fields)
                            if (g.addr == a) f = &g;
                        e.load64(static_cast<uint8_t>(r), a, kPayload);
                        f->value = reg_v(static_cast<uint8_t>(r));
                    }
                    w.stack.push_back(f->value);
                    break;
                }
                case Opcode::SETUPVAL: {
                    const size_t u = code[pc + 1];
                    if (u >= nups || !is_int(w.stack.back()) || w.up[u].kind == V::Map || !int_capture(w, u))
                        return false;
                    w.up[u] = w.stack.back();
                    w.dirty[u] = true;
                    break;
                }
                case Opcode::RET:
                    return finish(w);
                default:
                    return false;
            }
            w.pc = next;
        }
        return false;
    };
    Way first;
    for (uint32_t i = 0; i <= n; ++i) first.stack.push_back(V{i == 0 ? V::Gone : V::Param});
    for (size_t u = 0; u < kMaxUps; ++u) first.addr[u] = -1;
    ways.push_back(std::move(first));
    for (size_t i = 0; i < ways.size(); ++i) {
        Way w = ways[i];
        if (w.from != SIZE_MAX) e.bind(w.from);
        if (!run(w) || e.size() - start > 8192) {
            give_up();
            return;
        }
    }
    for (size_t at : bails) e.bind(at);
    bails.swap(saved_bails);
    e.lea(R8, R14, slot(0));
    e.load64(R9, R8, kObject);
    e.load64(R11, R9, L.function);
    e.op32(0x31, RAX, RAX);
    e.ret();
    leaf_ = start;
}

// RET of a frame that owns nothing needing release: no open upvalues, no
// kept closure, no objects in its locals. The callee's reference is dropped
// only while others remain. The common case returns from the inner entry
// itself; the others end where the caller's exit follows. Everything else
// is Vm::jit_return's.
void JitCompiler::simple_return(size_t pos) {
    const JitLayout& L = g_layout;
    // Open upvalues of outer frames stay open; one into this frame (slot at
    // or above its base) must be closed, which Vm::jit_return does. Only
    // this function's own CLOSUREs can capture its slots (a callee's are
    // closed when it returns, a debugger takes the frame over), so code
    // without any has nothing to look for.
    if (makes_closures()) {
        e.load64(RAX, RBX, 40);  // open upvalues
        e.load64(RCX, RAX, 0);
        size_t scan = e.size();
        e.op64_mem(0x3B, RCX, RAX, 8);  // cmp rcx, [rax + 8]: the list's end
        size_t scanned = e.jcc(CC_AE);
        e.load64(R9, RCX, 0);
        e.op64(0x85, R9, R9);
        bail(CC_E);
        e.load64(R10, R9, g_layout.up_slot);
        e.op64(0x39, R10, R13);  // cmp r10, r13
        bail(CC_AE);
        e.op64i(0, RCX, 16);
        e.patch(e.jmp(), scan);
        e.bind(scanned);
    }
    // rdi = the frame list, r11 = its end: kept for the frame's pop.
    e.load64(RDI, RBX, 32);
    e.load64(R11, RDI, 8);
    e.rex(true, 0, R11);
    e.b(0x83);
    e.mem(7, R11, -L.frame_size + L.frame_keep + 8);
    e.b(0x00);  // cmp qword [r11 + disp32], 0: a kept closure
    bail(CC_NE);
    // The common case first: no local (slot 1 up to the return value)
    // holds an object, which one OR over their count blocks shows, and the
    // process has one thread, so the callee's reference goes by a plain
    // decrement after one check that it is not the last.
    // Where the depth here is known the locals are a fixed run of slots,
    // read without a loop (none at all for a frame of only its arguments'
    // values and the result).
    const int32_t depth = depth_known_ ? depth_[pos] : -1;
    std::vector<size_t> general;
    size_t general2 = 0;
    if (depth >= 2 && depth <= 10 && !recursive()) {
        for (int32_t slot = 1; slot < depth - 1; ++slot) {
            if (slot == 1) e.load64(RDX, R12, 32 * slot + kBlock);
            else e.op64_mem(0x0B, RDX, R12, 32 * slot + kBlock);  // or rdx, [r12 + ...]
        }
        if (depth > 2) {
            e.op64(0x85, RDX, RDX);
            general.push_back(e.jcc(CC_NE));
        }
        callee_release_then_pop(general2);
    } else if (depth >= 2 && depth <= 10) {
        // In a function that calls itself, one OR over slot 0's count block
        // and the locals' finds the commonest case, a self-call's frame (its
        // callee pushed without a reference) with no objects; the rest is
        // sorted out of line.
        e.load64(RDX, R12, kBlock);
        for (int32_t slot = 1; slot < depth - 1; ++slot)
            e.op64_mem(0x0B, RDX, R12, 32 * slot + kBlock);  // or rdx, [r12 + ...]
        const size_t counted = e.jcc(CC_NE);
        const size_t plain = e.size();
        return_value_and_pop();
        inner_exit(1);
        e.bind(counted);
        e.load64(RSI, R12, kBlock);
        for (int32_t slot = 1; slot < depth - 1; ++slot) {
            if (slot == 1) e.load64(RDX, R12, 32 * slot + kBlock);
            else e.op64_mem(0x0B, RDX, R12, 32 * slot + kBlock);  // or rdx, [r12 + ...]
        }
        if (depth > 2) {
            e.op64(0x85, RDX, RDX);
            general.push_back(e.jcc(CC_NE));
        }
        // No local holds an object, so the callee does (rsi).
        size_t last = 0;
        release_rsi_not_last(general2, last);
        bails.push_back(last);
        e.patch(e.jmp(), plain);
    } else {
        e.op32(0x31, RDX, RDX);
        e.lea(RAX, R12, 32);
        e.lea(RCX, R14, -32);
        e.op64(0x39, RAX, RCX);  // cmp rax, rcx
        bail(CC_A);  // the return value must lie above slot 0
        size_t no_locals = e.jcc(CC_E);
        size_t or_loop = e.size();
        e.op64_mem(0x0B, RDX, RAX, kBlock);  // or rdx, [rax + 24]
        e.op64i(0, RAX, 32);
        e.op64(0x39, RAX, RCX);
        e.patch(e.jcc(CC_B), or_loop);
        e.bind(no_locals);
        e.op64(0x85, RDX, RDX);
        general.push_back(e.jcc(CC_NE));
        callee_release_then_pop(general2);
    }

    for (size_t at : general) e.bind(at);
    e.bind(general2);
    // Locals from slot 1 up to the return value. While the process has one
    // thread, a local that holds an object gives up its reference unless it
    // is the last; meeting a last one (or, with other threads, any object)
    // takes back what was given up and leaves the return to Vm::jit_return.
    e.load64(RSI, R12, kBlock);  // the callee's last reference: bail now
    e.op64(0x85, RSI, RSI);
    size_t callee_plain = e.jcc(CC_E);
    e.load32(RAX, RSI, kStrongCount);
    e.raw({0x83, 0xF8, 0x01});  // cmp eax, 1
    bail(CC_BE);
    e.bind(callee_plain);
    load_single_threaded();
    e.mov(R8, RCX);
    e.lea(RAX, R12, 32);
    e.lea(RDX, R14, -32);
    size_t test = e.size();
    e.op64(0x39, RAX, RDX);  // cmp rax, rdx
    size_t done = e.jcc(CC_AE);
    e.load64(RCX, RAX, kBlock);
    e.op64(0x85, RCX, RCX);
    size_t next = e.jcc(CC_E);
    e.op32(0x85, R8, R8);
    size_t undo1 = e.jcc(CC_E);
    e.load32(R9, RCX, kStrongCount);
    e.raw({0x41, 0x83, 0xF9, 0x01});  // cmp r9d, 1
    size_t undo2 = e.jcc(CC_BE);
    e.raw({0x83, 0xA9});  // sub dword [rcx + disp32], 1
    e.imm32(kStrongCount);
    e.b(0x01);
    e.bind(next);
    e.op64i(0, RAX, 32);
    e.patch(e.jmp(), test);
    // Takes back the references of the locals below rax, then bails.
    std::vector<size_t> callee_last;
    const size_t undo = e.size();
    e.op64i(5, RAX, 32);
    e.lea(RCX, R12, 32);
    e.op64(0x39, RAX, RCX);  // cmp rax, rcx
    bail(CC_B);
    e.load64(RCX, RAX, kBlock);
    e.op64(0x85, RCX, RCX);
    e.patch(e.jcc(CC_E), undo);
    e.raw({0x83, 0x81});  // add dword [rcx + disp32], 1
    e.imm32(kStrongCount);
    e.b(0x01);
    e.patch(e.jmp(), undo);
    e.patch(undo1, undo);
    e.patch(undo2, undo);
    e.bind(done);
    // Drop the callee's reference unless it is the last one: a local that
    // was the callee itself may have made it so.
    e.load64(RSI, R12, kBlock);
    e.op64(0x85, RSI, RSI);
    size_t no_object = e.jcc(CC_E);
    drop_ref_unless_last(RSI, callee_last);
    e.bind(no_object);
    size_t returned = e.jmp();
    for (size_t at : callee_last) e.bind(at);
    e.mov(RAX, RDX);  // every local gave up its reference
    e.patch(e.jmp(), undo);
    e.bind(returned);
    e.load64(RDI, RBX, 32);
    e.load64(R11, RDI, 8);
    return_value_and_pop();
}

// GETLOCAL then RET, in the body without a limit, where the depth is known
// and the function makes no closures: with no object in any local, the
// local goes straight into slot 0 as RET's common case would move it there
// once pushed. Anything else goes on to the two instructions' own code,
// which follows.
void JitCompiler::local_return(size_t pos) {
    const size_t ret = pos + fn.instruction_length(pos);
    const uint8_t k = code[pos + 1];
    if (limited_ || !depth_known_ || ret >= code.size() || targeted[ret] ||
        static_cast<Opcode>(code[ret]) != Opcode::RET || makes_closures())
        return;
    const int32_t depth = depth_[pos];  // the return value would be slot `depth`
    if (k == 0 || k >= depth || depth > 10) return;
    const JitLayout& L = g_layout;
    std::vector<size_t> other;
    e.load64(RDI, RBX, 32);
    e.load64(R11, RDI, 8);
    e.rex(true, 0, R11);
    e.b(0x83);
    e.mem(7, R11, -L.frame_size + L.frame_keep + 8);
    e.b(0x00);  // cmp qword [r11 + disp32], 0: a kept closure
    other.push_back(e.jcc(CC_NE));
    // The locals' count blocks, with slot 0's in one OR where the function
    // calls itself (as in simple_return).
    const bool together = recursive();
    e.load64(RDX, R12, together ? kBlock : 32 + kBlock);
    for (int32_t slot = together ? 1 : 2; slot < depth; ++slot)
        e.op64_mem(0x0B, RDX, R12, 32 * slot + kBlock);  // or rdx, [r12 + ...]
    if (!together) {
        other.push_back(e.jcc(CC_NE));
        e.load64(RSI, R12, kBlock);
        e.op64(0x85, RSI, RSI);
    }
    const size_t counted = e.jcc(CC_NE);
    // rdx = 0 from here: the local's count block too.
    const size_t plain = e.size();
    e.load64(R8, R12, 32 * k + kTag);
    e.load64(R9, R12, 32 * k + kPayload);
    e.load64(R10, R12, 32 * k + kObject);
    result_into_slot0_and_pop();
    inner_exit(1);
    e.bind(counted);
    if (together) {
        e.load64(RSI, R12, kBlock);
        e.load64(RDX, R12, 32 + kBlock);
        for (int32_t slot = 2; slot < depth; ++slot)
            e.op64_mem(0x0B, RDX, R12, 32 * slot + kBlock);  // or rdx, [r12 + ...]
        e.op64(0x85, RDX, RDX);
        other.push_back(e.jcc(CC_NE));
    }
    // No local holds an object, so the callee does (rsi).
    size_t multi = 0, last = 0;
    release_rsi_not_last(multi, last);
    other.push_back(multi);
    other.push_back(last);
    e.patch(e.jmp(), plain);
    for (size_t at : other) e.bind(at);
}

// A single-threaded release of rsi's reference while others remain: `multi`
// is the jump taken while other threads run, `last` the one taken when this
// reference is the last.
void JitCompiler::release_rsi_not_last(size_t& multi, size_t& last) {
    test_single_threaded();
    multi = e.jcc(CC_E);
    e.raw({0x83, 0xBE});  // cmp dword [rsi + disp32], 1
    e.imm32(kStrongCount);
    e.b(0x01);
    last = e.jcc(CC_BE);
    e.raw({0x83, 0xAE});  // sub dword [rsi + disp32], 1
    e.imm32(kStrongCount);
    e.b(0x01);
}

// With no object in the locals: the callee's reference (if any) goes while
// others remain, then the return. `multi` is the jump taken while other
// threads run.
void JitCompiler::callee_release_then_pop(size_t& multi) {
    e.load64(RSI, R12, kBlock);
    e.op64(0x85, RSI, RSI);
    size_t plain = e.jcc(CC_E);
    size_t last = 0;
    release_rsi_not_last(multi, last);
    bails.push_back(last);
    e.bind(plain);
    return_value_and_pop();
    inner_exit(1);
}

// Whether this function has a likely self-call: its frames are mostly
// entered by itself, with slot 0 holding no reference.
bool JitCompiler::recursive() {
    find_self_calls();
    for (uint8_t c : self_calls)
        if (c == kSelfCall) return true;
    return false;
}

// ZF set when counts must be changed with locked instructions, as after
// load_single_threaded; one compare of the flag byte where its address fits
// an absolute operand (a non-PIE executable's copy of it).
void JitCompiler::test_single_threaded(uint8_t scratch) {
    const uint64_t at = word(single_threaded_flag());
    if (at >= 0x80000000u) {
        e.mov_imm(scratch, at);
        e.load8zx(scratch, scratch, 0);
        e.op32(0x85, scratch, scratch);
        return;
    }
    e.raw({0x80, 0x3C, 0x25});  // cmp byte [disp32], 0
    e.imm32(static_cast<uint32_t>(at));
    e.b(0x00);
}

// Moves the return value into slot 0 and drops the frame (rdi = the frame
// list, r11 = its end).
void JitCompiler::return_value_and_pop() {
    e.load64(R8, R14, -32 + kTag);
    e.load64(R9, R14, -32 + kPayload);
    e.load64(R10, R14, -32 + kObject);
    e.load64(RDX, R14, -32 + kBlock);
    result_into_slot0_and_pop();
}

// The result in r8, r9, r10 and rdx goes into slot 0, the top comes just
// above it and the frame record goes (rdi = the frame list, r11 = its end).
void JitCompiler::result_into_slot0_and_pop() {
    const JitLayout& L = g_layout;
    e.store64(R12, kTag, R8);
    e.store64(R12, kPayload, R9);
    e.store64(R12, kObject, R10);
    e.store64(R12, kBlock, RDX);
    e.lea(R14, R12, 32);
    e.store64(RBP, 8, R14);
    e.op64i(5, R11, L.frame_size);
    e.store64(RDI, 8, R11);
}

void JitCompiler::inner_exit(int result) {
    if (result) e.mov_imm(RAX, static_cast<uint64_t>(result));
    else e.op32(0x31, RAX, RAX);
    e.op64i(0, RSP, 48);
    e.pop(R13);
    e.ret();
}

// FLDGET on a map by a string constant: the lookup is map_field's; the
// found value (or nil) replaces the map, whose reference goes unless it is
// the last (then the interpreter releases it). Other kinds bail.
void JitCompiler::field_get(const std::string& name) {
    e.load8zx(RAX, R14, -32 + kTag);
    e.op64i(7, RAX, static_cast<int32_t>(ValueTag::Map));
    bail(CC_NE);
    e.load64(RCX, R14, -32 + kObject);
    e.op64(0x85, RCX, RCX);
    bail(CC_E);
    e.load64(RSI, R14, -32 + kBlock);
    e.op64(0x85, RSI, RSI);
    bail(CC_E);
    find_field_r9(name);
    // The map stays alive through its other references while its value
    // is copied out.
    drop_ref_unless_last(RSI);
    copy_found_r9(-32);
}

// FLDSET of a map entry that is already there, to a value that is no
// container (nothing for the collector to learn): the value is copied into
// the entry and stays on top in the map's place, as MapObj::set leaves it.
// A new key, a module map's entry (it mirrors a global), the last
// reference to the map or to the replaced value, another thread and every
// other kind bail before anything changed.
void JitCompiler::field_set(const std::string& name, bool pop) {
    const JitLayout& L = g_layout;
    test_single_threaded();
    bail(CC_E);
    e.load8zx(RAX, R14, -64 + kTag);
    e.op64i(7, RAX, static_cast<int32_t>(ValueTag::Map));
    bail(CC_NE);
    map_operand_not_last();  // rcx = the map, rsi = its count block
    e.load64(RDI, R14, -32 + kObject);
    e.op64(0x85, RDI, RDI);
    const size_t plain = e.jcc(CC_E);
    e.cmp8_imm(RDI, L.obj_kind, static_cast<uint8_t>(ValueTag::String));
    bail(CC_NE);
    e.bind(plain);
    e.load64(RAX, RCX, L.map_bindings);
    e.op64_mem(0x3B, RAX, RCX, L.map_bindings + 8);  // cmp rax, [rcx + end]
    bail(CC_NE);
    found_field_r9_or_bail(name, true);
    e.load64(RDI, R9, kBlock);
    e.op64(0x85, RDI, RDI);
    const size_t no_old = e.jcc(CC_E);
    e.load32(RAX, RDI, kStrongCount);
    e.raw({0x83, 0xF8, 0x01});  // cmp eax, 1
    bail(CC_BE);
    give_up_refs({RDI});
    e.bind(no_old);
    if (pop) {
        // The POP that follows takes the value off the stack: its
        // reference moves into the entry.
        give_up_refs({RSI});
        for (int32_t w = 0; w < 32; w += 8) {
            e.load64(RAX, R14, -32 + w);
            e.store64(R9, w, RAX);
        }
        e.op64i(5, R14, 64);
        return;
    }
    e.load64(RDI, R14, -32 + kBlock);
    e.op64(0x85, RDI, RDI);
    const size_t no_new = e.jcc(CC_E);
    e.rex(false, 0, RDI);
    e.b(0x83);
    e.mem(0, RDI, kStrongCount);
    e.b(0x01);  // add dword [rdi + count], 1
    e.bind(no_new);
    give_up_refs({RSI});
    for (int32_t w = 0; w < 32; w += 8) {
        e.load64(RAX, R14, -32 + w);
        e.store64(R9, w, RAX);
        e.store64(R14, -64 + w, RAX);
    }
    e.op64i(5, R14, 32);
}

void JitCompiler::find_field_r9(const std::string& name, bool no_bindings) {
    find_field_r9_at(name, no_bindings, nullptr, false);
}

void JitCompiler::found_field_r9_or_bail(const std::string& name, bool no_bindings,
                                         const std::function<void()>& after_call) {
    find_field_r9_at(name, no_bindings, &after_call, true);
}

// The entry kept from last time goes on past the look-up, laid out after
// it so that it takes no jump of its own; an entry kept is never missing.
void JitCompiler::find_field_r9_at(const std::string& name, bool no_bindings,
                                   const std::function<void()>* after_call, bool bail_if_missing) {
    const JitLayout& L = g_layout;
    FieldCell* cell = is_interned(name) ? cell_.new_cell() : nullptr;
    last_cell_ = cell;
    std::vector<size_t> general;
    size_t found = 0, kept = 0;
    if (cell) {
        // The entry found last time while the map keeps that shape. A
        // module map's bindings change without one, so they are looked at.
        e.mov_imm(RAX, word(cell));
        e.load64(RDX, RCX, L.map_shape);
        e.op64_mem(0x3B, RDX, RAX, 0);  // cmp rdx, [rax + shape]
        if (no_bindings) {
            kept = e.jcc(CC_E);
        } else {
            const size_t missed = e.jcc(CC_NE);
            e.load64(RDX, RCX, L.map_bindings);
            e.op64_mem(0x3B, RDX, RCX, L.map_bindings + 8);  // cmp rdx, [rcx + end]
            kept = e.jcc(CC_E);
            e.bind(missed);
        }
    }
    e.mov_imm(RDX, word(&name));
    // An interned name on a small map: the entries set through it match on
    // the pointer, scanned here as MapObj::find does before its call.
    if (cell) {
        for (int32_t table : {L.map_slots, L.map_bindings}) {
            if (table == L.map_bindings && no_bindings) continue;
            e.load64(RAX, RCX, table);
            e.op64_mem(0x3B, RAX, RCX, table + 8);  // cmp rax, [rcx + end]
            general.push_back(e.jcc(CC_NE));
        }
        e.load64(R9, RCX, L.map_items);
        e.load64(R10, RCX, L.map_items + 8);
        const size_t scan = e.size();
        e.op64(0x39, R9, R10);  // cmp r9, r10
        general.push_back(e.jcc(CC_AE));
        e.op64_mem(0x3B, RDX, R9, L.entry_name);  // cmp rdx, [r9 + name]
        const size_t hit = e.jcc(CC_E);
        e.op64i(0, R9, L.entry_size);
        e.patch(e.jmp(), scan);
        e.bind(hit);
        e.op64i(0, R9, L.entry_value);
        // Kept for next time only while no other thread can read the cell.
        test_single_threaded(RAX);
        const size_t shared = e.jcc(CC_E);
        e.mov_imm(RAX, word(cell));
        e.load64(RDX, RCX, L.map_shape);
        e.store64(RAX, 0, RDX);
        e.store64(RAX, 8, R9);
        e.bind(shared);
        found = e.jmp();
    }
    for (size_t at : general) e.bind(at);
    e.mov_imm(RAX, word(reinterpret_cast<void*>(&map_field)));
    e.call_rax();
    e.mov(R9, RAX);
    if (after_call && *after_call) (*after_call)();
    if (bail_if_missing) {
        e.op64(0x85, R9, R9);
        bail(CC_E);
    }
    if (found) e.bind(found);
    if (!kept) return;
    const size_t past = e.jmp();
    e.bind(kept);
    e.load64(R9, RAX, 8);
    e.bind(past);
}

void JitCompiler::copy_value_r9(int32_t slot) {
    e.load64(RSI, R9, kBlock);
    e.op64(0x85, RSI, RSI);
    size_t no_object = e.jcc(CC_E);
    add_ref(RSI);
    e.bind(no_object);
    e.load64(R8, R9, kTag);
    e.load64(R10, R9, kPayload);
    e.load64(R11, R9, kObject);
    e.store64(R14, slot + kTag, R8);
    e.store64(R14, slot + kPayload, R10);
    e.store64(R14, slot + kObject, R11);
    e.store64(R14, slot + kBlock, RSI);
}

void JitCompiler::copy_found_r9(int32_t slot) {
    e.op64(0x85, R9, R9);
    size_t found = e.jcc(CC_NE);
    e.op32(0x31, RAX, RAX);
    e.store64(R14, slot + kTag, RAX);
    e.store64(R14, slot + kPayload, RAX);
    e.store64(R14, slot + kObject, RAX);
    e.store64(R14, slot + kBlock, RAX);
    size_t done = e.jmp();
    e.bind(found);
    copy_value_r9(slot);
    e.bind(done);
}

// IDXGET of a list or bytes by an int index inside it. Negative and
// out-of-range indexes, other kinds (maps, strings, real indexes) and the
// last reference to the container are the interpreter's.
void JitCompiler::index_get() {
    const JitLayout& L = g_layout;
    // A map by a string key: the lookup is map_index's, then both operands
    // give up their references at once, which needs neither to be the last
    // one and no other thread changing counts in between (else the
    // call-out, which does the same).
    e.load8zx(R8, R14, -64 + kTag);
    e.op64i(7, R8, static_cast<int32_t>(ValueTag::Map));
    size_t not_map = e.jcc(CC_NE);
    test_single_threaded();
    bail(CC_E);
    e.load8zx(RAX, R14, -32 + kTag);
    e.op64i(7, RAX, static_cast<int32_t>(ValueTag::Int));
    size_t string_key = e.jcc(CC_NE);
    map_operand_not_last();
    e.load64(RDX, R14, -32 + kPayload);
    e.mov_imm(RAX, word(reinterpret_cast<void*>(&map_index_int)));
    e.call_rax();
    e.mov_imm(RCX, word(&kLookUpElsewhere));
    e.op64(0x39, RAX, RCX);
    bail(CC_E);
    e.mov(R9, RAX);
    give_up_refs({RSI});
    size_t have_result = e.jmp();
    e.bind(string_key);
    e.op64i(7, RAX, static_cast<int32_t>(ValueTag::String));
    bail(CC_NE);
    map_operand_not_last();
    e.load64(RDX, R14, -32 + kObject);
    e.op64(0x85, RDX, RDX);
    bail(CC_E);
    e.load64(RDI, R14, -32 + kBlock);
    e.op64(0x85, RDI, RDI);
    bail(CC_E);
    e.load32(RAX, RDI, kStrongCount);
    e.raw({0x83, 0xF8, 0x01});  // cmp eax, 1
    bail(CC_BE);
    e.mov_imm(RAX, word(reinterpret_cast<void*>(&map_index)));
    e.call_rax();
    e.mov(R9, RAX);
    give_up_refs({RSI, RDI});
    e.bind(have_result);
    copy_found_r9(-64);
    e.op64i(5, R14, 32);
    size_t map_over = e.jmp();
    e.bind(not_map);
    e.load8zx(R8, R14, -32 + kTag);
    e.op64i(7, R8, static_cast<int32_t>(ValueTag::Int));
    bail(CC_NE);
    e.load64(R11, R14, -32 + kPayload);
    e.load8zx(R8, R14, -64 + kTag);
    e.load64(R10, R14, -64 + kObject);
    e.op64(0x85, R10, R10);
    bail(CC_E);
    e.load64(RDI, R14, -64 + kBlock);
    e.op64(0x85, RDI, RDI);
    bail(CC_E);
    e.op64i(7, R8, static_cast<int32_t>(ValueTag::Bytes));
    size_t not_bytes = e.jcc(CC_NE);
    e.load64(R9, R10, L.bytes_data);
    e.load64(RSI, R10, L.bytes_data + 8);
    e.op64(0x29, RSI, R9);  // the byte count
    e.op64(0x39, R11, RSI);  // unsigned: a negative index is far out of range
    bail(CC_AE);
    drop_ref_unless_last(RDI);
    e.op64(0x01, R9, R11);
    e.load8zx(RAX, R9, 0);
    e.store_imm64(R14, -64 + kTag, static_cast<int32_t>(ValueTag::Int));
    e.store64(R14, -64 + kPayload, RAX);
    e.op32(0x31, RAX, RAX);
    e.store64(R14, -64 + kObject, RAX);
    e.store64(R14, -64 + kBlock, RAX);
    e.op64i(5, R14, 32);
    size_t done = e.jmp();

    e.bind(not_bytes);
    e.op64i(7, R8, static_cast<int32_t>(ValueTag::List));
    bail(CC_NE);
    e.load64(R9, R10, L.list_items);
    e.load64(RSI, R10, L.list_items + 8);
    e.op64(0x29, RSI, R9);
    e.shr(RSI, 5);  // the element count
    e.op64(0x39, R11, RSI);
    bail(CC_AE);
    e.shl(R11, 5);
    e.op64(0x01, R9, R11);  // r9 = the element
    // The container stays alive through its other references, so the
    // element can be read after this one is given up.
    drop_ref_unless_last(RDI);
    copy_value_r9(-64);
    e.op64i(5, R14, 32);
    e.bind(done);
    e.bind(map_over);
}

const Value* JitCompiler::pushed_string_constant(size_t pos) const {
    if (pos < 3 || !marked[pos - 3] || static_cast<Opcode>(code[pos - 3]) != Opcode::CONST) return nullptr;
    const uint16_t k = read_u16(code, pos - 2);
    if (k >= fn.constants.size()) return nullptr;
    const Value& c = fn.constants[k];
    return c.tag == ValueTag::String && c.object ? &c : nullptr;
}

// IDXGET of a map by a key written in the source (`m["name"]`): looked up
// as FLDGET looks up a name. The key slot must hold that very string (a
// jump may reach the IDXGET from elsewhere); the constant table keeps a
// reference to it, so the slot's is never the last. Both references go at
// once after the map's was found not to be the last, which needs no other
// thread changing counts in between. Everything else bails.
void JitCompiler::index_get_constant(const Value& key) {
    e.load8zx(RAX, R14, -64 + kTag);
    e.op64i(7, RAX, static_cast<int32_t>(ValueTag::Map));
    bail(CC_NE);
    e.load64(RAX, R14, -32 + kObject);
    e.mov_imm(RCX, word(key.object.get()));
    e.op64(0x39, RAX, RCX);  // cmp rax, rcx
    bail(CC_NE);
    test_single_threaded();
    bail(CC_E);
    map_operand_not_last();
    e.load64(RDI, R14, -32 + kBlock);
    e.op64(0x85, RDI, RDI);
    bail(CC_E);
    find_field_r9(static_cast<const StrObj*>(key.object.get())->text);
    give_up_refs({RSI, RDI});
    copy_found_r9(-64);
    e.op64i(5, R14, 32);
}

// rcx = the map two below the top, rsi = its count block; bails unless it
// has both and its reference is not the last (so giving it up frees nothing).
void JitCompiler::map_operand_not_last() {
    e.load64(RCX, R14, -64 + kObject);
    e.op64(0x85, RCX, RCX);
    bail(CC_E);
    e.load64(RSI, R14, -64 + kBlock);
    e.op64(0x85, RSI, RSI);
    bail(CC_E);
    e.load32(RAX, RSI, kStrongCount);
    e.raw({0x83, 0xF8, 0x01});  // cmp eax, 1
    bail(CC_BE);
}

// Gives up one reference held in each count block named, none of them the
// last (checked before), with no other thread changing counts.
void JitCompiler::give_up_refs(std::initializer_list<uint8_t> blocks) {
    for (uint8_t block : blocks) {
        e.rex(false, 0, block);
        e.b(0x83);
        e.mem(5, block, kStrongCount);
        e.b(0x01);  // sub dword [block + count], 1
    }
}

// IDXSET: map_set's common case, else the call-out (at once for a
// container that is not a map: list indexes are its case).
void JitCompiler::index_set(uint32_t pos) {
    e.load8zx(RAX, R14, -96 + kTag);
    e.op64i(7, RAX, static_cast<int32_t>(ValueTag::Map));
    const size_t not_map = e.jcc(CC_NE);
    plain_call_or(reinterpret_cast<const void*>(&map_set), false, pos, index_set_call_out, not_map);
}

// CALL of a builtin: one that takes its arguments in place through
// native_in_place_call, which leaves the frame's registers as they were
// (and cannot switch a debugger on); any other through native_call_out.
void JitCompiler::native_call(size_t pos) {
    size_t pushed = SIZE_MAX;
    if (code[pos + 1] == 2) {
        std::vector<size_t> other;
        inline_push(other);
        pushed = e.jmp();
        for (size_t at : other) e.bind(at);
    }
    plain_call_or(reinterpret_cast<const void*>(&native_in_place_call), true, static_cast<uint32_t>(pos),
                  native_call_out, SIZE_MAX);
    if (pushed != SIZE_MAX) e.bind(pushed);
}

// push(list, v) with r8 at the callee's slot, for a v that is no container
// (nothing for the collector to learn) and a list with room left: v moves
// into the list, the list into the callee's slot and the builtin's
// reference goes, as list_push and the call around it do, without leaving
// machine code. Growing the list, and every other case, jumps to `other`
// with nothing changed.
void JitCompiler::inline_push(std::vector<size_t>& other) {
    const JitLayout& L = g_layout;
    e.load64(R9, R8, kObject);
    e.op64(0x85, R9, R9);
    other.push_back(e.jcc(CC_E));
    e.mov_imm(RAX, word(reinterpret_cast<const void*>(&list_push)));
    e.op64_mem(0x3B, RAX, R9, L.native_in_place);  // cmp rax, [r9 + in_place]
    other.push_back(e.jcc(CC_NE));
    e.cmp8_imm(R8, 32 + kTag, static_cast<uint8_t>(ValueTag::List));
    other.push_back(e.jcc(CC_NE));
    e.load64(R10, R8, 32 + kObject);
    e.op64(0x85, R10, R10);
    other.push_back(e.jcc(CC_E));
    // The value: no object, or a string's.
    e.load64(R11, R8, 64 + kObject);
    e.op64(0x85, R11, R11);
    const size_t plain = e.jcc(CC_E);
    e.cmp8_imm(R11, L.obj_kind, static_cast<uint8_t>(ValueTag::String));
    other.push_back(e.jcc(CC_NE));
    e.bind(plain);
    e.load64(RDI, R10, L.list_items + 8);
    e.op64_mem(0x3B, RDI, R10, L.list_items + 16);  // cmp rdi, [r10 + capacity end]
    other.push_back(e.jcc(CC_AE));
    e.load64(RSI, R8, kBlock);
    e.op64(0x85, RSI, RSI);
    other.push_back(e.jcc(CC_E));
    drop_ref_unless_last(RSI, other);
    // Nothing can fail from here on.
    e.load64(R9, R8, 64 + kTag);
    e.load64(RAX, R8, 64 + kPayload);
    e.load64(RCX, R8, 64 + kBlock);
    e.store64(RDI, kTag, R9);
    e.store64(RDI, kPayload, RAX);
    e.store64(RDI, kObject, R11);
    e.store64(RDI, kBlock, RCX);
    e.lea(RDI, RDI, 32);
    e.store64(R10, L.list_items + 8, RDI);
    for (int32_t w = 0; w < 32; w += 8) {
        e.load64(RAX, R8, 32 + w);
        e.store64(R8, w, RAX);
    }
    e.lea(R14, R8, 32);
}

// A C++ helper called as a plain function (rcx = the context, rdx = pos
// when it takes one), for a case that only moves the stack's top: 1 = done,
// 0 = failed, 2 = not its case and nothing changed, so the instruction's
// general call-out runs, as it does from the jump `not_its_case` (if any).
void JitCompiler::plain_call_or(const void* helper, bool with_pos, uint32_t pos, CallOut general,
                                size_t not_its_case) {
    e.store64(RBP, 8, R14);
    e.mov(RCX, RBX);
    if (with_pos) e.mov_imm(RDX, pos);
    e.mov_imm(RAX, word(helper));
    e.call_rax();
    e.raw({0x3C, 0x01});  // cmp al, 1
    const size_t other = e.jcc(CC_NE);
    e.load64(R14, RBP, 8);
    const size_t done = e.jmp();
    e.bind(other);
    e.raw({0x84, 0xC0});  // test al, al
    error_exits.push_back(e.jcc(CC_E));
    if (not_its_case != SIZE_MAX) e.bind(not_its_case);
    call_out_then_check(general, pos);
    e.bind(done);
}

// ITERNEXT over a list (what ITERPREP leaves for lists, ranges, maps and
// bytes) whose next element holds no object. Strings, elements that are
// objects and an odd cursor are the interpreter's.
void JitCompiler::iter_next(uint8_t n) {
    const JitLayout& L = g_layout;
    e.lea(R8, R12, 32 * n);
    e.lea(RAX, R8, 64);
    e.op64(0x39, RAX, R14);  // the cursor slot must lie below the top
    bail(CC_A);
    e.load8zx(RAX, R8, kTag);
    e.op64i(7, RAX, static_cast<int32_t>(ValueTag::List));
    bail(CC_NE);
    e.load8zx(RAX, R8, 32 + kTag);
    e.op64i(7, RAX, static_cast<int32_t>(ValueTag::Int));
    bail(CC_NE);
    e.lea(RAX, R14, 64);
    e.op64(0x39, RAX, R15);  // room for the element and true
    bail(CC_A);
    e.load64(R10, R8, kObject);
    e.op64(0x85, R10, R10);
    bail(CC_E);
    e.load64(R9, R10, L.list_items);
    e.load64(RSI, R10, L.list_items + 8);
    e.op64(0x29, RSI, R9);
    e.shr(RSI, 5);
    e.load64(R11, R8, 32 + kPayload);
    e.op64(0x39, R11, RSI);  // unsigned: a negative cursor is exhausted too
    size_t more = e.jcc(CC_B);
    // Exhausted: only false.
    e.op32(0x31, RAX, RAX);
    e.store_imm64(R14, kTag, static_cast<int32_t>(ValueTag::Bool));
    e.store64(R14, kPayload, RAX);
    e.store64(R14, kObject, RAX);
    e.store64(R14, kBlock, RAX);
    e.op64i(0, R14, 32);
    size_t done = e.jmp();

    e.bind(more);
    e.mov(RDI, R11);
    e.shl(RDI, 5);
    e.op64(0x01, RDI, R9);  // rdi = the element
    // An element that holds an object is copied with one more reference.
    e.load64(RSI, RDI, kBlock);
    e.op64(0x85, RSI, RSI);
    size_t plain = e.jcc(CC_E);
    add_ref(RSI);
    e.bind(plain);
    e.load64(RAX, RDI, kTag);
    e.load64(RCX, RDI, kPayload);
    e.load64(R10, RDI, kObject);
    e.op32(0x31, RDX, RDX);
    e.store64(R14, kTag, RAX);
    e.store64(R14, kPayload, RCX);
    e.store64(R14, kObject, R10);
    e.store64(R14, kBlock, RSI);
    e.op64i(0, R11, 1);
    e.store64(R8, 32 + kPayload, R11);
    e.store_imm64(R14, 32 + kTag, static_cast<int32_t>(ValueTag::Bool));
    e.store_imm64(R14, 32 + kPayload, 1);
    e.store64(R14, 32 + kObject, RDX);
    e.store64(R14, 32 + kBlock, RDX);
    e.op64i(0, R14, 64);
    e.bind(done);
}

void JitCompiler::loop_round(size_t pos) {
    const size_t target = pos + 3 - read_u16(code, pos + 1);
    const uint64_t rounds = word(&fn) + static_cast<uint64_t>(g_layout.jit_loops);
    const uint64_t off = word(&fn) + static_cast<uint64_t>(g_layout.jit_off);
    if (rounds < 0x80000000u && off < 0x80000000u) {
        e.raw({0x48, 0x83, 0x04, 0x25});  // add qword [disp32], 1
        e.imm32(static_cast<uint32_t>(rounds));
        e.b(0x01);
        e.raw({0x80, 0x3C, 0x25});  // cmp byte [disp32], 0
        e.imm32(static_cast<uint32_t>(off));
        e.b(0x00);
    } else {
        e.mov_imm(RAX, word(&fn));
        e.raw({0x48, 0x83, 0x80});  // add qword [rax + disp32], 1
        e.imm32(static_cast<uint32_t>(g_layout.jit_loops));
        e.b(0x01);
        e.cmp8_imm(RAX, g_layout.jit_off, 0);
    }
    debugged.emplace_back(e.jcc(CC_NE), target);
}

bool JitCompiler::emit(size_t pos) {
    const auto op = static_cast<Opcode>(code[pos]);
    const uint32_t at = static_cast<uint32_t>(pos);
    auto jump_target = [&](size_t target) {
        if (target > code.size() || !marked[target]) return false;
        jumps.emplace_back(e.jmp(), target);
        return true;
    };
    switch (op) {
        case Opcode::CONST: {
            uint16_t k = read_u16(code, pos + 1);
            const Value* c = k < fn.constants.size() ? &fn.constants[k] : nullptr;
            if (!c) {
                call_out_then_check(step_call_out, at);
                return true;
            }
            count_step(pos);
            if (c->object || static_cast<uint8_t>(c->tag) > 3) {
                // A copy of the entry: the constant table does not change
                // once the function is compiled.
                e.mov_imm(R8, word(c));
                push_copy_r8();
                slow_step(pos);
                return true;
            }
            uint64_t payload = c->tag == ValueTag::Nil    ? 0
                               : c->tag == ValueTag::Bool ? (c->payload.b ? 1 : 0)
                                                          : c->payload.u;
            push_literal(static_cast<uint8_t>(c->tag), payload);
            slow_step(pos);
            return true;
        }
        case Opcode::NIL:
        case Opcode::TRUE:
        case Opcode::FALSE:
            count_step(pos);
            push_literal(op == Opcode::NIL ? 0 : 1, op == Opcode::TRUE ? 1 : 0);
            slow_step(pos);
            return true;
        case Opcode::POP: {
            count_step(pos);
            e.load64(RSI, R14, -32 + kBlock);
            e.op64(0x85, RSI, RSI);
            size_t none = e.jcc(CC_E);
            drop_ref_unless_last(RSI, lasts);
            e.bind(none);
            e.op64i(5, R14, 32);
            release_step(pop_call_out, at);
            return true;
        }
        case Opcode::GETLOCAL:
        case Opcode::SETLOCAL: {
            if (op == Opcode::GETLOCAL) local_return(pos);
            count_step(pos);
            local_address(R8, code[pos + 1]);
            if (op == Opcode::GETLOCAL) {
                push_copy_r8();
            } else {
                assign_top_r8(lasts);
            }
            release_step(set_local_call_out, at);
            slow_step(pos);
            return true;
        }
        case Opcode::GETGLOBAL: {
            count_step(pos);
            cached_global(read_u16(code, pos + 1));
            const bool self = self_callee(pos);
            std::vector<size_t> other;
            if (self) other.push_back(push_borrowed_self());
            else push_copy_r8();
            call_out_of_line(bails, global_call_out, at);
            out_of_line(other, [this, at] {
                push_copy_r8();
                call_out_of_line(bails, global_call_out, at);
                return true;
            });
            return true;
        }
        case Opcode::GETUPVAL:
        case Opcode::SETUPVAL:
            count_step(pos);
            upvalue_address(code[pos + 1]);
            if (op == Opcode::GETUPVAL) {
                push_copy_r8();
            } else {
                assign_top_r8(lasts);
                release_step(set_upvalue_call_out, at);
            }
            slow_step(pos);
            return true;
        case Opcode::FLDGET: {
            count_step(pos);
            if (const std::string* name = field_name(fn, at)) {
                field_get(*name);
                call_out_of_line(bails, field_get_call_out, at);
                return true;
            }
            call_out_then_check(field_get_call_out, at);
            return true;
        }
        case Opcode::IDXSET:
            count_step(pos);
            index_set(at);
            return true;
        case Opcode::FLDSET:
            count_step(pos);
            if (const std::string* name = field_name(fn, at)) {
                field_set(*name);
                call_out_of_line(bails, field_set_call_out, at);
                return true;
            }
            call_out_then_check(field_set_call_out, at);
            return true;
        case Opcode::SETGLOBAL:
            count_step(pos);
            cached_global(read_u16(code, pos + 1));
            assign_top_r8(lasts);
            release_step(set_global_call_out, at);
            slow_step(pos);
            return true;
        case Opcode::EQ:
        case Opcode::NE:
        case Opcode::LT:
        case Opcode::LE:
        case Opcode::GT:
        case Opcode::GE: {
            static constexpr uint8_t kSet[] = {0x94, 0x95, 0x9C, 0x9E, 0x9F, 0x9D};
            count_step(pos);
            Other reals = ints_or_else();
            e.op64(0x39, R10, R11);  // cmp r10, r11
            e.raw({0x40, 0x0F, kSet[static_cast<int>(op) - static_cast<int>(Opcode::EQ)], 0xC6});
            e.raw({0x40, 0x0F, 0xB6, 0xF6});  // movzx esi, sil
            e.store_imm64(R14, -64 + kTag, static_cast<int32_t>(ValueTag::Bool));
            store_result_pop(RSI);
            size_t done = e.jmp();
            bind(reals);
            const bool by_kind = op == Opcode::EQ || op == Opcode::NE;
            const size_t kinds_done = by_kind ? kinds_equal(op) : 0;
            real_compare(op);
            if (by_kind) e.bind(kinds_done);
            e.bind(done);
            slow_exec(pos);
            return true;
        }
        case Opcode::ADD:
        case Opcode::SUB:
        case Opcode::MUL: {
            count_step(pos);
            Other reals = ints_or_else();
            if (op == Opcode::ADD) e.op64(0x01, R10, R11);
            else if (op == Opcode::SUB) e.op64(0x29, R10, R11);
            else e.imul64(R10, R11);
            bail(CC_O);  // the interpreter widens to a decimal
            store_result_pop(R10);
            size_t done = e.jmp();
            bind(reals);
            number_to_xmm(0, -64);
            number_to_xmm(1, -32);
            two_reals_store(op == Opcode::ADD ? 0x58 : op == Opcode::SUB ? 0x5C : 0x59);
            e.bind(done);
            slow_exec(pos);
            return true;
        }
        case Opcode::DIV: {
            count_step(pos);
            Other reals = ints_or_else();
            // Zero is an error, -1 may overflow, and an inexact quotient is
            // a decimal: all the interpreter's.
            e.op64(0x85, R11, R11);
            bail(CC_E);
            e.op64i(7, R11, -1);
            bail(CC_E);
            e.mov(RAX, R10);
            e.raw({0x48, 0x99});        // cqo
            e.raw({0x49, 0xF7, 0xFB});  // idiv r11
            e.op64(0x85, RDX, RDX);
            bail(CC_NE);
            store_result_pop(RAX);
            size_t done = e.jmp();
            bind(reals);
            number_to_xmm(0, -64);
            number_to_xmm(1, -32);
            e.raw({0x66, 0x0F, 0x57, 0xD2});  // xorpd xmm2, xmm2
            e.ucomisd(1, 2);
            bail(CC_E);  // a zero divisor (and a NaN one) goes the slow way
            two_reals_store(0x5E);
            e.bind(done);
            slow_exec(pos);
            return true;
        }
        case Opcode::BITAND:
        case Opcode::BITOR:
        case Opcode::BITXOR:
            count_step(pos);
            two_ints();
            e.op64(op == Opcode::BITAND ? 0x21 : op == Opcode::BITOR ? 0x09 : 0x31, R10, R11);
            store_result_pop(R10);
            slow_exec(pos);
            return true;
        case Opcode::SHL:
        case Opcode::SHR:
            count_step(pos);
            two_ints();
            // Negative counts are errors and counts past 63 special cases:
            // both the interpreter's.
            e.op64i(7, R11, 63);
            bail(CC_A);
            e.mov(RCX, R11);
            e.raw({0x49, 0xD3, static_cast<uint8_t>(op == Opcode::SHL ? 0xE2 : 0xFA)});
            store_result_pop(R10);
            slow_exec(pos);
            return true;
        case Opcode::NEG:
        case Opcode::BITNOT:
            count_step(pos);
            e.load8zx(R8, R14, -32 + kTag);
            e.load64(R10, R14, -32 + kPayload);
            if (op == Opcode::NEG) {
                // A real changes only its sign bit (NaN and -0.0 too).
                e.op64i(7, R8, static_cast<int32_t>(ValueTag::Real));
                size_t not_real = e.jcc(CC_NE);
                e.mov_imm(RAX, 1ull << 63);
                e.op64(0x31, R10, RAX);
                size_t store = e.jmp();
                e.bind(not_real);
                e.op64i(7, R8, static_cast<int32_t>(ValueTag::Int));
                bail(CC_NE);
                e.raw({0x49, 0xF7, 0xDA});  // neg r10
                bail(CC_O);
                e.bind(store);
            } else {
                e.op64i(7, R8, static_cast<int32_t>(ValueTag::Int));
                bail(CC_NE);
                e.raw({0x49, 0xF7, 0xD2});  // not r10
            }
            e.store64(R14, -32 + kPayload, R10);
            slow_exec(pos);
            return true;
        case Opcode::NOT:
            count_step(pos);
            e.load64(RAX, R14, -32 + kBlock);
            e.op64(0x85, RAX, RAX);
            bail(CC_NE);
            truthiness();
            e.raw({0x83, 0xF6, 0x01});  // xor esi, 1
            e.store_imm64(R14, -32 + kTag, static_cast<int32_t>(ValueTag::Bool));
            e.store64(R14, -32 + kPayload, RSI);
            slow_step(pos);
            return true;
        case Opcode::MOD: {
            count_step(pos);
            Other reals = ints_or_else();
            size_t done = 0;
            bool have_const = false;
            if (pos >= 3 && marked[pos - 3] && static_cast<Opcode>(code[pos - 3]) == Opcode::CONST) {
                uint16_t k = read_u16(code, pos - 2);
                if (k < fn.constants.size()) {
                    const Value& c = fn.constants[k];
                    if (c.tag == ValueTag::Int && !c.object && c.payload.i >= 2) {
                        const uint64_t d = static_cast<uint64_t>(c.payload.i);
                        e.mov_imm(RCX, d);
                        e.op64(0x39, R11, RCX);  // cmp r11, rcx
                        size_t general = e.jcc(CC_NE);
                        emit_mod_by_constant(e, R10, d);
                        e.mov(RDX, RAX);
                        done = e.jmp();
                        e.bind(general);
                        have_const = true;
                    }
                }
            }
            // Zero is an error and -1 an overflow case: both the interpreter's.
            e.op64(0x85, R11, R11);
            bail(CC_E);
            e.op64i(7, R11, -1);
            bail(CC_E);
            e.mov(RAX, R10);
            e.raw({0x48, 0x99});        // cqo
            e.raw({0x49, 0xF7, 0xFB});  // idiv r11
            if (have_const) e.bind(done);
            store_result_pop(RDX);
            size_t int_done = e.jmp();
            // Reals and int/real mixes: the C library's remainder, as the
            // interpreter takes it; a zero (or NaN) divisor is its own.
            bind(reals);
            number_to_xmm(0, -64);
            number_to_xmm(1, -32);
            e.raw({0x66, 0x0F, 0x57, 0xD2});  // xorpd xmm2, xmm2
            e.ucomisd(1, 2);
            bail(CC_E);
            e.mov_imm(RAX, word(reinterpret_cast<void*>(&real_mod)));
            e.call_rax();
            e.movq_from_xmm(RAX, 0);
            e.store_imm64(R14, -64 + kTag, static_cast<int32_t>(ValueTag::Real));
            store_result_pop(RAX);
            e.bind(int_done);
            slow_exec(pos);
            return true;
        }
        case Opcode::JUMP:
            count_step(pos);
            return jump_target(pos + 3 + read_u16(code, pos + 1));
        case Opcode::JUMPF:
        case Opcode::JUMPT: {
            size_t target = pos + 3 + read_u16(code, pos + 1);
            if (target > code.size() || !marked[target]) return false;
            count_step(pos);
            truthiness();
            e.op32(0x85, RSI, RSI);
            jumps.emplace_back(e.jcc(op == Opcode::JUMPF ? CC_E : CC_NE), target);
            return true;
        }
        case Opcode::LOOP: {
            uint16_t d = read_u16(code, pos + 1);
            if (pos + 3 < d) return false;
            // One more round; machine code switched off meanwhile hands the
            // frame to the interpreter at the loop's head.
            // Absolute operands where the function's address fits them, as
            // the entry's count does.
            auto round = [&] { loop_round(pos); };
            const size_t target = pos + 3 - d;
            if (!marked[target]) return false;
            count_step(pos);
            round();
            return jump_target(target);
        }
        case Opcode::CALL:
            count_step(pos);
            direct_call(pos, code[pos + 1]);
            return true;
        case Opcode::RET:
            count_step(pos);
            simple_return(pos);
            inner_exit(1);
            for (size_t b : bails) e.bind(b);
            bails.clear();
            call_out(return_call_out, at);
            inner_exit(1);
            return true;
        case Opcode::IDXGET: {
            count_step(pos);
            if (const Value* key = pushed_string_constant(pos)) index_get_constant(*key);
            else index_get();
            call_out_of_line(bails, index_call_out, at);
            return true;
        }
        case Opcode::ITERNEXT:
            count_step(pos);
            iter_next(code[pos + 1]);
            slow_exec(pos);
            return true;
        case Opcode::LIST:
        case Opcode::MAP:
            count_step(pos);
            call_out_then_check(op == Opcode::LIST ? list_call_out : map_call_out, at);
            return true;
        case Opcode::CLOSURE:
        case Opcode::CLOSEUP:
            count_step(pos);
            call_out_then_check(op == Opcode::CLOSURE ? closure_call_out : close_up_call_out, at);
            return true;
        case Opcode::HALT:
            call_out(step_call_out, at);
            success_exits.push_back(e.jmp());
            return true;
        // What the interpreter's loop hands to its full path anyway goes
        // there directly.
        case Opcode::DEFGLOBAL:
        case Opcode::DUP:
        case Opcode::DUP2:
        case Opcode::OPTFLDGET:
        case Opcode::ITERPREP:
        case Opcode::LISTCAT:
            count_step(pos);
            call_out_then_check(exec_call_out, at);
            return true;
        default:
            call_out_then_check(step_call_out, at);
            return true;
    }
}

bool JitCompiler::translate() {
    if (!validate()) return false;

    // Outer entry: save what the Windows x64 convention has callees preserve.
    for (uint8_t r : {RBP, RBX, R12, R13, R14, R15, RSI, RDI}) e.push(r);
    e.op64i(5, RSP, 40);
    e.mov(RBX, RCX);
    e.mov(R13, RDX);
    e.load64(RBP, RBX, 8);
    reload();
    // The debugger's switch is seen on entry from the Vm and after every
    // call-out (as the interpreter sees it after every call); nothing else
    // turns it on, so a direct call, made since the caller last looked,
    // need not look again.
    // A frame the Vm starts at another depth than the analysed one (only
    // the Vm does: a direct call pushes exactly the parameters) is the
    // interpreter's too, tested here so that calls from machine code skip it.
    depth_known_ = analyse_depth();
    size_t debugger = 0, other_depth = 0;
    if (!code.empty()) {
        e.load64(RAX, RBX, 0);
        e.load8zx(RAX, RAX, kDebugModeOffset);
        e.op32(0x85, RAX, RAX);
        debugger = e.jcc(CC_NE);
        if (depth_known_) {
            e.lea(RAX, R12, 32 * entry_depth_);
            e.op64(0x39, RAX, R14);  // cmp rax, r14
            other_depth = e.jcc(CC_NE);
        }
    }
    e.mov(RDX, R13);
    e.mov(R8, R12);
    e.b(0xE8);  // call the inner entry
    const size_t inner_call = e.size();
    e.imm32(0);
    const size_t outer_exit = e.size();
    e.op64i(0, RSP, 40);
    for (uint8_t r : {RDI, RSI, R15, R14, R13, R12, RBX, RBP}) e.pop(r);
    e.ret();
    if (!code.empty()) {
        e.bind(debugger);
        if (other_depth) e.bind(other_depth);
        e.store64(RBP, 8, R14);
        e.mov(RCX, RBX);
        e.op32(0x31, RDX, RDX);
        e.mov_imm(RAX, word(reinterpret_cast<void*>(&interpret_call_out)));
        e.call_rax();
        e.raw({0x0F, 0xB6, 0xC0});  // movzx eax, al
        e.patch(e.jmp(), outer_exit);
    }
    if (e.size() > kInnerEntry) return false;
    while (e.size() < kInnerEntry) e.b(0xCC);
    e.patch(inner_call, kInnerEntry);

    // Inner entry: rdx = the frame's base, r8 = its slot 0, r14 and r15 the
    // stack's top and capacity end; rsp is 8 past a 16-byte boundary.
    entry_prologue();

    // The step limit at entry picks the body; every jump, bail and resume
    // point of a body stays within it.
    e.load64(RAX, RBX, 24);
    e.raw({0x48, 0x83, 0x38, 0x00});  // cmp qword [rax], 0
    self_entry_ = kInnerEntry;
    if (other_) {
        const size_t to_other = e.jcc(cell_.limited ? CC_NE : CC_E);
        // Direct self-calls from the counting body enter here; those
        // needing the function's own body go on in its code.
        e.mov_imm(RAX, cell_.home_body);
        e.raw({0xFF, 0xE0});  // jmp rax
        if (e.size() > kOtherEntry) return false;
        while (e.size() < kOtherEntry) e.b(0xCC);
        e.bind(to_other);
        if (!emit_body(cell_.limited)) return false;
        if (!cell_.limited) {
            self_entry_ = e.size();
            entry_prologue();
            e.patch(e.jmp(), kOtherEntry);
        }
    } else if (cell_.limited) {
        // The body without a limit follows its self-calls' own entry.
        const size_t to_home = e.jcc(CC_E);
        enter_other_body();
        self_entry_ = e.size();
        entry_prologue();
        e.bind(to_home);
        home_body_ = e.size();
        if (!emit_body(false)) return false;
    } else {
        const size_t to_other = e.jcc(CC_E);
        home_body_ = e.size();
        if (!emit_body(true)) return false;
        e.bind(to_other);
        enter_other_body();
    }
    for (size_t at : self_entry_calls_) e.patch(at, self_entry_);

    // The interpreter ran the rest of the frame. With a debugger on, 2 tells
    // a calling machine-code frame to hand itself over as well (a frame
    // switched off at a loop returns as usual).
    for (auto [at, pos] : debugged) {
        e.bind(at);
        call_out(interpret_call_out, static_cast<uint32_t>(pos));
        e.load64(RAX, RBX, 0);
        e.load8zx(RAX, RAX, kDebugModeOffset);
        e.op32(0x85, RAX, RAX);
        const size_t debugger_on = e.jcc(CC_NE);
        inner_exit(1);
        e.bind(debugger_on);
        inner_exit(2);
    }

    // Fast paths that passed the step limit: the interpreter records it.
    for (auto [at, pos] : overruns) {
        e.bind(at);
        call_out(step_call_out, static_cast<uint32_t>(pos));
        error_exits.push_back(e.jmp());
    }

    // Data, never run into: everything before it ends in a jump.
    emit_constant_pool();
    const size_t success = e.size();
    inner_exit(1);
    const size_t error = e.size();
    inner_exit(0);

    for (size_t at : success_exits) e.patch(at, success);
    for (size_t at : error_exits) e.patch(at, error);
    if (!other_ && !emit_leaf()) return false;
    if (!other_ && !leaf_) emit_body_leaf();
    return true;
}

void JitCompiler::entry_prologue() {
    e.push(R13);
    e.op64i(5, RSP, 48);
    e.mov(R13, RDX);
    e.mov(R12, R8);
    // An entry is a round too, for functions that recurse instead of loop.
    const uint64_t rounds = word(&fn) + static_cast<uint64_t>(g_layout.jit_loops);
    if (rounds < 0x80000000u) {
        e.raw({0x48, 0x83, 0x04, 0x25});  // add qword [disp32], 1
        e.imm32(static_cast<uint32_t>(rounds));
        e.b(0x01);
    } else {
        e.mov_imm(RAX, word(&fn));
        e.raw({0x48, 0x83, 0x80});  // add qword [rax + disp32], 1
        e.imm32(static_cast<uint32_t>(g_layout.jit_loops));
        e.b(0x01);
    }
}

void JitCompiler::enter_other_body() {
    const size_t again = e.size();
    e.mov_imm(RAX, word(&cell_.code));
    e.load64(RAX, RAX, 0);
    e.op64(0x85, RAX, RAX);
    const size_t none = e.jcc(CC_E);
    e.op64i(0, RAX, static_cast<int32_t>(kOtherEntry));
    e.raw({0xFF, 0xE0});  // jmp rax
    e.bind(none);
    // As call_out, with the OtherBody for argument.
    e.store64(RBP, 8, R14);
    e.mov(RCX, RBX);
    e.mov_imm(RDX, word(&cell_));
    e.mov_imm(RAX, word(reinterpret_cast<void*>(&other_body_call_out)));
    e.call_rax();
    e.raw({0x84, 0xC0});  // test al, al
    error_exits.push_back(e.jcc(CC_E));
    reload();
    e.mov_imm(RAX, word(&cell_.code));
    e.load64(RAX, RAX, 0);
    e.op64(0x85, RAX, RAX);
    e.patch(e.jcc(CC_NE), again);
    // None could be made: the interpreter ran the frame, as for a debugger.
    e.load64(RAX, RBX, 0);
    e.load8zx(RAX, RAX, kDebugModeOffset);
    e.op32(0x85, RAX, RAX);
    const size_t debugger_on = e.jcc(CC_NE);
    inner_exit(1);
    e.bind(debugger_on);
    inner_exit(2);
}

// One body from the function's start: the one without a step limit with
// its blocks, the counting one with each instruction's own code only (a
// block there would give up at once).
bool JitCompiler::emit_body(bool limited) {
    limited_ = limited;
    positions.assign(code.size() + 1, -1);
    jumps.clear();
    entry_room();
    if (!emit_span(0, code.size(), limited ? 0 : 4)) return false;
    positions[code.size()] = static_cast<int64_t>(e.size());
    // Well-formed functions never fall off their end; the interpreter,
    // asked to run the end offset, reports it if one does.
    call_out(step_call_out, static_cast<uint32_t>(code.size()));
    error_exits.push_back(e.jmp());
    if (!emit_cold()) return false;
    for (auto [at, target] : jumps) e.patch(at, static_cast<size_t>(positions[target]));
    return true;
}

void dump_code(const FnObj& fn, const void* address, const std::vector<uint8_t>& bytes) {
    const char* dir = std::getenv("VELTH_JIT_DUMP");
    if (!dir || !*dir) return;
    // A script's top level is named by its path: its slashes would name folders.
    std::string name = fn.name.empty() ? "fn" : fn.name;
    for (char& c : name)
        if (c == '/' || c == '\\') c = '_';
    char path[512];
    int n = std::snprintf(path, sizeof path, "%s/%s-%p.bin", dir, name.c_str(), address);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) return;
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

}  // namespace

DivMagic signed_div_magic(uint64_t d) {
    const uint64_t t = 1ull << 63;
    const uint64_t anc = t - 1 - t % d;
    uint64_t q1 = t / anc, r1 = t - q1 * anc;
    uint64_t q2 = t / d, r2 = t - q2 * d;
    int p = 63;
    uint64_t delta;
    do {
        ++p;
        q1 *= 2;
        r1 *= 2;
        if (r1 >= anc) {
            ++q1;
            r1 -= anc;
        }
        q2 *= 2;
        r2 *= 2;
        if (r2 >= d) {
            ++q2;
            r2 -= d;
        }
        delta = d - r2;
    } while (q1 < delta || (q1 == delta && r1 == 0));
    return DivMagic{q2 + 1, p - 64};
}

uint64_t jit_fast_path_exits() { return t_fast_path_exits; }

void jit_free(void* code) {
    if (!code) return;
    if (OtherBody* cell = other_body_of(code)) {
        jit_free(cell->code.load());
        {
            std::lock_guard g(other_bodies_lock());
            other_bodies().erase(cell);
        }
        delete cell;
    }
    unsigned char* region = static_cast<unsigned char*>(code) - 16;
    uint64_t size;
    std::memcpy(&size, region, 8);
    hal::exec_memory_release(region, size);
}

namespace {

// Machine code in a region of its own: its size and the function's
// OtherBody (null in that body's own region) come first.
void* place(const FnObj& fn, const std::vector<uint8_t>& body, OtherBody* cell) {
    std::vector<uint8_t> region(16 + body.size(), 0);
    const uint64_t total = region.size();
    std::memcpy(region.data(), &total, 8);
    std::memcpy(region.data() + 8, &cell, 8);
    std::memcpy(region.data() + 16, body.data(), body.size());
    void* base = hal::exec_memory_write(region.data(), region.size());
    if (!base) return nullptr;
    void* code = static_cast<unsigned char*>(base) + 16;
    dump_code(fn, code, body);
    return code;
}

void* compile_other(FnObj& fn, const OtherBody& cell) {
    JitCompiler jc(fn, cell, true);
    if (!jc.translate()) return nullptr;
    return place(fn, jc.e.bytes, nullptr);
}

}  // namespace

namespace {

std::atomic<bool> g_loopless_wait{false};

// Functions without a loop called once so far, waiting for a second call.
std::mutex& called_once_lock() {
    static std::mutex m;
    return m;
}
std::unordered_set<const FnObj*>& called_once() {
    static auto* set = new std::unordered_set<const FnObj*>;  // outlives every thread's last call
    return *set;
}

// True when `fn` should run in the interpreter this time and be asked for
// again at its next call. Only the first call of a function without a loop
// waits: straight-line code called once costs less to interpret than to
// translate. A freed function's address reused by a new one only makes that
// one translated at its first call.
bool waits_for_second_call(FnObj& fn) {
    if (!g_loopless_wait.load(std::memory_order_relaxed) || fn.has_loop()) return false;
    std::lock_guard g(called_once_lock());
    if (called_once().erase(&fn)) return false;
    called_once().insert(&fn);
    fn.jit_tried = false;
    return true;
}

}  // namespace

void translate_loopless_at_second_call(bool on) { g_loopless_wait.store(on, std::memory_order_relaxed); }

void* jit_compile(FnObj& fn, MachineCodeFree& free_fn) {
    free_fn = jit_free;
    if (std::getenv("VELTH_NOJIT")) return nullptr;
    if (waits_for_second_call(fn)) return nullptr;
    if (!self_checks_pass()) return nullptr;
    auto cell = std::make_unique<OtherBody>();
    cell->fn = &fn;
    // The body the running Vm needs now goes with the code.
    const Vm* vm = current_vm();
    cell->limited = !vm || vm->step_limit == 0;
    JitCompiler jc(fn, *cell, false);
    if (!jc.translate()) return nullptr;
    void* code = place(fn, jc.e.bytes, cell.get());
    if (!code) return nullptr;
    cell->home_body = word(code) + jc.home_body();
    if (jc.leaf_entry()) {
        fn.jit_leaf_form = jc.leaf_form();
        fn.jit_leaf = static_cast<unsigned char*>(code) + jc.leaf_entry();
    }
    {
        std::lock_guard g(other_bodies_lock());
        other_bodies().insert(cell.get());
    }
    cell.release();  // the region owns it now
    return code;
}

}  // namespace ovex::userland::velth
