// The bytecode interpreter loop.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>

#include "core/decimal/decimal.h"
#include "core/lang/lang_builtins.h"
#include "core/lang/objects.h"
#include "core/value/large_growth.h"
#include "core/value/tensor_hooks.h"
#include "core/vm/fuse.h"
#include "core/vm/native_call.h"
#include "core/vm/profiler.h"
#include "core/vm/vm.h"
#include "hal/thread_exit.h"

namespace ovex::userland::velth {

namespace {

thread_local Vm* t_current_vm = nullptr;

// Whether the comparison opcode EQ..GE holds for a three-way order o
// (-1, 0 or 1).
inline bool order_holds(uint8_t op, int o) {
    switch (static_cast<Opcode>(op)) {
        case Opcode::EQ:
            return o == 0;
        case Opcode::NE:
            return o != 0;
        case Opcode::LT:
            return o < 0;
        case Opcode::LE:
            return o <= 0;
        case Opcode::GT:
            return o > 0;
        default:
            return o >= 0;
    }
}

bool is_number_tag(ValueTag t) {
    return t == ValueTag::Int || t == ValueTag::Real || t == ValueTag::Decimal;
}

std::string int_text(int64_t v) {
    return number_text(make_int(v));
}

}  // namespace

Vm* current_vm() {
    return t_current_vm;
}

Vm* exchange_current_vm(Vm* vm) {
    Vm* old = t_current_vm;
    t_current_vm = vm;
    return old;
}

bool add_overflows(int64_t a, int64_t b, int64_t& out) {
    return __builtin_add_overflow(a, b, &out);
}

bool sub_overflows(int64_t a, int64_t b, int64_t& out) {
    return __builtin_sub_overflow(a, b, &out);
}

bool mul_overflows(int64_t a, int64_t b, int64_t& out) {
    out = static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
    if (a == 0 || b == 0) return false;
    if ((a == -1 && b == INT64_MIN) || (b == -1 && a == INT64_MIN)) return true;
    if (b == -1) return false;
    return out / b != a;
}

bool divide_values(const Value& l, const Value& r, Value& out, std::string& err) {
    // Tensors divide element-wise, zeros giving infinities, so they skip the
    // zero test below.
    if (either_tensor(l, r) && tensor_hooks().arith) return tensor_hooks().arith('/', l, r, out, err);
    if (l.tag == ValueTag::Decimal || r.tag == ValueTag::Decimal) {
        return decimal_binop('/', l, r, out, err);
    }
    if (!both_int_or_real(l, r)) {
        err = std::string("cannot divide ") + type_name(l.tag) + " by " + type_name(r.tag);
        return false;
    }
    if (r.to_real() == 0.0) {
        err = "division by zero";
        return false;
    }
    if (!both_int(l, r)) {
        out = make_real(l.to_real() / r.to_real());
        return true;
    }
    int64_t a = l.payload.i, b = r.payload.i;
    if (!(a == INT64_MIN && b == -1) && a % b == 0) {
        out = make_int(a / b);
        return true;
    }
    return decimal_binop('/', l, r, out, err);
}

Value Vm::read_upvalue(const Upvalue& up) const {
    if (up.is_closed) return up.closed_value;
    if (up.slot < state->stack.size()) return state->stack[up.slot];
    return Value{};
}

// The open upvalues are kept sorted by slot (CLOSURE inserts in order), so
// those at or above `from` are the last ones and the walk stops at the
// first one below.
void Vm::close_upvalues(uint64_t from) {
    auto& open = state->open_upvalues;
    auto& stack = state->stack;
    while (!open.empty()) {
        std::shared_ptr<Upvalue>& last = open.back();
        Upvalue& up = *last;
        if (up.slot < from) break;
        // No closure holds it any more (the usual end of a loop body whose
        // closure is gone): it goes without keeping a copy.
        if (last.use_count() > 1) {
            up.closed_value = up.slot < stack.size() ? stack[up.slot] : Value{};
            up.is_closed = 1;
        }
        open.pop_back();
    }
}

void Vm::record_error(std::string message, int line, int column) {
    VmState& S = *state;
    S.error_message = std::move(message);
    S.error_line = line;
    if (column < 0) {
        column = 0;
        if (!S.frames.empty()) {
            const CallFrame& f = S.frames.back();
            // The opcode of the current instruction lies before pc.
            size_t p = f.pc > 0 ? f.pc - 1 : 0;
            if (f.body) column = static_cast<int>(f.body->column_at(p));
        }
    }
    S.error_column = column;
}

namespace {

// LIST n: the top n values become a new list, built in place from the
// values moved off the stack, with exactly their room.
[[gnu::noinline]] void push_list(Vm& vm, ValueStack& st, size_t n) {
    if (n > st.size()) n = st.size();
    Value* first = st.end() - n;
    bool any = false;
    for (Value* v = first; v != st.end(); ++v) any = any || v->is_container();
    auto list = std::make_shared<ListObj>(
        std::vector<Value>(std::make_move_iterator(first), std::make_move_iterator(st.end())));
    st.drop_numbers(n);  // moved from: no object left to release
    Value out;
    out.tag = ValueTag::List;
    out.object = std::move(list);
    if (any) vm.track_object(out.object);
    st.push_back(std::move(out));
}

// MAP n: the top n key/value pairs become a new map.
void push_map(Vm& vm, ValueStack& st, size_t n) {
    const size_t count = std::min(2 * n, st.size()) & ~size_t{1};
    auto m = new_map();
    m->entries.reserve(count / 2);
    bool any = false;
    // The key by reference: a constant's interned address names its entry.
    static const std::string kNoKey;
    for (size_t i = st.size() - count; i < st.size(); i += 2) {
        any = any || st[i + 1].is_container();
        m->set(st[i].tag == ValueTag::String ? st[i].as_string() : kNoKey, std::move(st[i + 1]));
    }
    st.resize(st.size() - count);
    Value out = make_object_value(ValueTag::Map, std::move(m));
    if (any) vm.track_object(out.object);
    st.push_back(std::move(out));
}

// CLOSURE at P: pushes the new closure and returns the pc after its
// capture bytes; 0, with nothing changed, when the constant is not a plain
// function or the bytes run past the code (the full path reports those).
[[gnu::noinline]] size_t push_closure(Vm& vm, VmState& S, const CallFrame& F, const FnObj& fn, size_t P) {
    const auto& code = fn.code;
    if (P + 3 > code.size()) return 0;
    const uint16_t k = read_u16(code, P + 1);
    const Value* c = k < fn.constants.size() ? &fn.constants[k] : nullptr;
    if (!c || c->tag != ValueTag::Fn || !c->object || c->object->is_closure) return 0;
    const FnObj& target = *static_cast<const FnObj*>(c->object.get());
    const size_t count = target.upvalue_index.size();
    if (P + 3 + 2 * count > code.size()) return 0;
    auto closure = std::make_shared<ClosureObj>();
    closure->function = std::static_pointer_cast<FnObj>(c->object);
    closure->upvalues.reserve(count);
    auto& open = S.open_upvalues;
    for (size_t i = 0, at = P + 3; i < count; ++i, at += 2) {
        const uint8_t is_local = code[at];
        const uint8_t index = code[at + 1];
        if (is_local) {
            // Searched from the top of the sorted list: captures are mostly
            // of the newest slots.
            const uint64_t s = F.base + index;
            size_t j = open.size();
            while (j > 0 && open[j - 1]->slot > s) --j;
            if (j > 0 && open[j - 1]->slot == s) {
                closure->upvalues.push_back(open[j - 1]);
            } else {
                auto up = std::make_shared<Upvalue>();
                up->slot = s;
                open.insert(open.begin() + static_cast<ptrdiff_t>(j), up);
                closure->upvalues.push_back(std::move(up));
            }
        } else if (F.closure && index < F.closure->upvalues.size()) {
            closure->upvalues.push_back(F.closure->upvalues[index]);
        } else {
            auto up = std::make_shared<Upvalue>();
            up->is_closed = 1;
            closure->upvalues.push_back(std::move(up));
        }
    }
    Value v = make_object_value(ValueTag::Fn, std::move(closure));
    vm.track_object(v.object);
    S.stack.push_back(std::move(v));
    return P + 3 + 2 * count;
}

// CLOSEUP: closes what captures the top slot, then pops it.
[[gnu::noinline]] void close_top(Vm& vm, VmState& S) {
    auto& st = S.stack;
    auto& open = S.open_upvalues;
    if (!open.empty() && open.back()->slot >= st.size() - 1) vm.close_upvalues(st.size() - 1);
    st.pop_back();
}

// Every instruction the loop does not finish itself: the less common
// opcodes and the slow paths of the common ones. Kept out of line so that
// the loop's own frame stays small, since script calls that go through
// builtins nest the loop on the native stack.
[[gnu::noinline]] void exec_op(Vm& vm, VmState& S, CallFrame* F, FnObj* fn, size_t P, uint8_t op) {
    auto& st = S.stack;
    const auto& code = fn->code;
    auto fail = [&](std::string msg) {
        S.error_message = std::move(msg);
        S.error_line = static_cast<int>(fn->line_at(P));
        S.error_column = static_cast<int>(fn->column_at(P));
    };
    auto u8 = [&]() -> uint8_t { return code[F->pc++]; };
    auto u16 = [&]() -> uint16_t {
        uint16_t v = read_u16(code, F->pc);
        F->pc += 2;
        return v;
    };
    auto constant_text = [&](uint16_t k) -> const std::string& {
        static const std::string empty;
        return k < fn->constants.size() ? fn->constants[k].as_string() : empty;
    };
    auto pop = [&]() -> Value {
        Value v = std::move(st.back());
        st.pop_back();
        return v;
    };
    auto tensor_step_arith = [&](char op, const Value& L, const Value& R) {
        Value out;
        std::string err;
        if (tensor_hooks().arith(op, L, R, out, err))
            st.push_back(std::move(out));
        else
            fail(std::move(err));
    };
    // The key text of an index into a map; fails for other kinds.
    auto map_key_of = [&](const Value& i, std::string& buf) {
        const std::string* key = i.map_key(buf);
        if (!key)
            fail(std::string("a map key must be a string or an int, got a ") + type_name(i.tag));
        return key;
    };
    auto track_if = [&](const Value& v) {
        if (v.object) vm.track_object(v.object);
    };

    // Constants, locals, globals, upvalues, NOT and the jumps never come
    // here: the loop finishes them itself.
    switch (static_cast<Opcode>(op)) {
        case Opcode::DUP: {
            Value v = st.back();
            st.push_back(std::move(v));
            break;
        }
        case Opcode::DUP2: {
            Value a = st[st.size() - 2];
            Value b = st[st.size() - 1];
            st.push_back(std::move(a));
            st.push_back(std::move(b));
            break;
        }
        case Opcode::DEFGLOBAL: {
            uint16_t k = u16();
            S.globals[constant_text(k)] = pop();
            break;
        }
        case Opcode::EQ:
        case Opcode::NE: {
            Value& a = st[st.size() - 2];
            const Value& b = st.back();
            bool eq;
            if (both_int(a, b)) {
                eq = a.payload.i == b.payload.i;
                st.pop_back();
                st.back() = make_bool(static_cast<Opcode>(op) == Opcode::EQ ? eq : !eq);
            } else {
                Value R = pop();
                Value L = pop();
                eq = L.equals(R);
                st.push_back(make_bool(static_cast<Opcode>(op) == Opcode::EQ ? eq : !eq));
            }
            break;
        }
        case Opcode::LT:
        case Opcode::LE:
        case Opcode::GT:
        case Opcode::GE: {
            Value& a = st[st.size() - 2];
            const Value& b = st.back();
            int o;
            if (both_int(a, b)) {
                o = a.payload.i < b.payload.i ? -1 : (a.payload.i > b.payload.i ? 1 : 0);
                st.pop_back();
            } else {
                Value R = pop();
                Value L = pop();
                std::string err;
                if (!compare_values(L, R, o, err)) {
                    fail(std::move(err));
                    break;
                }
                st.emplace_back();
            }
            st.back() = make_bool(order_holds(op, o));
            break;
        }
        case Opcode::ADD: {
            Value& a = st[st.size() - 2];
            const Value& b = st.back();
            if (both_int(a, b)) {
                int64_t r;
                if (!add_overflows(a.payload.i, b.payload.i, r)) {
                    a.payload.i = r;
                    st.pop_back();
                    break;
                }
                Value R = pop();
                Value L = pop();
                Value out;
                std::string err;
                if (!decimal_binop('+', L, R, out, err)) {
                    fail("number too large: " + err);
                    break;
                }
                st.push_back(std::move(out));
                break;
            }
            if (a.tag == ValueTag::Real && b.tag == ValueTag::Real) {
                a.payload.r += b.payload.r;
                st.pop_back();
                break;
            }
            Value R = pop();
            Value L = pop();
            if (both_int_or_real(L, R)) {
                st.push_back(make_real(L.to_real() + R.to_real()));
                break;
            }
            if (either_tensor(L, R) && tensor_hooks().arith) {
                tensor_step_arith('+', L, R);
                break;
            }
            if (L.tag != ValueTag::Decimal && R.tag != ValueTag::Decimal) {
                if (L.tag == ValueTag::String && R.tag == ValueTag::String) {
                    st.push_back(make_string(L.as_string() + R.as_string()));
                } else if (L.tag == ValueTag::Bytes && R.tag == ValueTag::Bytes) {
                    std::vector<uint8_t> d = L.as_bytes();
                    const auto& rb = R.as_bytes();
                    d.insert(d.end(), rb.begin(), rb.end());
                    st.push_back(make_bytes(std::move(d)));
                } else if (L.tag == ValueTag::List && R.tag == ValueTag::List) {
                    std::vector<Value> items = L.as_list();
                    const auto& ri = R.as_list();
                    items.insert(items.end(), ri.begin(), ri.end());
                    bool any = false;
                    for (const auto& v : items) any = any || v.is_container();
                    Value out = make_list(std::move(items));
                    if (any) track_if(out);
                    st.push_back(std::move(out));
                } else {
                    fail(std::string("cannot add ") + type_name(L.tag) + " and " +
                         type_name(R.tag));
                }
                break;
            }
            Value out;
            std::string err;
            if (!decimal_binop('+', L, R, out, err)) {
                fail(std::move(err));
                break;
            }
            st.push_back(std::move(out));
            break;
        }
        case Opcode::SUB:
        case Opcode::MUL: {
            const bool is_sub = static_cast<Opcode>(op) == Opcode::SUB;
            Value& a = st[st.size() - 2];
            const Value& b = st.back();
            if (both_int(a, b)) {
                int64_t r;
                bool over = is_sub ? sub_overflows(a.payload.i, b.payload.i, r)
                                   : mul_overflows(a.payload.i, b.payload.i, r);
                if (!over) {
                    a.payload.i = r;
                    st.pop_back();
                    break;
                }
                Value R = pop();
                Value L = pop();
                Value out;
                std::string err;
                if (!decimal_binop(is_sub ? '-' : '*', L, R, out, err)) {
                    fail("number too large: " + err);
                    break;
                }
                st.push_back(std::move(out));
                break;
            }
            if (a.tag == ValueTag::Real && b.tag == ValueTag::Real) {
                if (is_sub)
                    a.payload.r -= b.payload.r;
                else
                    a.payload.r *= b.payload.r;
                st.pop_back();
                break;
            }
            Value R = pop();
            Value L = pop();
            if (either_tensor(L, R) && tensor_hooks().arith) {
                tensor_step_arith(is_sub ? '-' : '*', L, R);
                break;
            }
            if (L.tag == ValueTag::Decimal || R.tag == ValueTag::Decimal) {
                Value out;
                std::string err;
                if (!decimal_binop(is_sub ? '-' : '*', L, R, out, err)) {
                    fail(std::move(err));
                    break;
                }
                st.push_back(std::move(out));
                break;
            }
            if (both_int_or_real(L, R)) {
                double x = L.to_real(), y = R.to_real();
                st.push_back(make_real(is_sub ? x - y : x * y));
                break;
            }
            fail(std::string("cannot ") + (is_sub ? "subtract " : "multiply ") + type_name(L.tag) +
                 " and " + type_name(R.tag));
            break;
        }
        case Opcode::DIV: {
            Value R = pop();
            Value L = pop();
            Value out;
            std::string err;
            if (!divide_values(L, R, out, err)) {
                fail(std::move(err));
                break;
            }
            st.push_back(std::move(out));
            break;
        }
        case Opcode::MOD: {
            Value R = pop();
            Value L = pop();
            if (L.tag == ValueTag::Decimal || R.tag == ValueTag::Decimal) {
                Value out;
                std::string err;
                if (!decimal_binop('%', L, R, out, err)) {
                    fail(std::move(err));
                    break;
                }
                st.push_back(std::move(out));
                break;
            }
            if (!both_int_or_real(L, R)) {
                fail(std::string("cannot take ") + type_name(L.tag) + " modulo " +
                     type_name(R.tag));
                break;
            }
            if (both_int(L, R)) {
                int64_t b = R.payload.i;
                if (b == 0) {
                    fail("modulo by zero");
                    break;
                }
                st.push_back(make_int(b == -1 ? 0 : L.payload.i % b));
                break;
            }
            double y = R.to_real();
            if (y == 0.0) {
                fail("modulo by zero");
                break;
            }
            st.push_back(make_real(std::fmod(L.to_real(), y)));
            break;
        }
        case Opcode::NEG: {
            Value& v = st.back();
            if (v.tag == ValueTag::Int && v.payload.i != INT64_MIN) {
                v.payload.i = -v.payload.i;
                break;
            }
            if (v.tag == ValueTag::Real) {
                v.payload.r = -v.payload.r;
                break;
            }
            Value x = pop();
            Value out;
            std::string err;
            if (x.tag == ValueTag::Tensor && tensor_hooks().negate) {
                if (!tensor_hooks().negate(x, out, err)) {
                    fail(std::move(err));
                    break;
                }
            } else if (x.tag == ValueTag::Int) {
                if (!decimal_negate(decimal_from_int(x.payload.i), out, err)) {
                    fail(std::move(err));
                    break;
                }
            } else if (x.tag == ValueTag::Decimal) {
                if (!decimal_negate(x, out, err)) {
                    fail(std::move(err));
                    break;
                }
            } else {
                fail(std::string("cannot negate a ") + type_name(x.tag));
                break;
            }
            st.push_back(std::move(out));
            break;
        }
        case Opcode::BITAND:
        case Opcode::BITOR:
        case Opcode::BITXOR:
        case Opcode::SHL:
        case Opcode::SHR: {
            Value R = pop();
            Value L = pop();
            if (!both_int(L, R)) {
                fail(std::string("bitwise operations take integers, got ") + type_name(L.tag) +
                     " and " + type_name(R.tag));
                break;
            }
            int64_t a = L.payload.i, b = R.payload.i, r = 0;
            switch (static_cast<Opcode>(op)) {
                case Opcode::BITAND:
                    r = a & b;
                    break;
                case Opcode::BITOR:
                    r = a | b;
                    break;
                case Opcode::BITXOR:
                    r = a ^ b;
                    break;
                case Opcode::SHL:
                    if (b < 0) {
                        fail("negative shift count");
                        break;
                    }
                    r = b > 63 ? 0 : static_cast<int64_t>(static_cast<uint64_t>(a) << b);
                    break;
                default:
                    if (b < 0) {
                        fail("negative shift count");
                        break;
                    }
                    r = a >> (b >= 64 ? 63 : b);
                    break;
            }
            if (!S.error_message.empty()) break;
            st.push_back(make_int(r));
            break;
        }
        case Opcode::BITNOT: {
            Value& v = st.back();
            if (v.tag != ValueTag::Int) {
                Value x = pop();
                fail(std::string("cannot bitwise invert a ") + type_name(x.tag));
                break;
            }
            v.payload.i = ~v.payload.i;
            break;
        }
        case Opcode::CLOSURE: {
            const size_t next = push_closure(vm, S, *F, *fn, P);
            if (next) {
                F->pc = next;
                break;
            }
            uint16_t k = u16();
            const Value* c = k < fn->constants.size() ? &fn->constants[k] : nullptr;
            if (!c || c->tag != ValueTag::Fn || !c->object || c->object->is_closure)
                fail("CLOSURE names a constant that is not a function");
            else
                fail("ran off the end of a function");
            break;
        }
        case Opcode::CLOSEUP: {
            vm.close_upvalues(st.size() - 1);
            st.pop_back();
            break;
        }
        case Opcode::LIST:
            push_list(vm, st, u16());
            break;
        case Opcode::MAP: push_map(vm, st, u16()); break;
        case Opcode::LISTCAT: {
            uint16_t n = u16();
            if (n > st.size()) n = static_cast<uint16_t>(st.size());
            size_t first = st.size() - n;
            std::vector<Value> items;
            bool bad = false;
            for (size_t i = first; i < st.size(); ++i) {
                if (st[i].tag != ValueTag::List) {
                    std::string word = type_name(st[i].tag);
                    st.resize(first);
                    fail("... spreads a list, not a " + word);
                    bad = true;
                    break;
                }
            }
            if (bad) break;
            bool any = false;
            for (size_t i = first; i < st.size(); ++i) {
                for (const auto& v : st[i].as_list()) {
                    any = any || v.is_container();
                    items.push_back(v);
                }
            }
            st.resize(first);
            Value out = make_list(std::move(items));
            if (any) track_if(out);
            st.push_back(std::move(out));
            break;
        }
        case Opcode::IDXGET: {
            Value i = pop();
            Value c = pop();
            auto index_of = [&](size_t len, const char* kind_msg, int64_t& k,
                                int64_t& written) -> bool {
                if (!is_number_tag(i.tag)) {
                    fail(kind_msg);
                    return false;
                }
                written = k = i.to_int();
                if (k < 0) k += static_cast<int64_t>(len);
                return true;
            };
            int64_t k = 0, written = 0;
            switch (c.tag) {
                case ValueTag::List: {
                    const auto& items = c.as_list();
                    if (!index_of(items.size(), "a list index must be a number", k, written)) break;
                    if (k < 0 || static_cast<uint64_t>(k) >= items.size()) {
                        fail("index " + int_text(written) + " is outside a list of " +
                             std::to_string(items.size()));
                        break;
                    }
                    st.push_back(items[static_cast<size_t>(k)]);
                    break;
                }
                case ValueTag::Map: {
                    std::string buf;
                    const std::string* key = map_key_of(i, buf);
                    if (!key) break;
                    MapObj* m = c.map_obj();
                    const Value* v = m ? m->find(*key) : nullptr;
                    st.push_back(v ? *v : Value{});
                    break;
                }
                case ValueTag::Bytes: {
                    const auto& d = c.as_bytes();
                    if (!index_of(d.size(), "a bytes index must be a number", k, written)) break;
                    if (k < 0 || static_cast<uint64_t>(k) >= d.size()) {
                        fail("index " + int_text(written) + " is outside bytes of " +
                             std::to_string(d.size()));
                        break;
                    }
                    st.push_back(make_int(d[static_cast<size_t>(k)]));
                    break;
                }
                case ValueTag::String: {
                    const auto& s = c.as_string();
                    if (!index_of(s.size(), "a string index must be a number", k, written)) break;
                    if (k < 0 || static_cast<uint64_t>(k) >= s.size()) {
                        fail("string index out of range");
                        break;
                    }
                    st.push_back(make_string(std::string(1, s[static_cast<size_t>(k)])));
                    break;
                }
                default:
                    fail(std::string("cannot index a ") + type_name(c.tag));
            }
            break;
        }
        case Opcode::IDXSET: {
            Value v = pop();
            Value i = pop();
            Value c = pop();
            if (v.is_container() && c.object) vm.track_object(c.object);
            auto index_in = [&](size_t len, int64_t& k) -> bool {
                k = i.to_int();
                if (k < 0) k += static_cast<int64_t>(len);
                return k >= 0 && static_cast<uint64_t>(k) < len;
            };
            int64_t k = 0;
            switch (c.tag) {
                case ValueTag::List: {
                    ListObj* l = c.list_obj();
                    if (!is_number_tag(i.tag)) {
                        fail("a list index must be a number");
                        break;
                    }
                    if (!l || !index_in(l->items.size(), k)) {
                        fail("list index out of range");
                        break;
                    }
                    l->items[static_cast<size_t>(k)] = v;
                    st.push_back(std::move(v));
                    break;
                }
                case ValueTag::Map: {
                    std::string buf;
                    const std::string* key = map_key_of(i, buf);
                    if (!key) break;
                    if (MapObj* m = c.map_obj()) m->set(*key, v);
                    st.push_back(std::move(v));
                    break;
                }
                case ValueTag::Bytes: {
                    BytesObj* b = c.bytes_obj();
                    if (!is_number_tag(i.tag)) {
                        fail("a bytes index must be a number");
                        break;
                    }
                    if (!b || !index_in(b->data.size(), k)) {
                        fail("bytes index out of range");
                        break;
                    }
                    if (v.tag != ValueTag::Int || static_cast<uint64_t>(v.payload.i) > 255) {
                        fail("a byte is a whole number from 0 to 255");
                        break;
                    }
                    b->data[static_cast<size_t>(k)] = static_cast<uint8_t>(v.payload.i);
                    st.push_back(std::move(v));
                    break;
                }
                default:
                    fail(std::string("cannot assign into a ") + type_name(c.tag));
            }
            break;
        }
        case Opcode::FLDGET:
        case Opcode::OPTFLDGET: {
            uint16_t k = u16();
            const std::string& name = constant_text(k);
            Value o = pop();
            const bool optional = static_cast<Opcode>(op) == Opcode::OPTFLDGET;
            if (optional && o.tag == ValueTag::Nil) {
                st.emplace_back();
                break;
            }
            Value member;
            if (get_member(o, name, member)) {
                st.push_back(std::move(member));
                break;
            }
            if (optional) {
                st.emplace_back();
                break;
            }
            fail(std::string("a ") + type_name(o.tag) + " has no field '" + name + "'");
            break;
        }
        case Opcode::FLDSET: {
            uint16_t k = u16();
            const std::string& name = constant_text(k);
            Value v = pop();
            Value o = pop();
            if (v.is_container() && o.object) vm.track_object(o.object);
            if (MapObj* m = o.map_obj()) {
                m->set(name, v);
            } else if (EntityObj* e = o.entity_obj()) {
                e->set_field(name, v);
            } else {
                fail(std::string("cannot set field on a ") + type_name(o.tag));
                break;
            }
            st.push_back(std::move(v));
            break;
        }
        case Opcode::ITERPREP: {
            Value v = pop();
            if (v.tag == ValueTag::String || v.tag == ValueTag::List) {
                st.push_back(std::move(v));
            } else if (v.tag == ValueTag::Map) {
                std::vector<Value> keys;
                if (MapObj* m = v.map_obj()) {
                    keys.reserve(m->entries.size());
                    for (const auto& e : m->entries) keys.push_back(make_string(e.key));
                }
                st.push_back(make_list(std::move(keys)));
            } else if (v.tag == ValueTag::Bytes) {
                std::vector<Value> items;
                const auto& d = v.as_bytes();
                items.reserve(d.size());
                for (uint8_t b : d) items.push_back(make_int(b));
                st.push_back(make_list(std::move(items)));
            } else {
                fail(std::string("cannot walk a ") + type_name(v.tag));
            }
            break;
        }
        case Opcode::ITERNEXT: {
            size_t s = F->base + u8();
            if (s + 1 >= st.size()) {
                st.push_back(make_bool(false));
                break;
            }
            const Value& q = st[s];
            int64_t c = st[s + 1].payload.i;
            if (q.tag == ValueTag::String) {
                const std::string& text = q.as_string();
                if (c >= 0 && static_cast<uint64_t>(c) < text.size()) {
                    size_t at = static_cast<size_t>(c);
                    size_t n = q.payload.u == 1 ? utf8_char_len(text, at) : 1;
                    Value piece = make_string(text.substr(at, n));
                    st[s + 1].payload.i = c + static_cast<int64_t>(n);
                    st.push_back(std::move(piece));
                    st.push_back(make_bool(true));
                } else {
                    st.push_back(make_bool(false));
                }
                break;
            }
            const auto& items = q.as_list();
            if (c >= 0 && static_cast<uint64_t>(c) < items.size()) {
                Value item = items[static_cast<size_t>(c)];
                st[s + 1].payload.i = c + 1;
                st.push_back(std::move(item));
                st.push_back(make_bool(true));
            } else {
                st.push_back(make_bool(false));
            }
            break;
        }
        default:
            break;  // bytes above the last opcode do nothing
    }
}

// The debugger's line event. Returns false when the loop must return
// because the hook left no frame to run.
[[gnu::noinline]] bool line_event(Vm& vm, VmState& S, uint64_t base_depth, size_t P) {
    DebuggerState& D = vm.debug_state;
    CallFrame* F = &S.frames.back();
    int32_t line = static_cast<int32_t>(F->body->line_at(P));
    D.last_lines.resize(S.frames.size(), 0);
    if (line <= 0 || line == D.last_lines.back()) return true;
    D.last_lines.back() = line;
    bool stop = D.breakpoints.count(line) > 0 || D.pause_request ||
                (D.step_over && D.step_depth >= S.frames.size());
    if (!stop) return true;
    D.pause_request = 0;
    D.step_over = 0;
    if (D.debugger_hook) {
        std::string name =
            F->closure && F->closure->function ? F->closure->function->name : std::string();
        D.debugger_hook(vm, name, line);
        if (S.frames.size() <= base_depth) return false;
    }
    return true;
}

[[gnu::noinline]] void fail_at(VmState& S, FnObj* fn, size_t P, std::string msg) {
    S.error_message = std::move(msg);
    S.error_line = static_cast<int>(fn->line_at(P));
    S.error_column = static_cast<int>(fn->column_at(P));
}

[[gnu::noinline]] void ran_off_the_end(VmState& S, FnObj* fn) {
    fail_at(S, fn, 0, "ran off the end of a function");
    S.error_line = 0;
    S.error_column = 0;
}

[[gnu::noinline]] void not_defined(VmState& S, FnObj* fn, size_t P, uint16_t k) {
    std::string name = k < fn->constants.size() ? fn->constants[k].as_string() : std::string();
    fail_at(S, fn, P, "'" + name + "' is not defined");
}

[[gnu::noinline]] void step_limit_reached(VmState& S, FnObj* fn, size_t P, uint64_t limit) {
    size_t at = P > 0 ? P - 1 : 0;
    S.error_message = "step limit of " + std::to_string(limit) + " reached";
    S.error_line = static_cast<int>(fn->line_at(at));
    S.error_column = static_cast<int>(fn->column_at(at));
}

// CALLLIST: spreads the popped list onto the stack. False on failure.
[[gnu::noinline]] bool spread_arguments(VmState& S, FnObj* fn, size_t P, uint8_t& n) {
    Value args = std::move(S.stack.back());
    S.stack.pop_back();
    const auto& items = args.as_list();
    if (items.size() >= 256) {
        fail_at(S, fn, P, "more than 255 arguments");
        return false;
    }
    for (const auto& v : items) S.stack.push_back(v);
    n = static_cast<uint8_t>(items.size());
    return true;
}

// Fast arithmetic of ADD, SUB, MUL and MOD on two ints or two reals, the
// cases the instruction itself finishes without help; false for every
// other case (other kinds, overflow, modulo by zero), which the
// instruction's full path handles.
[[gnu::always_inline]] inline bool fast_arith(uint8_t op, ValueTag at, ValuePayload a, ValueTag bt,
                                              ValuePayload b, ValueTag& tag, ValuePayload& out) {
    if (at == ValueTag::Int && bt == ValueTag::Int) {
        const int64_t x = a.i, y = b.i;
        int64_t r;
        // Tested in order of how often they come (a switch tests ADD last).
        if (op == uint8_t(Opcode::ADD)) {
            if (__builtin_add_overflow(x, y, &r)) return false;
        } else if (op == uint8_t(Opcode::SUB)) {
            if (__builtin_sub_overflow(x, y, &r)) return false;
        } else if (op == uint8_t(Opcode::MUL)) {
            if (__builtin_mul_overflow(x, y, &r)) return false;
        } else {
            if (y == 0) return false;
            r = y == -1 ? 0 : x % y;
        }
        tag = ValueTag::Int;
        out.i = r;
        return true;
    }
    if (at == ValueTag::Real && bt == ValueTag::Real) {
        const double x = a.r, y = b.r;
        if (op == uint8_t(Opcode::ADD)) {
            out.r = x + y;
        } else if (op == uint8_t(Opcode::SUB)) {
            out.r = x - y;
        } else if (op == uint8_t(Opcode::MUL)) {
            out.r = x * y;
        } else {
            if (y == 0.0) return false;
            out.r = std::fmod(x, y);
        }
        tag = ValueTag::Real;
        return true;
    }
    return false;
}

[[gnu::always_inline]] inline bool fast_arith(uint8_t op, const Value& a, const Value& b,
                                              ValueTag& tag, ValuePayload& out) {
    return fast_arith(op, a.tag, a.payload, b.tag, b.payload, tag, out);
}

// Fast comparison (EQ..GE) of two ints, or ordering of two reals, given
// as kind and payload.
[[gnu::always_inline]] inline bool fast_compare(uint8_t op, ValueTag at, ValuePayload a,
                                                ValueTag bt, ValuePayload b, bool& out) {
    int o;
    // Loop tests are mostly LT: it skips the three-way order.
    if (at == ValueTag::Int && bt == ValueTag::Int) {
        if (op == uint8_t(Opcode::LT)) {
            out = a.i < b.i;
            return true;
        }
        o = a.i < b.i ? -1 : (a.i > b.i ? 1 : 0);
    } else if (at == ValueTag::Real && bt == ValueTag::Real && op != uint8_t(Opcode::EQ) &&
               op != uint8_t(Opcode::NE)) {
        if (op == uint8_t(Opcode::LT)) {
            out = a.r < b.r;
            return true;
        }
        o = a.r < b.r ? -1 : (b.r < a.r ? 1 : 0);
    } else {
        return false;
    }
    out = order_holds(op, o);
    return true;
}

[[gnu::always_inline]] inline bool fast_compare(uint8_t op, const Value& a, const Value& b,
                                                bool& out) {
    return fast_compare(op, a.tag, a.payload, b.tag, b.payload, out);
}

// The element IDXGET reads from a list by an int index in range or from a
// map by a string key (nil when absent), copied into `out`; false for
// every other case, which the full instruction handles.
[[gnu::always_inline]] inline bool fast_index_at(const Value& c, const Value& key,
                                                 const Value*& at) {
    if (!c.object) return false;
    if (c.tag == ValueTag::List && key.tag == ValueTag::Int) {
        const auto& items = static_cast<ListObj*>(c.object.get())->items;
        int64_t i = key.payload.i;
        if (i < 0) i += static_cast<int64_t>(items.size());
        if (i < 0 || static_cast<uint64_t>(i) >= items.size()) return false;
        at = &items[static_cast<size_t>(i)];
        return true;
    }
    if (c.tag == ValueTag::Map && key.tag == ValueTag::String && key.object) {
        at = static_cast<MapObj*>(c.object.get())->find(static_cast<StrObj*>(key.object.get())->text);
        return true;
    }
    return false;
}

[[gnu::always_inline]] inline bool fast_index(const Value& c, const Value& key, Value& out) {
    const Value* at;
    if (!fast_index_at(c, key, at)) return false;
    if (at) out = *at;
    return true;
}

// Stores a number into a slot, releasing what the slot held.
[[gnu::always_inline]] inline void store_number(Value& dst, ValueTag tag, ValuePayload p) {
    if (dst.object) dst.object.reset();
    dst.tag = tag;
    dst.payload = p;
}

[[gnu::always_inline]] inline void push_number(ValueStack& st, ValueTag tag, ValuePayload p) {
    st.push_plain(tag, p);
}

// Pushes a copy of v; a value without an object is copied without the
// shared pointer's out-of-line copy. v may live in the stack itself.
[[gnu::always_inline]] inline void push_copy(ValueStack& st, const Value& v) {
    if (!v.object)
        push_number(st, v.tag, v.payload);
    else
        st.push_back(v);
}

// The false a compare-and-jump group leaves for the POP at its target.
[[gnu::always_inline]] inline void push_false(ValueStack& st) {
    st.push_plain(ValueTag::Bool, ValuePayload{.u = 0});
}

// dst = v, a value without an object copied without the shared pointer's
// out-of-line assignment.
[[gnu::always_inline]] inline void assign_copy(Value& dst, const Value& v) {
    if (!v.object)
        store_number(dst, v.tag, v.payload);
    else
        dst = v;
}

// Whether an open upvalue refers to slot `from` or above: what a return
// from the frame based there must close.
// The list is sorted by slot: only its last entry can be at or above `from`.
[[gnu::always_inline]] inline bool opens_from(const std::vector<std::shared_ptr<Upvalue>>& open,
                                              uint64_t from) {
    return !open.empty() && open.back()->slot >= from;
}

// Pushes the frame of a script call. The frame list is reserved beyond the
// call-depth limit, so this never moves it. Out of line: the interpreter
// loop is too large for the compiler to inline the vector's push, and with
// the growth path a call of its own the stores need no registers saved.
[[gnu::noinline]] CallFrame* push_frame_grown(std::vector<CallFrame>& frames, ClosureObj* closure,
                                              uint64_t base, FnObj* body) {
    CallFrame& f = frames.emplace_back();
    f.closure = closure;
    f.base = base;
    f.body = body;
    return &f;
}
[[gnu::noinline]] CallFrame* push_frame(std::vector<CallFrame>& frames, ClosureObj* closure,
                                        uint64_t base, FnObj* body) {
    if (frames.size() == frames.capacity()) [[unlikely]]
        return push_frame_grown(frames, closure, base, body);
    CallFrame& f = frames.emplace_back();
    f.closure = closure;
    f.base = base;
    f.body = body;
    return &f;
}

// The byte length of the frame list's frames.
[[gnu::always_inline]] inline size_t frame_bytes(const std::vector<CallFrame>& frames) {
    const CallFrame* first = frames.data();
    return static_cast<size_t>(reinterpret_cast<const char*>(first + frames.size()) -
                               reinterpret_cast<const char*>(first));
}

// One 16-bit load and a byte swap: the compiler does not merge the two
// byte loads of the portable form.
inline uint16_t u16_at(const uint8_t* code, size_t at) {
    if constexpr (std::endian::native == std::endian::little) {
        uint16_t v;
        std::memcpy(&v, code + at, sizeof v);
        return __builtin_bswap16(v);
    } else {
        return static_cast<uint16_t>((code[at] << 8) | code[at + 1]);
    }
}

inline uint64_t group_extra_steps(uint8_t kind) {
    return kGroupSteps[kind - uint8_t(Group::LocConstArith)] - 1u;
}

inline size_t group_end(size_t P, uint8_t kind) {
    return P + kGroupBytes[kind - uint8_t(Group::LocConstArith)];
}

// Counts `extra` steps unless they would pass the limit.
[[gnu::always_inline]] inline bool take_steps(bool limited, uint64_t& count, uint64_t limit,
                                              uint64_t extra) {
    if (!limited) return true;
    if (count + extra > limit) return false;
    count += extra;
    return true;
}

// The operand of a group's instruction at `at`: a constant (CONST k) or a
// local (GETLOCAL b); `next` is where the instruction after it sits. False
// when it is out of range; `consts_known` when the table's builder found
// the constant index in range already.
[[gnu::always_inline]] inline bool second_operand(const uint8_t* code, const Value* consts,
                                                  size_t const_count, const Value* s, size_t n,
                                                  uint64_t base, size_t at, bool constant,
                                                  const Value*& v, size_t& next,
                                                  bool consts_known = false,
                                                  bool locals_known = false) {
    if (constant) {
        const uint16_t k = u16_at(code, at + 1);
        if (!consts_known && k >= const_count) return false;
        v = &consts[k];
        next = at + 3;
    } else {
        const size_t b = base + code[at + 1];
        if (!locals_known && b >= n) return false;
        v = &s[b];
        next = at + 2;
    }
    return true;
}

// The outcome of a group that ends in compare, JUMPF and POP: it goes on
// past the group (all its steps), or jumps with the JUMPF at `jumpf` after
// `taken` steps beyond the first, leaving the POP at the target; `pc` gets
// where to go on. The caller changes the stack after, so Fallback changes
// nothing.
enum class Branch { Fallback, Went, Jumped };
[[gnu::always_inline]] inline Branch branch(bool go_on, size_t P, uint8_t kind, uint64_t taken,
                                            size_t jumpf, const uint8_t* code, bool limited,
                                            uint64_t& count, uint64_t limit, size_t& pc) {
    if (go_on) {
        if (!take_steps(limited, count, limit, group_extra_steps(kind))) return Branch::Fallback;
        pc = group_end(P, kind);
        return Branch::Went;
    }
    if (!take_steps(limited, count, limit, taken)) return Branch::Fallback;
    pc = jumpf + 3 + u16_at(code, jumpf + 1);
    return Branch::Jumped;
}

// The handler block of a function's current code (see HandlerTable): made
// from a group table built here rather than the function's cached one, so
// that threads starting one function at once change nothing they share but
// the published pointer.
// A group whose operator is ADD, SUB or MUL also has a handler with that
// operator built in, for the direct table only (no step limit is counting
// there): `at` is the operator's offset in the group.
// A group of two operators may have one for each pair as well: `pairs`,
// by first then second operator, the second at `at2`.
struct OpVariants {
    Group kind;
    uint8_t at;
    void* by_op[4];  // ADD, SUB, MUL, MOD (null: the group's own handler)
    uint8_t at2 = 0;
    void* const* pairs = nullptr;
    // By operator, the variant that also skips checking local slots, or
    // null: for sites whose every local is known to be there.
    void* const* known = nullptr;
};

// Likewise a compare group has one for each comparison, EQ to GE.
struct CmpVariants {
    Group kind;
    uint8_t at;
    void* by_op[6];
    void* const* known = nullptr;  // as for OpVariants
};

// And any other group its variant with no step-limit test.
struct UnlimitedVariant {
    Group kind;
    void* handler;
    void* known = nullptr;  // as for OpVariants
    void* counting = nullptr;  // a counting loop's, where counting_loop holds
};

// A counting-loop group (GETLOCAL a, CONST k, ADD, SETLOCAL c, GETLOCAL d,
// compare, JUMPF, POP) that counts a local up by an int constant to a bound
// it compares with LT. Constants keep their kinds once a function runs.
bool counting_loop(const FnObj& fn, size_t at) {
    const uint8_t* c = fn.code.data();
    const uint16_t k = u16_at(c, at + 3);
    return k < fn.constants.size() && fn.constants[k].tag == ValueTag::Int && c[at + 1] == c[at + 7] &&
           c[at + 7] != c[at + 9] && c[at + 10] == uint8_t(Opcode::LT);
}

// 0, 1, 2, 3 for ADD, SUB, MUL, MOD; 4 for any other byte.
inline int variant_index(uint8_t op) {
    return op == uint8_t(Opcode::ADD)   ? 0
           : op == uint8_t(Opcode::SUB) ? 1
           : op == uint8_t(Opcode::MUL) ? 2
           : op == uint8_t(Opcode::MOD) ? 3
                                        : 4;
}

// The fewest values above a frame's base before each instruction that a
// run of `fn` from its start can reach (kUnreached where none reaches), by
// following every path; empty when a path meets an instruction whose stack
// effect is not fixed here, a jump out of the code, an instruction cut
// short or the end of the code, or takes more values than it finds.
constexpr uint16_t kUnreached = 0xFFFF;
std::vector<uint16_t> least_depths(const FnObj& fn) {
    const std::vector<uint8_t>& code = fn.code;
    const size_t size = code.size();
    if (size == 0 || fn.param_count >= 0x8000) return {};
    std::vector<uint16_t> depth(size, kUnreached);
    std::vector<size_t> work;
    auto reach = [&](size_t at, size_t d) {
        if (at >= size || d >= 0x8000) return false;
        if (d < depth[at]) {
            depth[at] = static_cast<uint16_t>(d);
            work.push_back(at);
        }
        return true;
    };
    // Slot 0 holds the function called, then its parameters.
    reach(0, 1 + size_t(fn.param_count));
    while (!work.empty()) {
        const size_t p = work.back();
        work.pop_back();
        const size_t d = depth[p];
        const uint8_t op = code[p];
        if (op > kLastOpcode) return {};
        const size_t next = p + fn.instruction_length(p);
        if (next > size) return {};
        size_t takes = 0, leaves = 0;
        switch (Opcode(op)) {
            case Opcode::CONST:
            case Opcode::NIL:
            case Opcode::TRUE:
            case Opcode::FALSE:
            case Opcode::GETLOCAL:
            case Opcode::GETGLOBAL:
            case Opcode::GETUPVAL: leaves = 1; break;
            case Opcode::POP: takes = 1; break;
            case Opcode::SETLOCAL:
            case Opcode::SETUPVAL:
            case Opcode::NEG:
            case Opcode::NOT:
            case Opcode::BITNOT:
            case Opcode::FLDGET: takes = leaves = 1; break;
            case Opcode::EQ:
            case Opcode::NE:
            case Opcode::LT:
            case Opcode::LE:
            case Opcode::GT:
            case Opcode::GE:
            case Opcode::ADD:
            case Opcode::SUB:
            case Opcode::MUL:
            case Opcode::DIV:
            case Opcode::MOD:
            case Opcode::BITAND:
            case Opcode::BITOR:
            case Opcode::BITXOR:
            case Opcode::SHL:
            case Opcode::SHR:
            case Opcode::IDXGET:
                takes = 2;
                leaves = 1;
                break;
            case Opcode::CALL:
                takes = 1 + size_t(code[p + 1]);
                leaves = 1;
                break;
            case Opcode::RET:
                if (d < 1) return {};
                continue;
            case Opcode::JUMP:
                if (!reach(next + u16_at(code.data(), p + 1), d)) return {};
                continue;
            case Opcode::JUMPF:
            case Opcode::JUMPT:
                if (d < 1 || !reach(next + u16_at(code.data(), p + 1), d)) return {};
                takes = leaves = 1;
                break;
            case Opcode::LOOP: {
                const size_t back = u16_at(code.data(), p + 1);
                if (back > next || !reach(next - back, d)) return {};
                continue;
            }
            default: return {};
        }
        if (d < takes || !reach(next, d - takes + leaves)) return {};
    }
    return depth;
}

// Whether every constant index of the group at `at` is below the
// function's constant count: its variants then skip checking them. Not a
// group (or the function's end): false. `locals` tells whether every local
// slot it names is below the least depth at its start as well, for the
// variants that skip checking those too.
bool group_operands_known(const FnObj& fn, const std::vector<uint16_t>& depths, size_t at,
                          uint8_t kind, bool& locals) {
    locals = false;
    if (kind < uint8_t(Group::LocConstArith) || kind > uint8_t(Group::Last)) return false;
    const size_t end = group_end(at, kind);
    if (end > fn.code.size()) return false;
    const size_t least = depths.empty() ? 0 : depths[at];
    bool locals_there = least != kUnreached;
    for (size_t p = at; p < end; p += fn.instruction_length(p)) {
        if (takes_constant(fn.code[p])) {
            if (p + 2 >= fn.code.size() || u16_at(fn.code.data(), p + 1) >= fn.constants.size()) return false;
            continue;
        }
        switch (Opcode(fn.code[p])) {
            case Opcode::GETLOCAL:
            case Opcode::SETLOCAL:
                if (p + 1 >= fn.code.size() || fn.code[p + 1] >= least) locals_there = false;
                break;
            case Opcode::CLOSURE: return false;
            default:
                if (fn.code[p] > kLastOpcode) return false;
        }
    }
    locals = locals_there;
    return true;
}

[[gnu::noinline]] void* const* make_handlers(FnObj& fn, void* const* targets, const OpVariants* variants,
                                             size_t variant_count, const CmpVariants* compares,
                                             size_t compare_count, const UnlimitedVariant* unlimited,
                                             size_t unlimited_count) {
    const std::vector<uint8_t> groups = build_group_table(fn);
    const std::vector<uint16_t> depths = least_depths(fn);
    const size_t n = groups.size();
    constexpr size_t H = HandlerTable::kHead;
    void** block = new void*[n + H + 1];
    void* const* seen = fn.handlers.current.load(std::memory_order_acquire);
    block[1] = const_cast<uint8_t*>(fn.code.data());
    block[2] = reinterpret_cast<void*>(n);
    block[3] = const_cast<Value*>(fn.constants.data());
    block[4] = reinterpret_cast<void*>(fn.constants.size());
    for (size_t i = 0; i < n; ++i) {
        block[H + i] = targets[groups[i]];
        bool locals;
        if (!group_operands_known(fn, depths, i, groups[i], locals)) continue;
        for (size_t v = 0; v < variant_count; ++v) {
            if (uint8_t(variants[v].kind) != groups[i]) continue;
            // The group table only names a group whose bytes are all there.
            const int first = variant_index(fn.code[i + variants[v].at]);
            const int second = variants[v].pairs ? variant_index(fn.code[i + variants[v].at2]) : 4;
            if (first < 3 && second < 3) block[H + i] = variants[v].pairs[3 * first + second];
            else if (first < 4 && locals && variants[v].known && variants[v].known[first])
                block[H + i] = variants[v].known[first];
            else if (first < 4 && variants[v].by_op[first]) block[H + i] = variants[v].by_op[first];
            break;
        }
        for (size_t v = 0; v < compare_count; ++v) {
            if (uint8_t(compares[v].kind) != groups[i]) continue;
            const uint8_t op = fn.code[i + compares[v].at];
            if (op >= uint8_t(Opcode::EQ) && op <= uint8_t(Opcode::GE))
                block[H + i] = locals && compares[v].known ? compares[v].known[op - uint8_t(Opcode::EQ)]
                                                           : compares[v].by_op[op - uint8_t(Opcode::EQ)];
            break;
        }
        for (size_t v = 0; v < unlimited_count; ++v) {
            if (uint8_t(unlimited[v].kind) != groups[i]) continue;
            block[H + i] = locals && unlimited[v].known ? unlimited[v].known : unlimited[v].handler;
            if (locals && unlimited[v].counting && counting_loop(fn, i)) block[H + i] = unlimited[v].counting;
            break;
        }
    }
    block[H + n] = targets[uint8_t(Group::End)];
    for (;;) {
        if (seen && seen[1] == block[1] && seen[2] == block[2] && seen[3] == block[3] && seen[4] == block[4]) {
            // Another thread made it first.
            delete[] block;
            return seen;
        }
        block[0] = const_cast<void**>(seen);
        if (fn.handlers.current.compare_exchange_weak(seen, block, std::memory_order_acq_rel,
                                                      std::memory_order_acquire))
            return block;
    }
}

// With a step limit, the debugger, the profiler or a single step every
// instruction starts at the loop's slow head: this thread's table of that
// one address, at least `n` long. Outgrown tables stay until the thread
// ends, since a loop further out may still hold one.
void* const* slow_handlers(size_t n, void* slow_head) {
    struct SlowTables {
        std::vector<std::unique_ptr<void*[]>> tables;
        size_t length = 0;
    };
    SlowTables& slow = hal::thread_owned<SlowTables>();
    auto& tables = slow.tables;
    size_t& length = slow.length;
    if (length < n) {
        size_t grown = length ? length : 256;
        while (grown < n) grown *= 2;
        auto t = std::make_unique<void*[]>(grown);
        std::fill(t.get(), t.get() + grown, slow_head);
        tables.push_back(std::move(t));
        length = grown;
    }
    return tables.back().get();
}

}  // namespace

void Vm::jit_list(size_t n) { push_list(*this, state->stack, n); }
void Vm::jit_map(size_t n) { push_map(*this, state->stack, n); }
void Vm::jit_close_top() { close_top(*this, *state); }

bool Vm::jit_exec(uint64_t pos) {
    VmState& S = *state;
    if (S.frames.empty()) return false;
    if (profiling_on()) {
        // The loop's slow head publishes the position and counts the step.
        if (step_limit != 0 && step_count > 0) --step_count;
        return step_one(pos);
    }
    CallFrame* F = &S.frames.back();
    FnObj* fn = F->body;
    // As the loop's full path leaves it: pc after the opcode, moved on by
    // the operands the instruction reads.
    F->pc = pos + 1;
    exec_op(*this, S, F, fn, pos, fn->code[pos]);
    return S.error_message.empty();
}

bool Vm::jit_index_get(uint64_t pos) {
    auto& st = state->stack;
    if (st.size() >= 2 && !profiling_on()) {
        Value v;
        if (fast_index(st[st.size() - 2], st.back(), v)) {
            st.pop_back();
            st.back() = std::move(v);
            return true;
        }
    }
    return jit_exec(pos);
}

bool Vm::execute(uint64_t base_depth, bool single_step) {
    struct CurrentVm {
        Vm* saved;
        explicit CurrentVm(Vm* vm) : saved(t_current_vm) { t_current_vm = vm; }
        ~CurrentVm() { t_current_vm = saved; }
    } current_guard(this);

    VmState& S = *state;
    auto& st = S.stack;
    if (S.frames.size() <= base_depth) return S.error_message.empty();
    const size_t base_bytes = base_depth * sizeof(CallFrame);
    profile_switch_once();

    // The innermost frame and its function, reloaded whenever the frame
    // list may have changed (calls, returns, the debugger hook).
    CallFrame* F;
    // F->base, which no one changes while the frame lives.
    uint64_t fbase;
    FnObj* fn;
    const uint8_t* code;
    const uint8_t* groups = nullptr;
    size_t code_size;
    const Value* consts;
    size_t const_count;
    // The innermost frame's pc lives here while the loop runs; the frame's
    // own field is brought up to date before anything that reads it (calls,
    // the full instruction path, errors, returns).
    size_t pc;
    bool slow;
    // The step limit does not change while a program runs.
    const bool limited = step_limit != 0;
    // Loads the innermost frame; a macro, so that these locals stay in
    // registers.
    // Loads the running function's tables; a macro, so that these locals
    // stay in registers.
    // Direct threading: outside the slow modes each code byte has its
    // handler's address in the function's own table, so a dispatch is one
    // load and one jump. The slow modes go through the group table.
    // A function's body read back from kept compiled code may wait for its
    // first run: making its tables reads it, so the locals are loaded again.
#define VM_LOAD_BODY()                      \
    do {                                    \
        code = fn->code.data();             \
        code_size = fn->code.size();        \
        consts = fn->constants.data();      \
        const_count = fn->constants.size(); \
    } while (0)
#define VM_LOAD_FN() VM_LOAD_TABLES(true)
    // A return goes back to a function whose tables were checked when its
    // frame was last loaded: code does not change under a frame of its own.
#define VM_RELOAD_FN() VM_LOAD_TABLES(false)
#define VM_LOAD_TABLES(check)                                                                     \
    do {                                                                                          \
        if (slow_table) {                                                                         \
            VM_LOAD_BODY();                                                                       \
            if (fn->group_code != code || fn->groups.size() != code_size + 1) {                   \
                group_table(*fn);                                                                 \
                VM_LOAD_BODY();                                                                   \
            }                                                                                     \
            groups = fn->groups.data();                                                           \
            handlers = slow_handlers(code_size + 1, &&slow_head);                                 \
        } else {                                                                                  \
            /* The block holds the constants it was made for (HandlerTable). */                   \
            void* const* h = fn->handlers.current.load(std::memory_order_acquire);                \
            if (!h || (check && (h[1] != fn->code.data() ||                                       \
                                 reinterpret_cast<size_t>(h[2]) != fn->code.size()))) [[unlikely]] \
                h = make_handlers(*fn, kTargets, kVariants, std::size(kVariants), kCmpVariants,   \
                                  std::size(kCmpVariants), kUnlimited, std::size(kUnlimited));    \
            code = static_cast<const uint8_t*>(h[1]);                                             \
            code_size = reinterpret_cast<size_t>(h[2]);                                           \
            consts = static_cast<const Value*>(h[3]);                                             \
            const_count = reinterpret_cast<size_t>(h[4]);                                         \
            handlers = h + HandlerTable::kHead;                                                   \
        }                                                                                         \
    } while (0)
    // Loads the innermost frame, after a script call or return.
#define VM_LOAD_FRAME()        \
    do {                       \
        F = &S.frames.back();  \
        fbase = F->base;       \
        fn = F->body;          \
        VM_LOAD_FN();          \
        pc = F->pc;            \
    } while (0)
    // Loads the innermost frame after anything that may have run a builtin.
#define VM_ENTER()                                                           \
    do {                                                                     \
        /* A builtin may switch the debugger on, so the slow-head test is */ \
        /* taken again after every call out. */                              \
        slow = single_step || debug_state.debug_mode || profiling_on();      \
        slow_table = slow || limited;                                        \
        VM_LOAD_FRAME();                                                     \
    } while (0)

    // Threaded dispatch: every handler ends in its own copy of the
    // instruction fetch and an indirect jump through this table (opcodes,
    // then None and Cut, then the group kinds), which predicts far better
    // than one shared jump.
    // clang-format off
    static void* const kTargets[] = {
        // CONST NIL TRUE FALSE POP GETLOCAL SETLOCAL
        &&op_CONST, &&op_NIL, &&op_TRUE, &&op_FALSE, &&op_POP, &&op_GETLOCAL, &&op_SETLOCAL,
        // GETGLOBAL SETGLOBAL DEFGLOBAL GETUPVAL SETUPVAL
        &&op_GETGLOBAL, &&op_SETGLOBAL, &&op_other, &&op_GETUPVAL, &&op_SETUPVAL,
        // EQ NE LT LE GT GE
        &&op_EQ, &&op_NE, &&op_LT, &&op_LE, &&op_GT, &&op_GE,
        // ADD SUB MUL DIV MOD NEG NOT
        &&op_ADD, &&op_SUB, &&op_MUL, &&op_other, &&op_MOD, &&op_other, &&op_NOT,
        // BITAND BITOR BITXOR BITNOT SHL SHR DUP DUP2
        &&op_other, &&op_other, &&op_other, &&op_other, &&op_other, &&op_other, &&op_other, &&op_other,
        // JUMP JUMPF JUMPT LOOP CALL CLOSURE CLOSEUP RET
        &&op_JUMP, &&op_JUMPF, &&op_JUMPT, &&op_LOOP, &&op_CALL, &&op_CLOSURE, &&op_CLOSEUP, &&op_RET,
        // LIST MAP IDXGET IDXSET FLDGET OPTFLDGET FLDSET
        &&op_LIST, &&op_other, &&op_IDXGET, &&op_IDXSET, &&op_FLDGET, &&op_other, &&op_FLDSET,
        // ITERPREP ITERNEXT HALT LISTCAT CALLLIST
        &&op_other, &&op_ITERNEXT, &&op_HALT, &&op_other, &&op_CALLLIST,
        // None, Cut, End, then unused up to the first group kind
        &&op_other, &&g_Cut, &&off_the_end, &&op_other, &&op_other, &&op_other, &&op_other,
        &&op_other, &&op_other, &&op_other, &&op_other,
        // the group kinds, in their order
        &&g_LocConstArith, &&g_LocConstArithSet, &&g_LocConstCmpJump, &&g_LocLocArith,
        &&g_LocLocArithSet, &&g_LocLocCmpJump, &&g_ArithSet, &&g_CmpJump, &&g_SetPop, &&g_PopLoop,
        &&g_RangeStep, &&g_LocField, &&g_LocLocIndex, &&g_LocConstIndex, &&g_RangeStepBind,
        &&g_LocArith, &&g_ConstArith, &&g_LocArithSet, &&g_ConstArithSet, &&g_LocLocArithArith,
        &&g_ConstLocArith, &&g_ConstCmp, &&g_ConstCmpJump, &&g_JumpFPop, &&g_LocMove, &&g_LocRet,
        &&g_ArithRet, &&g_PopPopLoop, &&g_LocConstArithSetLoop, &&g_PushLocals,
        &&g_FieldSetPop, &&g_LocLocConstArithArithSet, &&g_UpLocArithSetUp, &&g_UpConstArithSetUp,
        &&g_UpRet, &&g_ConstCall, &&g_LocCall, &&g_ArithSetLoop,
    };
    // clang-format on
    static_assert(sizeof(kTargets) / sizeof(kTargets[0]) == uint8_t(Group::Last) + 1);
#define OP_VARIANT_ENTRY(kind, at) {Group::kind, at, {&&g_##kind##_ADD, &&g_##kind##_SUB, &&g_##kind##_MUL}}
#define KNOWN_OP_VARIANT_ENTRY(kind, at) \
    {Group::kind, at, {&&g_##kind##_ADD, &&g_##kind##_SUB, &&g_##kind##_MUL}, 0, nullptr, k##kind##K}
    static void* const kLocLocArithArithPairs[] = {
        &&g_LocLocArithArith_ADD_ADD, &&g_LocLocArithArith_ADD_SUB, &&g_LocLocArithArith_ADD_MUL,
        &&g_LocLocArithArith_SUB_ADD, &&g_LocLocArithArith_SUB_SUB, &&g_LocLocArithArith_SUB_MUL,
        &&g_LocLocArithArith_MUL_ADD, &&g_LocLocArithArith_MUL_SUB, &&g_LocLocArithArith_MUL_MUL,
    };
    // The variants that skip checking local slots too.
    // A local and a constant take MOD too (`i % 3`); two locals rarely do.
    static void* const kLocConstArithK[] = {&&g_LocConstArith_ADD_K, &&g_LocConstArith_SUB_K, &&g_LocConstArith_MUL_K,
                                            &&g_LocConstArith_MOD_K};
    static void* const kLocLocArithK[] = {&&g_LocLocArith_ADD_K, &&g_LocLocArith_SUB_K, &&g_LocLocArith_MUL_K, nullptr};
    static void* const kLocConstArithSetK[] = {&&g_LocConstArithSet_ADD_K, &&g_LocConstArithSet_SUB_K,
                                               &&g_LocConstArithSet_MUL_K, &&g_LocConstArithSet_MOD_K};
    static void* const kLocLocArithSetK[] = {&&g_LocLocArithSet_ADD_K, &&g_LocLocArithSet_SUB_K, &&g_LocLocArithSet_MUL_K,
                                             nullptr};
    static void* const kLocConstCmpJumpK[] = {&&g_LocConstCmpJump_EQ_K, &&g_LocConstCmpJump_NE_K, &&g_LocConstCmpJump_LT_K, &&g_LocConstCmpJump_LE_K, &&g_LocConstCmpJump_GT_K, &&g_LocConstCmpJump_GE_K};
    static void* const kLocLocCmpJumpK[] = {&&g_LocLocCmpJump_EQ_K, &&g_LocLocCmpJump_NE_K, &&g_LocLocCmpJump_LT_K, &&g_LocLocCmpJump_LE_K, &&g_LocLocCmpJump_GT_K, &&g_LocLocCmpJump_GE_K};
    static const OpVariants kVariants[] = {
        KNOWN_OP_VARIANT_ENTRY(LocConstArith, 5),    KNOWN_OP_VARIANT_ENTRY(LocLocArith, 4),
        KNOWN_OP_VARIANT_ENTRY(LocConstArithSet, 5), KNOWN_OP_VARIANT_ENTRY(LocLocArithSet, 4),
        OP_VARIANT_ENTRY(LocConstArithSetLoop, 5), OP_VARIANT_ENTRY(ArithSet, 0),
        OP_VARIANT_ENTRY(ArithSetLoop, 0),     OP_VARIANT_ENTRY(LocArith, 2),
        OP_VARIANT_ENTRY(ConstArith, 3),       OP_VARIANT_ENTRY(LocArithSet, 2),
        OP_VARIANT_ENTRY(ConstArithSet, 3),    OP_VARIANT_ENTRY(ConstLocArith, 5),
        OP_VARIANT_ENTRY(ArithRet, 0),
        {Group::LocLocArithArith, 4, {&&g_LocLocArithArith_ADD, &&g_LocLocArithArith_SUB, &&g_LocLocArithArith_MUL},
         5, kLocLocArithArithPairs},
    };
#undef OP_VARIANT_ENTRY
#undef KNOWN_OP_VARIANT_ENTRY
#define CMP_VARIANT_ENTRY(kind, at)                                                                 \
    {Group::kind, at, {&&g_##kind##_EQ, &&g_##kind##_NE, &&g_##kind##_LT, &&g_##kind##_LE, &&g_##kind##_GT, \
                       &&g_##kind##_GE}}
    static const CmpVariants kCmpVariants[] = {
        {Group::LocConstCmpJump, 5, {&&g_LocConstCmpJump_EQ, &&g_LocConstCmpJump_NE, &&g_LocConstCmpJump_LT,
                                     &&g_LocConstCmpJump_LE, &&g_LocConstCmpJump_GT, &&g_LocConstCmpJump_GE},
         kLocConstCmpJumpK},
        {Group::LocLocCmpJump, 4, {&&g_LocLocCmpJump_EQ, &&g_LocLocCmpJump_NE, &&g_LocLocCmpJump_LT,
                                   &&g_LocLocCmpJump_LE, &&g_LocLocCmpJump_GT, &&g_LocLocCmpJump_GE},
         kLocLocCmpJumpK},
        CMP_VARIANT_ENTRY(CmpJump, 0),         CMP_VARIANT_ENTRY(ConstCmp, 3),
        CMP_VARIANT_ENTRY(ConstCmpJump, 3),
    };
#undef CMP_VARIANT_ENTRY
    static const UnlimitedVariant kUnlimited[] = {
        {Group::LocField, &&g_LocField_NL, &&g_LocField_K}, {Group::UpRet, &&g_UpRet_NL}, {Group::LocRet, &&g_LocRet_NL, &&g_LocRet_K}, {Group::ConstCall, &&g_ConstCall_NL}, {Group::LocCall, &&g_LocCall_NL, &&g_LocCall_K}, {Group::SetPop, &&g_SetPop_NL}, {Group::PopLoop, &&g_PopLoop_NL}, {Group::PopPopLoop, &&g_PopPopLoop_NL}, {Group::LocMove, &&g_LocMove_NL}, {Group::JumpFPop, &&g_JumpFPop_NL}, {Group::RangeStep, &&g_RangeStep_NL, &&g_RangeStep_K, &&g_RangeStep_C}, {Group::RangeStepBind, &&g_RangeStepBind_NL, &&g_RangeStepBind_K, &&g_RangeStepBind_C}, {Group::UpLocArithSetUp, &&g_UpLocArithSetUp_NL, &&g_UpLocArithSetUp_K}, {Group::UpConstArithSetUp, &&g_UpConstArithSetUp_NL},
    };

    // Where the next dispatch looks: the function's handler table, or in
    // the slow modes this thread's table of the slow head.
    bool slow_table;
    void* const* handlers;
    VM_ENTER();

    size_t P;
    uint8_t x;
    // A single step ends at the slow head of the next instruction.
    bool stepped = false;
    // Fetches the instruction at pc and jumps to its handler. VM_NEXT is
    // for a pc that ran on past an instruction the group table did not mark
    // Cut (or past a whole group), so at most one past the last byte, where
    // the table's End entry stands; VM_FETCH is for any other pc (jumps,
    // frames reloaded after calls and returns), which it checks first.
    // Every handler sets pc before it reads it (ONE_BYTE() where it runs
    // on past a single byte), so pc is not live across the jump.
#define VM_NEXT()           \
    do {                    \
        P = pc;             \
        goto* handlers[P];  \
    } while (0)
#define VM_FETCH()                            \
    do {                                      \
        P = pc;                               \
        if (P >= code_size) goto off_the_end; \
        goto* handlers[P];                    \
    } while (0)
#define ONE_BYTE() pc = P + 1

    VM_FETCH();

slow_head:
    // The end of the code goes where the bounds check of a jump sends it.
    if (P >= code_size) goto off_the_end;
    if (single_step) {
        if (stepped) {
            F->pc = P;
            return true;
        }
        stepped = true;
    }
    if (limited && ++step_count > step_limit) goto limit;
    x = groups[P];
    if (slow) {
        // One instruction at a time, seen by the debugger and the profiler.
        F->pc = P;
        if (debug_state.debug_mode) {
            if (!line_event(*this, S, base_depth, P)) return S.error_message.empty();
            VM_ENTER();
            x = groups[P];
            pc = P + 1;
        }
        if (profiling_on()) profile_publish(fn, P, F->closure != nullptr);
        if (x >= uint8_t(Group::LocConstArith)) x = code[P];
    }
    goto* kTargets[x];

limit:
    F->pc = P;
    step_limit_reached(S, fn, P, step_limit);
    return false;
off_the_end:
    if (single_step && stepped) {
        F->pc = P;
        return true;
    }
    // The step is counted first, as for any instruction.
    if (limited && ++step_count > step_limit) goto limit;
    F->pc = P;
    ran_off_the_end(S, fn);
    return false;

// The handlers read like the cases of a switch.
// clang-format off
// ---- groups: on any unusual case run the first instruction alone
// Each kind has its own label so that its shape is known where it is
// compiled; the extra steps are only counted under a step limit.
#define GROUP_STEPS(kind) \
    (!limited || take_steps(true, step_count, step_limit, group_extra_steps(uint8_t(Group::kind))))
#define FALLBACK() goto* kTargets[code[P]]
    // The operator of an arithmetic group: read from the code, or in an
    // operator's own variant (OP_VARIANTS) a constant, where no step limit
    // counts either.
    static constexpr uint8_t kOp = 0;
    static constexpr uint8_t kOp2 = 0;
    // A variant (direct table only) is put in a function's table only where
    // every constant index of its group is in range (make_handlers), so it
    // skips that check; the plain handler keeps it for malformed code.
    static constexpr bool consts_known = false;
#define CONST_OUT(k) (!consts_known && (k) >= const_count)
    // And a variant named _K is only put where every local slot the group
    // names is below the least depth the stack has there (least_depths).
    static constexpr bool locals_known = false;
#define LOCAL_OUT(a, n) (!locals_known && (a) >= (n))
#define KNOWN_VARIANT(label, op, body)                                  \
    label##_##op##_K : {                                                \
        [[maybe_unused]] constexpr uint8_t kOp = uint8_t(Opcode::op);   \
        [[maybe_unused]] constexpr bool limited = false;                \
        [[maybe_unused]] constexpr bool consts_known = true;            \
        [[maybe_unused]] constexpr bool locals_known = true;            \
        body                                                            \
    }
#define OP_VARIANTS_K(label, body) \
    KNOWN_VARIANT(label, ADD, body) KNOWN_VARIANT(label, SUB, body) KNOWN_VARIANT(label, MUL, body)
#define CMP_VARIANTS_K(label, body)                                                      \
    KNOWN_VARIANT(label, EQ, body) KNOWN_VARIANT(label, NE, body) KNOWN_VARIANT(label, LT, body) \
    KNOWN_VARIANT(label, LE, body) KNOWN_VARIANT(label, GT, body) KNOWN_VARIANT(label, GE, body)
#define UNLIMITED_VARIANT_K(label, body)                      \
    label##_K : {                                             \
        [[maybe_unused]] constexpr bool limited = false;      \
        [[maybe_unused]] constexpr bool consts_known = true;  \
        [[maybe_unused]] constexpr bool locals_known = true;  \
        body                                                  \
    }
#define OPC(read) (kOp ? kOp : (read))
#define OPC2(read) (kOp2 ? kOp2 : (read))
#define CMP_VARIANT(label, op, body)                                    \
    label##_##op : {                                                    \
        [[maybe_unused]] constexpr uint8_t kOp = uint8_t(Opcode::op);   \
        [[maybe_unused]] constexpr bool limited = false; [[maybe_unused]] constexpr bool consts_known = true;                \
        body                                                            \
    }
#define CMP_VARIANTS(label, body)                                                          \
    CMP_VARIANT(label, EQ, body) CMP_VARIANT(label, NE, body) CMP_VARIANT(label, LT, body) \
    CMP_VARIANT(label, LE, body) CMP_VARIANT(label, GT, body) CMP_VARIANT(label, GE, body)
// A group with no operator to build in has one variant, for the direct
// table, where no step limit counts.
#define UNLIMITED_VARIANT(label, body)                   \
    label##_NL : {                                       \
        [[maybe_unused]] constexpr bool limited = false; [[maybe_unused]] constexpr bool consts_known = true; \
        body                                             \
    }
#define OP_PAIR_VARIANT(label, first, second, body)                        \
    label##_##first##_##second : {                                         \
        [[maybe_unused]] constexpr uint8_t kOp = uint8_t(Opcode::first);   \
        [[maybe_unused]] constexpr uint8_t kOp2 = uint8_t(Opcode::second); \
        [[maybe_unused]] constexpr bool limited = false; [[maybe_unused]] constexpr bool consts_known = true;                   \
        body()                                                             \
    }
#define OP_PAIR_VARIANTS(label, body)                                                             \
    OP_PAIR_VARIANT(label, ADD, ADD, body) OP_PAIR_VARIANT(label, ADD, SUB, body)                 \
    OP_PAIR_VARIANT(label, ADD, MUL, body) OP_PAIR_VARIANT(label, SUB, ADD, body)                 \
    OP_PAIR_VARIANT(label, SUB, SUB, body) OP_PAIR_VARIANT(label, SUB, MUL, body)                 \
    OP_PAIR_VARIANT(label, MUL, ADD, body) OP_PAIR_VARIANT(label, MUL, SUB, body)                 \
    OP_PAIR_VARIANT(label, MUL, MUL, body)
#define OP_VARIANTS(label, body)                                        \
    label##_ADD : {                                                     \
        [[maybe_unused]] constexpr uint8_t kOp = uint8_t(Opcode::ADD);  \
        [[maybe_unused]] constexpr bool limited = false; [[maybe_unused]] constexpr bool consts_known = true;                \
        body                                                            \
    }                                                                   \
    label##_SUB : {                                                     \
        [[maybe_unused]] constexpr uint8_t kOp = uint8_t(Opcode::SUB);  \
        [[maybe_unused]] constexpr bool limited = false; [[maybe_unused]] constexpr bool consts_known = true;                \
        body                                                            \
    }                                                                   \
    label##_MUL : {                                                     \
        [[maybe_unused]] constexpr uint8_t kOp = uint8_t(Opcode::MUL);  \
        [[maybe_unused]] constexpr bool limited = false; [[maybe_unused]] constexpr bool consts_known = true;                \
        body                                                            \
    }
    // A compare-and-jump that jumps leaves a false for the POP at its
    // target; a plain POP there is done here instead, and the code after it
    // runs next. The table only names the POP's own handler outside the
    // slow modes, so no step limit is counting.
#define SKIP_TARGET_POP(drop)                                                  \
    if (pc < code_size && handlers[pc] == kTargets[uint8_t(Opcode::POP)]) {    \
        st.drop_numbers(drop);                                                 \
        ++pc;                                                                  \
        VM_NEXT();                                                             \
    }
    // GETLOCAL a, CONST k or GETLOCAL b, op; then SETLOCAL c, POP or not,
    // and with `loop` the LOOP after them.
#define LOC_ARITH_GROUP(kind, constant, set, loop)                                             \
    {                                                                                          \
        Value* s = st.data();                                                                  \
        const size_t n = st.size();                                                            \
        const size_t a = fbase + code[P + 1];                                                \
        const Value* second;                                                                   \
        size_t at;                                                                             \
        ValueTag tag;                                                                          \
        ValuePayload r;                                                                        \
        if (LOCAL_OUT(a, n) || !second_operand(code, consts, const_count, s, n, fbase, P + 2, constant, \
                                      second, at, consts_known, locals_known))                                             \
            FALLBACK();                                                                        \
        const size_t c = set ? fbase + code[at + 2] : 0;                                     \
        if (LOCAL_OUT(c, n) || !fast_arith(OPC(code[at]), s[a], *second, tag, r) || !GROUP_STEPS(kind)) \
            FALLBACK();                                                                        \
        if (set) store_number(s[c], tag, r);                                                   \
        else push_number(st, tag, r);                                                          \
        pc = group_end(P, uint8_t(Group::kind));                                               \
        if (!loop) VM_NEXT();                                                                  \
        pc -= u16_at(code, pc - 2);                                                            \
        VM_FETCH();                                                                            \
    }
g_LocConstArith: LOC_ARITH_GROUP(LocConstArith, true, false, false)
OP_VARIANTS(g_LocConstArith, LOC_ARITH_GROUP(LocConstArith, true, false, false))
OP_VARIANTS_K(g_LocConstArith, LOC_ARITH_GROUP(LocConstArith, true, false, false))
KNOWN_VARIANT(g_LocConstArith, MOD, LOC_ARITH_GROUP(LocConstArith, true, false, false))
g_LocLocArith: LOC_ARITH_GROUP(LocLocArith, false, false, false)
OP_VARIANTS(g_LocLocArith, LOC_ARITH_GROUP(LocLocArith, false, false, false))
OP_VARIANTS_K(g_LocLocArith, LOC_ARITH_GROUP(LocLocArith, false, false, false))
g_LocConstArithSet: LOC_ARITH_GROUP(LocConstArithSet, true, true, false)
OP_VARIANTS(g_LocConstArithSet, LOC_ARITH_GROUP(LocConstArithSet, true, true, false))
OP_VARIANTS_K(g_LocConstArithSet, LOC_ARITH_GROUP(LocConstArithSet, true, true, false))
KNOWN_VARIANT(g_LocConstArithSet, MOD, LOC_ARITH_GROUP(LocConstArithSet, true, true, false))
g_LocLocArithSet: LOC_ARITH_GROUP(LocLocArithSet, false, true, false)
OP_VARIANTS(g_LocLocArithSet, LOC_ARITH_GROUP(LocLocArithSet, false, true, false))
OP_VARIANTS_K(g_LocLocArithSet, LOC_ARITH_GROUP(LocLocArithSet, false, true, false))
g_LocConstArithSetLoop: LOC_ARITH_GROUP(LocConstArithSetLoop, true, true, true)
OP_VARIANTS(g_LocConstArithSetLoop, LOC_ARITH_GROUP(LocConstArithSetLoop, true, true, true))
#undef LOC_ARITH_GROUP
    // GETLOCAL a, CONST k or GETLOCAL b, compare, JUMPF, POP.
#define LOC_CMP_JUMP_GROUP(kind, constant)                                                     \
    {                                                                                          \
        Value* s = st.data();                                                                  \
        const size_t n = st.size();                                                            \
        const size_t a = fbase + code[P + 1];                                                \
        const Value* second;                                                                   \
        size_t at;                                                                             \
        bool r;                                                                                \
        if (LOCAL_OUT(a, n) || !second_operand(code, consts, const_count, s, n, fbase, P + 2, constant, \
                                      second, at, consts_known, locals_known) ||                             \
            !fast_compare(OPC(code[at]), s[a], *second, r))                                    \
            FALLBACK();                                                                        \
        switch (branch(r, P, uint8_t(Group::kind), 3, at + 1, code, limited, step_count,       \
                       step_limit, pc)) {                                                      \
            case Branch::Fallback: FALLBACK();                                                 \
            case Branch::Jumped: SKIP_TARGET_POP(0) push_false(st); break;                     \
            case Branch::Went: VM_NEXT();                                                      \
        }                                                                                      \
        VM_FETCH();                                                                             \
    }
g_LocConstCmpJump: LOC_CMP_JUMP_GROUP(LocConstCmpJump, true)
CMP_VARIANTS(g_LocConstCmpJump, LOC_CMP_JUMP_GROUP(LocConstCmpJump, true))
CMP_VARIANTS_K(g_LocConstCmpJump, LOC_CMP_JUMP_GROUP(LocConstCmpJump, true))
g_LocLocCmpJump: LOC_CMP_JUMP_GROUP(LocLocCmpJump, false)
CMP_VARIANTS(g_LocLocCmpJump, LOC_CMP_JUMP_GROUP(LocLocCmpJump, false))
CMP_VARIANTS_K(g_LocLocCmpJump, LOC_CMP_JUMP_GROUP(LocLocCmpJump, false))
#undef LOC_CMP_JUMP_GROUP
#define ARITH_SET_GROUP \
{                                                                                                               \
    /* The result lands in slot c before the POP; c may not be */                                               \
    /* one of the two operands' own stack places. */                                                            \
    Value* s = st.data();                                                                                       \
    const size_t n = st.size();                                                                                 \
    const size_t c = fbase + code[P + 2];                                                                       \
    ValueTag tag;                                                                                               \
    ValuePayload r;                                                                                             \
    if (n < 2 || c >= n - 2 || !fast_arith(OPC(code[P]), s[n - 2], s[n - 1], tag, r) || !GROUP_STEPS(ArithSet)) \
        FALLBACK();                                                                                             \
    st.drop_numbers(2);                                                                                         \
    store_number(s[c], tag, r);                                                                                 \
    pc = group_end(P, uint8_t(Group::ArithSet));                                                                \
    VM_NEXT();                                                                                                  \
}
g_ArithSet: ARITH_SET_GROUP
OP_VARIANTS(g_ArithSet, ARITH_SET_GROUP)
#undef ARITH_SET_GROUP
#define CMP_JUMP_GROUP \
{                                                                                                         \
    Value* s = st.data();                                                                                 \
    const size_t n = st.size();                                                                           \
    bool r;                                                                                               \
    if (n < 2 || !fast_compare(OPC(code[P]), s[n - 2], s[n - 1], r)) FALLBACK();                          \
    switch (branch(r, P, uint8_t(Group::CmpJump), 1, P + 1, code, limited, step_count, step_limit, pc)) { \
        case Branch::Fallback: FALLBACK();                                                                \
        case Branch::Jumped:                                                                              \
            SKIP_TARGET_POP(2)                                                                            \
            st.drop_numbers(1);                                                                           \
            s[n - 2] = make_bool(false);                                                                  \
            break;                                                                                        \
        case Branch::Went:                                                                                \
            st.drop_numbers(2);                                                                           \
            VM_NEXT();                                                                                    \
    }                                                                                                     \
    VM_FETCH();                                                                                           \
}
g_CmpJump: CMP_JUMP_GROUP
CMP_VARIANTS(g_CmpJump, CMP_JUMP_GROUP)
#undef CMP_JUMP_GROUP
#define SETPOP_BODY \
{                                                                                                   \
    const size_t c = fbase + code[P + 1];                                                           \
    if (st.empty() || !GROUP_STEPS(SetPop)) FALLBACK();                                             \
    if (c < st.size() - 1) st[c] = std::move(st.back());                                            \
    st.pop_back();                                                                                  \
    pc = group_end(P, uint8_t(Group::SetPop));                                                      \
    VM_NEXT();                                                                                      \
}
g_SetPop: SETPOP_BODY
UNLIMITED_VARIANT(g_SetPop, SETPOP_BODY)
#undef SETPOP_BODY
#define POPLOOP_BODY \
{                                                                                                   \
    if (st.empty() || !GROUP_STEPS(PopLoop)) FALLBACK();                                            \
    st.pop_back();                                                                                  \
    pc = P + 4 - u16_at(code, P + 2);                                                               \
    VM_FETCH();                                                                                     \
}
g_PopLoop: POPLOOP_BODY
UNLIMITED_VARIANT(g_PopLoop, POPLOOP_BODY)
#undef POPLOOP_BODY
#define POPPOPLOOP_BODY \
{                                                                                                   \
    if (st.size() < 2 || !GROUP_STEPS(PopPopLoop)) FALLBACK();                                      \
    st.pop_back();                                                                                  \
    st.pop_back();                                                                                  \
    pc = P + 5 - u16_at(code, P + 3);                                                               \
    VM_FETCH();                                                                                     \
}
g_PopPopLoop: POPPOPLOOP_BODY
UNLIMITED_VARIANT(g_PopPopLoop, POPPOPLOOP_BODY)
#undef POPPOPLOOP_BODY
    // GETLOCAL a, CONST k, ADD, SETLOCAL c, GETLOCAL d, compare, JUMPF,
    // POP: the compare consumes the new count, so a loop that ends leaves
    // only the false for the POP at the target. With GETLOCAL e after it,
    // a loop that goes on also pushes the loop variable's first value.
#define RANGE_GROUP(kind, bind)                                                                \
    {                                                                                          \
        Value* s = st.data();                                                                  \
        const size_t n = st.size();                                                            \
        const uint64_t base = fbase;                                                         \
        const size_t a = base + code[P + 1];                                                   \
        const uint16_t k = u16_at(code, P + 3);                                                \
        const size_t c = base + code[P + 7];                                                   \
        const size_t d = base + code[P + 9];                                                   \
        const size_t e = bind ? base + code[P + 16] : 0;                                       \
        if (LOCAL_OUT(a, n) || LOCAL_OUT(c, n) || LOCAL_OUT(d, n) || LOCAL_OUT(e, n) || CONST_OUT(k)) \
            FALLBACK();                                                                        \
        /* The usual counting loop: an int counter, step and bound, counted */                 \
        /* up to an exclusive end without a step limit. */                                     \
        if (!limited && s[a].tag == ValueTag::Int && consts[k].tag == ValueTag::Int &&         \
            s[d].tag == ValueTag::Int && c != d && code[P + 10] == uint8_t(Opcode::LT)) {      \
            int64_t next;                                                                      \
            if (!__builtin_add_overflow(s[a].payload.i, consts[k].payload.i, &next)) {         \
                store_number(s[c], ValueTag::Int, ValuePayload{.i = next});                    \
                if (next < s[d].payload.i) {                                                   \
                    pc = group_end(P, uint8_t(Group::kind));                                   \
                    if (bind) push_copy(st, s[e]);                                             \
                    VM_NEXT();                                                                 \
                }                                                                              \
                pc = P + 14 + u16_at(code, P + 12);                                            \
                push_false(st);                                                                \
                VM_FETCH();                                                                    \
            }                                                                                  \
        }                                                                                      \
        ValueTag tag;                                                                          \
        ValuePayload r;                                                                        \
        if (!fast_arith(uint8_t(Opcode::ADD), s[a], consts[k], tag, r)) FALLBACK();            \
        bool more;                                                                             \
        if (!(d == c ? fast_compare(code[P + 10], tag, r, tag, r, more)                        \
                     : fast_compare(code[P + 10], tag, r, s[d].tag, s[d].payload, more)))      \
            FALLBACK();                                                                        \
        const Branch way = branch(more, P, uint8_t(Group::kind), 6, P + 11, code, limited,     \
                                  step_count, step_limit, pc);                                 \
        if (way == Branch::Fallback) FALLBACK();                                               \
        store_number(s[c], tag, r);                                                            \
        if (way == Branch::Jumped) {                                                           \
            push_false(st);                                                                    \
            VM_FETCH();                                                                        \
        }                                                                                      \
        if (bind) push_copy(st, s[e]);                                                         \
        VM_NEXT();                                                                             \
    }
g_RangeStep: RANGE_GROUP(RangeStep, false)
UNLIMITED_VARIANT(g_RangeStep, RANGE_GROUP(RangeStep, false))
UNLIMITED_VARIANT_K(g_RangeStep, RANGE_GROUP(RangeStep, false))
g_RangeStepBind: RANGE_GROUP(RangeStepBind, true)
UNLIMITED_VARIANT(g_RangeStepBind, RANGE_GROUP(RangeStepBind, true))
UNLIMITED_VARIANT_K(g_RangeStepBind, RANGE_GROUP(RangeStepBind, true))
#undef RANGE_GROUP
    // The counting loop whose shape its table checked (counting_loop): the
    // counter is its own result, the step an int constant and the test LT,
    // so only the two locals' kinds and the overflow are left to test. An
    // int holds no object, so the new count is its payload alone.
#define COUNTING_GROUP(kind, bind)                                                             \
    {                                                                                          \
        Value* s = st.data();                                                                  \
        const uint64_t base = fbase;                                                           \
        Value& c = s[base + code[P + 1]];                                                      \
        const Value& d = s[base + code[P + 9]];                                                \
        int64_t next;                                                                          \
        if (c.tag != ValueTag::Int || d.tag != ValueTag::Int ||                                \
            __builtin_add_overflow(c.payload.i, consts[u16_at(code, P + 3)].payload.i, &next)) \
            goto g_##kind##_K;                                                                 \
        c.payload.i = next;                                                                    \
        if (next < d.payload.i) {                                                              \
            pc = group_end(P, uint8_t(Group::kind));                                           \
            if (bind) push_copy(st, s[base + code[P + 16]]);                                   \
            VM_NEXT();                                                                         \
        }                                                                                      \
        pc = P + 14 + u16_at(code, P + 12);                                                    \
        push_false(st);                                                                        \
        VM_FETCH();                                                                            \
    }
g_RangeStep_C: COUNTING_GROUP(RangeStep, false)
g_RangeStepBind_C: COUNTING_GROUP(RangeStepBind, true)
#undef COUNTING_GROUP
#define LOCFIELD_BODY \
{                                                                                                   \
    const size_t a = fbase + code[P + 1];                                                           \
    const uint16_t k = u16_at(code, P + 3);                                                         \
    if (LOCAL_OUT(a, st.size()) || st[a].tag != ValueTag::Map || !st[a].object || CONST_OUT(k) ||        \
        consts[k].tag != ValueTag::String || !consts[k].object || !GROUP_STEPS(LocField)) {         \
        FALLBACK();                                                                                 \
    }                                                                                               \
    const Value* found = static_cast<MapObj*>(st[a].object.get())                                   \
                             ->find(static_cast<StrObj*>(consts[k].object.get())->text);            \
    if (found) push_copy(st, *found);                                                               \
    else st.emplace_back();                                                                         \
    pc = group_end(P, uint8_t(Group::LocField));                                                    \
    VM_NEXT();                                                                                      \
}
g_LocField: LOCFIELD_BODY
UNLIMITED_VARIANT(g_LocField, LOCFIELD_BODY)
UNLIMITED_VARIANT_K(g_LocField, LOCFIELD_BODY)
#undef LOCFIELD_BODY
g_PushLocals: {
    // push(list, v) of a v that is no container, while `push` is still the
    // builtin: what the call does, with no copies of push and the list made
    // on the stack for it and dropped after.
    const uint16_t k = u16_at(code, P + 1);
    const size_t a = fbase + code[P + 4];
    const size_t b = fbase + code[P + 6];
    const size_t n = st.size();
    if (a >= n || b >= n || code[P + 8] != 2 || fn->global_slots_owner != S.global_cache_key ||
        k >= fn->global_slots.size() || !fn->global_slots[k])
        FALLBACK();
    const Value& g = *fn->global_slots[k];
    ListObj* l = st[a].list_obj();
    if (g.tag != ValueTag::Native || !g.object ||
        static_cast<NativeObj*>(g.object.get())->in_place != &list_push || !l ||
        st[b].is_container() || !GROUP_STEPS(PushLocals))
        FALLBACK();
    grow_if_large(l->items);
    l->items.push_back(st[b]);
    pc = group_end(P, uint8_t(Group::PushLocals));
    VM_NEXT();
}
g_LocLocConstArithArithSet: {
    // c = a op2 (b op k): both results are numbers, so nothing is pushed.
    Value* s = st.data();
    const size_t n = st.size();
    const uint64_t base = fbase;
    const size_t a = base + code[P + 1];
    const size_t b = base + code[P + 3];
    const uint16_t k = u16_at(code, P + 5);
    const size_t c = base + code[P + 10];
    ValueTag tag, tag2;
    ValuePayload r, r2;
    if (a >= n || b >= n || c >= n || CONST_OUT(k) ||
        !fast_arith(code[P + 7], s[b], consts[k], tag, r) ||
        !fast_arith(code[P + 8], s[a].tag, s[a].payload, tag, r, tag2, r2) ||
        !GROUP_STEPS(LocLocConstArithArithSet))
        FALLBACK();
    store_number(s[c], tag2, r2);
    pc = group_end(P, uint8_t(Group::LocLocConstArithArithSet));
    VM_NEXT();
}
    // GETUPVAL u, GETLOCAL b or CONST k, op, SETUPVAL v, POP: the number
    // goes straight into the captured variable, as SETUPVAL would store it.
#define UP_ARITH_GROUP(kind, constant)                                                         \
    {                                                                                          \
        ClosureObj* cl = F->closure;                                                           \
        Value* s = st.data();                                                                  \
        const size_t n = st.size();                                                            \
        const Value* second;                                                                   \
        size_t at;                                                                             \
        if (!cl || !second_operand(code, consts, const_count, s, n, fbase, P + 2, constant,  \
                                   second, at, consts_known, locals_known))                                                \
            FALLBACK();                                                                        \
        const size_t u = code[P + 1], v = code[at + 2];                                        \
        if (u >= cl->upvalues.size() || v >= cl->upvalues.size()) FALLBACK();                  \
        const Upvalue& from = *cl->upvalues[u];                                                \
        const Value* first = from.is_closed ? &from.closed_value                               \
                                            : (from.slot < n ? &s[from.slot] : nullptr);       \
        ValueTag tag;                                                                          \
        ValuePayload r;                                                                        \
        if (!first || !fast_arith(code[at], *first, *second, tag, r) || !GROUP_STEPS(kind))    \
            FALLBACK();                                                                        \
        /* The result's own stack place (slot n) is popped at once. */                         \
        Upvalue& to = *cl->upvalues[v];                                                        \
        if (to.is_closed) store_number(to.closed_value, tag, r);                               \
        else if (to.slot < n) store_number(s[to.slot], tag, r);                                \
        pc = group_end(P, uint8_t(Group::kind));                                               \
        VM_NEXT();                                                                             \
    }
g_UpLocArithSetUp: UP_ARITH_GROUP(UpLocArithSetUp, false)
UNLIMITED_VARIANT(g_UpLocArithSetUp, UP_ARITH_GROUP(UpLocArithSetUp, false))
UNLIMITED_VARIANT_K(g_UpLocArithSetUp, UP_ARITH_GROUP(UpLocArithSetUp, false))
g_UpConstArithSetUp: UP_ARITH_GROUP(UpConstArithSetUp, true)
UNLIMITED_VARIANT(g_UpConstArithSetUp, UP_ARITH_GROUP(UpConstArithSetUp, true))
#undef UP_ARITH_GROUP
#define UPRET_BODY \
{                                                                                                   \
    ClosureObj* cl = F->closure;                                                                    \
    const size_t u = code[P + 1];                                                                   \
    if (!cl || u >= cl->upvalues.size() || !GROUP_STEPS(UpRet)) FALLBACK();                         \
    const Upvalue& up = *cl->upvalues[u];                                                           \
    if (up.is_closed) push_copy(st, up.closed_value);                                               \
    else if (up.slot < st.size()) push_copy(st, st[up.slot]);                                       \
    else st.emplace_back();                                                                         \
    P += 2;                                                                                         \
    goto op_RET;                                                                                    \
}
g_UpRet: UPRET_BODY
UNLIMITED_VARIANT(g_UpRet, UPRET_BODY)
#undef UPRET_BODY
    // The argument is pushed, then the CALL runs as it would alone.
#define CONSTCALL_BODY \
{                                                                                                   \
    const uint16_t k = u16_at(code, P + 1);                                                         \
    if (CONST_OUT(k) || !GROUP_STEPS(ConstCall)) FALLBACK();                                    \
    push_copy(st, consts[k]);                                                                       \
    P += 3;                                                                                         \
    goto op_CALL;                                                                                   \
}
g_ConstCall: CONSTCALL_BODY
UNLIMITED_VARIANT(g_ConstCall, CONSTCALL_BODY)
#undef CONSTCALL_BODY
#define LOCCALL_BODY \
{                                                                                                   \
    const size_t a = fbase + code[P + 1];                                                           \
    if (LOCAL_OUT(a, st.size()) || !GROUP_STEPS(LocCall)) FALLBACK();                                        \
    push_copy(st, st[a]);                                                                           \
    P += 2;                                                                                         \
    goto op_CALL;                                                                                   \
}
g_LocCall: LOCCALL_BODY
UNLIMITED_VARIANT(g_LocCall, LOCCALL_BODY)
UNLIMITED_VARIANT_K(g_LocCall, LOCCALL_BODY)
#undef LOCCALL_BODY
#define ARITH_SET_LOOP_GROUP \
{                                                                                                   \
    Value* s = st.data();                                                                           \
    const size_t n = st.size();                                                                     \
    const size_t c = fbase + code[P + 2];                                                           \
    ValueTag tag;                                                                                   \
    ValuePayload r;                                                                                 \
    if (n < 2 || c >= n - 2 || !fast_arith(OPC(code[P]), s[n - 2], s[n - 1], tag, r) ||             \
        !GROUP_STEPS(ArithSetLoop))                                                                 \
        FALLBACK();                                                                                 \
    st.drop_numbers(2);                                                                             \
    store_number(s[c], tag, r);                                                                     \
    pc = group_end(P, uint8_t(Group::ArithSetLoop));                                                \
    pc -= u16_at(code, pc - 2);                                                                     \
    VM_FETCH();                                                                                     \
}
g_ArithSetLoop: ARITH_SET_LOOP_GROUP
OP_VARIANTS(g_ArithSetLoop, ARITH_SET_LOOP_GROUP)
#undef ARITH_SET_LOOP_GROUP
g_FieldSetPop: {
    // A value the collector need not see, set by name on a map as a
    // statement: it moves into the map, and the map's copy goes.
    const uint16_t k = u16_at(code, P + 1);
    const size_t n = st.size();
    if (n < 2 || CONST_OUT(k) || consts[k].tag != ValueTag::String || !consts[k].object)
        FALLBACK();
    Value* s = st.data() + n - 2;
    if (s[0].tag != ValueTag::Map || !s[0].object || s[1].is_container() ||
        !GROUP_STEPS(FieldSetPop))
        FALLBACK();
    MapObj* m = static_cast<MapObj*>(s[0].object.get());
    const std::string& name = static_cast<StrObj*>(consts[k].object.get())->text;
    // An entry that is there already is replaced in place (a module map's
    // entries mirror globals, which only set() updates).
    Value* slot = m->bindings.empty() ? m->find(name) : nullptr;
    if (slot && !s[1].object) store_number(*slot, s[1].tag, s[1].payload);
    else if (slot) *slot = std::move(s[1]);
    else m->set(name, std::move(s[1]));
    st.pop_back();
    st.pop_back();
    pc = group_end(P, uint8_t(Group::FieldSetPop));
    VM_NEXT();
}
#define LOC_INDEX_GROUP(kind, constant)                                                        \
    {                                                                                          \
        Value* s = st.data();                                                                  \
        const size_t n = st.size();                                                            \
        const size_t a = fbase + code[P + 1];                                                \
        const Value* key;                                                                      \
        size_t at;                                                                             \
        if (a >= n || !second_operand(code, consts, const_count, s, n, fbase, P + 2, constant, \
                                      key, at, consts_known, locals_known))                                  \
            FALLBACK();                                                                        \
        /* The element is pushed from its container, which the local */                       \
        /* keeps alive meanwhile; null is a map's missing key. */                              \
        const Value* elem;                                                                     \
        if (!fast_index_at(s[a], *key, elem) || !GROUP_STEPS(kind)) FALLBACK();                \
        if (elem) push_copy(st, *elem);                                                        \
        else st.emplace_back();                                                                \
        pc = group_end(P, uint8_t(Group::kind));                                               \
        VM_NEXT();                                                                             \
    }
g_LocLocIndex: LOC_INDEX_GROUP(LocLocIndex, false)
g_LocConstIndex: LOC_INDEX_GROUP(LocConstIndex, true)
#undef LOC_INDEX_GROUP
    // GETLOCAL b or CONST k, op: folds the operand into the top value;
    // with SETLOCAL c, POP after it the result goes to slot c instead.
#define TOP_ARITH_GROUP(kind, constant, set)                                                   \
    {                                                                                          \
        Value* s = st.data();                                                                  \
        const size_t n = st.size();                                                            \
        const Value* second;                                                                   \
        size_t at;                                                                             \
        ValueTag tag;                                                                          \
        ValuePayload r;                                                                        \
        if (n == 0 || !second_operand(code, consts, const_count, s, n, fbase, P, constant,     \
                                      second, at, consts_known, locals_known))                                             \
            FALLBACK();                                                                        \
        const size_t c = set ? fbase + code[at + 2] : 0;                                     \
        if ((set && c >= n - 1) || !fast_arith(OPC(code[at]), s[n - 1], *second, tag, r) ||    \
            !GROUP_STEPS(kind))                                                                \
            FALLBACK();                                                                        \
        if (set) {                                                                             \
            store_number(s[c], tag, r);                                                        \
            st.drop_numbers(1);                                                                \
        } else {                                                                               \
            s[n - 1].tag = tag;                                                                \
            s[n - 1].payload = r;                                                              \
        }                                                                                      \
        pc = group_end(P, uint8_t(Group::kind));                                               \
        VM_NEXT();                                                                             \
    }
g_LocArith: TOP_ARITH_GROUP(LocArith, false, false)
OP_VARIANTS(g_LocArith, TOP_ARITH_GROUP(LocArith, false, false))
g_ConstArith: TOP_ARITH_GROUP(ConstArith, true, false)
OP_VARIANTS(g_ConstArith, TOP_ARITH_GROUP(ConstArith, true, false))
g_LocArithSet: TOP_ARITH_GROUP(LocArithSet, false, true)
OP_VARIANTS(g_LocArithSet, TOP_ARITH_GROUP(LocArithSet, false, true))
g_ConstArithSet: TOP_ARITH_GROUP(ConstArithSet, true, true)
OP_VARIANTS(g_ConstArithSet, TOP_ARITH_GROUP(ConstArithSet, true, true))
#undef TOP_ARITH_GROUP
#define LOC_LOC_ARITH_ARITH_GROUP \
{                                                                                                           \
    /* top = top op2 (a op b) */                                                                            \
    Value* s = st.data();                                                                                   \
    const size_t n = st.size();                                                                             \
    const size_t a = fbase + code[P + 1];                                                                   \
    const size_t b = fbase + code[P + 3];                                                                   \
    ValueTag tag, tag2;                                                                                     \
    ValuePayload r, r2;                                                                                     \
    if (n == 0 || a >= n || b >= n || !fast_arith(OPC(code[P + 4]), s[a], s[b], tag, r)) FALLBACK();        \
    Value& top = s[n - 1];                                                                                  \
    if (!fast_arith(OPC2(code[P + 5]), top.tag, top.payload, tag, r, tag2, r2) ||                          \
        !GROUP_STEPS(LocLocArithArith))                                                                     \
        FALLBACK();                                                                                         \
    top.tag = tag2;                                                                                         \
    top.payload = r2;                                                                                       \
    pc = group_end(P, uint8_t(Group::LocLocArithArith));                                                    \
    VM_NEXT();                                                                                              \
}
g_LocLocArithArith: LOC_LOC_ARITH_ARITH_GROUP
OP_VARIANTS(g_LocLocArithArith, LOC_LOC_ARITH_ARITH_GROUP)
// Passed by name, as a macro of no arguments: expanded on the way in, the
// body's commas would split it.
#define LOC_LOC_ARITH_ARITH_BODY() LOC_LOC_ARITH_ARITH_GROUP
OP_PAIR_VARIANTS(g_LocLocArithArith, LOC_LOC_ARITH_ARITH_BODY)
#undef LOC_LOC_ARITH_ARITH_BODY
#undef LOC_LOC_ARITH_ARITH_GROUP
#define CONST_LOC_ARITH_GROUP \
{                                                                                                   \
    Value* s = st.data();                                                                           \
    const size_t n = st.size();                                                                     \
    const uint16_t k = u16_at(code, P + 1);                                                         \
    const size_t b = fbase + code[P + 4];                                                           \
    ValueTag tag;                                                                                   \
    ValuePayload r;                                                                                 \
    if (CONST_OUT(k) || b >= n || !fast_arith(OPC(code[P + 5]), consts[k], s[b], tag, r) ||     \
        !GROUP_STEPS(ConstLocArith))                                                                \
        FALLBACK();                                                                                 \
    push_number(st, tag, r);                                                                        \
    pc = group_end(P, uint8_t(Group::ConstLocArith));                                               \
    VM_NEXT();                                                                                      \
}
g_ConstLocArith: CONST_LOC_ARITH_GROUP
OP_VARIANTS(g_ConstLocArith, CONST_LOC_ARITH_GROUP)
#undef CONST_LOC_ARITH_GROUP
#define CONST_CMP_GROUP \
{                                                                                                   \
    Value* s = st.data();                                                                           \
    const size_t n = st.size();                                                                     \
    const uint16_t k = u16_at(code, P + 1);                                                         \
    bool r;                                                                                         \
    if (n == 0 || CONST_OUT(k) || !fast_compare(OPC(code[P + 3]), s[n - 1], consts[k], r) ||    \
        !GROUP_STEPS(ConstCmp))                                                                     \
        FALLBACK();                                                                                 \
    s[n - 1] = make_bool(r);                                                                        \
    pc = group_end(P, uint8_t(Group::ConstCmp));                                                    \
    VM_NEXT();                                                                                      \
}
g_ConstCmp: CONST_CMP_GROUP
CMP_VARIANTS(g_ConstCmp, CONST_CMP_GROUP)
#undef CONST_CMP_GROUP
#define CONST_CMP_JUMP_GROUP \
{                                                                                                              \
    /* CONST k, compare, JUMPF, POP: a top that passes is consumed; one that */                                \
    /* fails leaves the false for the POP at the target. */                                                    \
    Value* s = st.data();                                                                                      \
    const size_t n = st.size();                                                                                \
    const uint16_t k = u16_at(code, P + 1);                                                                    \
    bool r;                                                                                                    \
    if (n == 0 || CONST_OUT(k) || !fast_compare(OPC(code[P + 3]), s[n - 1], consts[k], r)) FALLBACK();     \
    switch (branch(r, P, uint8_t(Group::ConstCmpJump), 2, P + 4, code, limited, step_count, step_limit, pc)) { \
        case Branch::Fallback: FALLBACK();                                                                     \
        case Branch::Jumped:                                                                                   \
            SKIP_TARGET_POP(1)                                                                                 \
            s[n - 1] = make_bool(false);                                                                       \
            break;                                                                                             \
        case Branch::Went: st.drop_numbers(1); VM_NEXT();                                                      \
    }                                                                                                          \
    VM_FETCH();                                                                                                \
}
g_ConstCmpJump: CONST_CMP_JUMP_GROUP
CMP_VARIANTS(g_ConstCmpJump, CONST_CMP_JUMP_GROUP)
#undef CONST_CMP_JUMP_GROUP
#define JUMPFPOP_BODY \
{                                                                                                   \
    if (st.empty()) FALLBACK();                                                                     \
    if (truthy(st.back())) {                                                                        \
        if (!GROUP_STEPS(JumpFPop)) FALLBACK();                                                     \
        st.pop_back();                                                                              \
        pc = group_end(P, uint8_t(Group::JumpFPop));                                                \
        VM_NEXT();                                                                                  \
    } else {                                                                                        \
        pc = P + 3 + u16_at(code, P + 1);                                                           \
    }                                                                                               \
    VM_FETCH();                                                                                     \
}
g_JumpFPop: JUMPFPOP_BODY
UNLIMITED_VARIANT(g_JumpFPop, JUMPFPOP_BODY)
#undef JUMPFPOP_BODY
#define LOCMOVE_BODY \
{                                                                                                   \
    /* The copy is assigned straight into slot c: the old value there is */                         \
    /* released at the same point as by SETLOCAL. */                                                \
    const size_t n = st.size();                                                                     \
    const size_t a = fbase + code[P + 1];                                                           \
    const size_t c = fbase + code[P + 3];                                                           \
    if (a >= n || c >= n || !GROUP_STEPS(LocMove)) FALLBACK();                                      \
    Value* s = st.data();                                                                           \
    if (!s[a].object && !s[c].object) {                                                             \
        s[c].tag = s[a].tag;                                                                        \
        s[c].payload = s[a].payload;                                                                \
    } else {                                                                                        \
        s[c] = s[a];                                                                                \
    }                                                                                               \
    pc = group_end(P, uint8_t(Group::LocMove));                                                     \
    VM_NEXT();                                                                                      \
}
g_LocMove: LOCMOVE_BODY
UNLIMITED_VARIANT(g_LocMove, LOCMOVE_BODY)
#undef LOCMOVE_BODY
#define LOCRET_BODY \
{                                                                                                   \
    const size_t a = fbase + code[P + 1];                                                           \
    if (LOCAL_OUT(a, st.size()) || !GROUP_STEPS(LocRet)) FALLBACK();                                         \
    push_copy(st, st[a]);                                                                           \
    P += 2;                                                                                         \
    goto op_RET;                                                                                    \
}
g_LocRet: LOCRET_BODY
UNLIMITED_VARIANT(g_LocRet, LOCRET_BODY)
UNLIMITED_VARIANT_K(g_LocRet, LOCRET_BODY)
#undef LOCRET_BODY
#define ARITH_RET_GROUP \
{                                                                                                   \
    Value* s = st.data();                                                                           \
    const size_t n = st.size();                                                                     \
    ValueTag tag;                                                                                   \
    ValuePayload r;                                                                                 \
    if (n < 2 || !fast_arith(OPC(code[P]), s[n - 2], s[n - 1], tag, r) || !GROUP_STEPS(ArithRet))   \
        FALLBACK();                                                                                 \
    st.drop_numbers(1);                                                                             \
    s[n - 2].tag = tag;                                                                             \
    s[n - 2].payload = r;                                                                           \
    P += 1;                                                                                         \
    goto op_RET;                                                                                    \
}
g_ArithRet: ARITH_RET_GROUP
OP_VARIANTS(g_ArithRet, ARITH_RET_GROUP)
#undef ARITH_RET_GROUP
#undef SKIP_TARGET_POP
#undef FALLBACK
#undef GROUP_STEPS
#undef OP_VARIANTS
#undef OP_PAIR_VARIANTS
#undef OP_PAIR_VARIANT
#undef UNLIMITED_VARIANT
#undef CMP_VARIANTS
#undef CMP_VARIANT
#undef OPC
#undef OPC2

// ---- single instructions
op_CONST: {
    uint16_t k = u16_at(code, P + 1);
    pc = P + 3;
    if (k < const_count)
        push_copy(st, consts[k]);
    else
        st.emplace_back();
    VM_NEXT();
}
op_NIL:
    ONE_BYTE();
    st.emplace_back();
    VM_NEXT();
op_TRUE:
    ONE_BYTE();
    st.push_back(make_bool(true));
    VM_NEXT();
op_FALSE:
    ONE_BYTE();
    push_false(st);
    VM_NEXT();
op_POP:
    ONE_BYTE();
    st.pop_back();
    VM_NEXT();
op_GETLOCAL: {
    size_t at = fbase + code[P + 1];
    pc = P + 2;
    if (at < st.size()) {
        push_copy(st, st[at]);
    } else {
        st.emplace_back();
    }
    VM_NEXT();
}
op_SETLOCAL: {
    size_t at = fbase + code[P + 1];
    pc = P + 2;
    if (at < st.size()) st[at] = st.back();
    VM_NEXT();
}
op_GETGLOBAL: {
    const uint16_t k = u16_at(code, P + 1);
    pc = P + 3;
    Value* g = fn->global_slots_owner == S.global_cache_key && k < fn->global_slots.size() &&
                       fn->global_slots[k]
                   ? fn->global_slots[k]
                   : fn->global_slot(k, S.global_cache_key, S.globals, S.inherited.get());
    if (!g) {
        not_defined(S, fn, P, k);
        goto checked;
    }
    push_copy(st, *g);
    VM_NEXT();
}
op_SETGLOBAL: {
    uint16_t k = u16_at(code, P + 1);
    pc = P + 3;
    Value* g = fn->global_slots_owner == S.global_cache_key && k < fn->global_slots.size() &&
                       fn->global_slots[k]
                   ? fn->global_slots[k]
                   : fn->global_slot(k, S.global_cache_key, S.globals, S.inherited.get());
    if (!g) {
        not_defined(S, fn, P, k);
        goto checked;
    }
    {
        // Numbers over numbers need no reference counting.
        const Value& v = st.back();
        if (!g->object && !v.object) {
            g->tag = v.tag;
            g->payload = v.payload;
        } else {
            *g = v;
        }
    }
    goto checked;
}
op_GETUPVAL: {
    uint8_t n = code[P + 1];
    pc = P + 2;
    if (F->closure && n < F->closure->upvalues.size()) {
        const Upvalue& up = *F->closure->upvalues[n];
        if (up.is_closed)
            push_copy(st, up.closed_value);
        else if (up.slot < st.size())
            push_copy(st, st[up.slot]);
        else
            st.emplace_back();
    } else {
        st.emplace_back();
    }
    VM_NEXT();
}
op_SETUPVAL: {
    uint8_t n = code[P + 1];
    pc = P + 2;
    if (F->closure && n < F->closure->upvalues.size()) {
        Upvalue& up = *F->closure->upvalues[n];
        if (up.is_closed)
            assign_copy(up.closed_value, st.back());
        else if (up.slot < st.size())
            assign_copy(st[up.slot], st.back());
    }
    VM_NEXT();
}
op_EQ:
op_NE:
op_LT:
op_LE:
op_GT:
op_GE: {
    ONE_BYTE();
    Value& a = st[st.size() - 2];
    const Value& b = st.back();
    bool r;
    if (!fast_compare(code[P], a, b, r)) {
        // A test against nil, or of two bools: equal only when of one
        // kind (and, for bools, one value), whatever the other side holds.
        const uint8_t op = code[P];
        if ((op != uint8_t(Opcode::EQ) && op != uint8_t(Opcode::NE)) ||
            !(a.tag == ValueTag::Nil || b.tag == ValueTag::Nil ||
              (a.tag == ValueTag::Bool && b.tag == ValueTag::Bool)))
            goto op_other;
        const bool eq = a.tag == b.tag && (a.tag != ValueTag::Bool || a.payload.b == b.payload.b);
        st.pop_back();
        store_number(st.back(), ValueTag::Bool,
                     ValuePayload{.u = (op == uint8_t(Opcode::EQ)) == eq ? 1u : 0u});
        VM_NEXT();
    }
    st.pop_back();
    store_number(st.back(), ValueTag::Bool, ValuePayload{.u = r ? 1u : 0u});
    VM_NEXT();
}
op_ADD:
op_SUB:
op_MUL:
op_MOD: {
    ONE_BYTE();
    Value& a = st[st.size() - 2];
    const Value& b = st.back();
    ValueTag tag;
    ValuePayload r;
    if (!fast_arith(code[P], a, b, tag, r)) {
        goto op_other;
    }
    st.pop_back();
    store_number(st.back(), tag, r);
    VM_NEXT();
}
op_NOT: {
    ONE_BYTE();
    bool t = truthy(st.back());
    st.back() = make_bool(!t);
    VM_NEXT();
}
op_JUMP:
    pc = P + 3 + u16_at(code, P + 1);
    VM_FETCH();
op_JUMPF:
    pc = P + 3 + (truthy(st.back()) ? 0 : u16_at(code, P + 1));
    VM_FETCH();
op_JUMPT:
    pc = P + 3 + (truthy(st.back()) ? u16_at(code, P + 1) : 0);
    VM_FETCH();
op_LOOP:
    pc = P + 3 - u16_at(code, P + 1);
    VM_FETCH();
op_IDXGET: {
    ONE_BYTE();
    // Lists by int index and maps by string key; the rest (and
    // every error) in the full instruction.
    {
        Value v;
        if (!fast_index(st[st.size() - 2], st.back(), v)) goto op_other;
        st.pop_back();
        st.back() = std::move(v);
    }
    VM_NEXT();
}
op_IDXSET: {
    ONE_BYTE();
    // A value the collector need not see, stored by string key into a map
    // or by int index within a list; the rest (and every error) in the
    // full instruction.
    {
        const size_t n = st.size();
        if (n < 3) goto op_other;
        Value* s = st.data() + n - 3;
        if (!s[0].object || s[2].is_container()) goto op_other;
        if (s[0].tag == ValueTag::Map && s[1].tag == ValueTag::String && s[1].object) {
            static_cast<MapObj*>(s[0].object.get())->set(static_cast<StrObj*>(s[1].object.get())->text, s[2]);
        } else if (s[0].tag == ValueTag::List && s[1].tag == ValueTag::Int) {
            auto& items = static_cast<ListObj*>(s[0].object.get())->items;
            int64_t k = s[1].payload.i;
            if (k < 0) k += static_cast<int64_t>(items.size());
            if (k < 0 || static_cast<uint64_t>(k) >= items.size()) goto op_other;
            items[static_cast<size_t>(k)] = s[2];
        } else {
            goto op_other;
        }
        s[0] = std::move(s[2]);
        st.pop_back();
        st.pop_back();
    }
    VM_NEXT();
}
op_ITERNEXT: {
    ONE_BYTE();
    // The next item of a list; strings and the end of the walk in the full
    // instruction.
    {
        const size_t q = fbase + code[P + 1];
        if (q + 1 >= st.size() || st[q].tag != ValueTag::List || !st[q].object) goto op_other;
        const auto& items = static_cast<ListObj*>(st[q].object.get())->items;
        const int64_t c = st[q + 1].payload.i;
        if (c < 0 || static_cast<uint64_t>(c) >= items.size()) goto op_other;
        Value item = items[static_cast<size_t>(c)];
        st[q + 1].payload.i = c + 1;
        st.push_back(std::move(item));
        st.push_back(make_bool(true));
        pc = P + 2;
    }
    VM_NEXT();
}
op_CLOSURE: {
    ONE_BYTE();
    // Runs no script code, so the frame and tables stay.
    const size_t next = push_closure(*this, S, *F, *fn, P);
    if (!next) goto op_other;
    pc = next;
    VM_FETCH();
}
op_CLOSEUP:
    ONE_BYTE();
    if (st.empty()) goto op_other;
    close_top(*this, S);
    VM_NEXT();
op_LIST:
    // Runs no script code and cannot fail, so the frame and tables stay.
    pc = P + 3;
    push_list(*this, st, u16_at(code, P + 1));
    VM_FETCH();
op_FLDGET: {
    ONE_BYTE();
    const uint16_t k = u16_at(code, P + 1);
    const Value& o = st.back();
    if (o.tag == ValueTag::Map && o.object && k < const_count &&
        consts[k].tag == ValueTag::String && consts[k].object) {
        pc = P + 3;
        const Value* found = static_cast<MapObj*>(o.object.get())
                                 ->find(static_cast<StrObj*>(consts[k].object.get())->text);
        // The kind and payload are read before the map's reference goes.
        if (found && !found->object) {
            store_number(st.back(), found->tag, found->payload);
            VM_NEXT();
        }
        {
            // Indirect jumps may not leave the scope of a Value.
            Value v = found ? *found : Value{};
            st.back() = std::move(v);
        }
        VM_NEXT();
    }
    goto op_other;
}
op_FLDSET: {
    ONE_BYTE();
    // A value the collector need not see, set by name on a map: what the
    // full instruction does for it, without its dispatch.
    const uint16_t k = u16_at(code, P + 1);
    const size_t n = st.size();
    if (n >= 2 && k < const_count && consts[k].tag == ValueTag::String && consts[k].object) {
        Value* s = st.data() + n - 2;
        if (s[0].tag == ValueTag::Map && s[0].object && !s[1].is_container()) {
            pc = P + 3;
            MapObj* m = static_cast<MapObj*>(s[0].object.get());
            const std::string& name = static_cast<StrObj*>(consts[k].object.get())->text;
            // An entry that is there already is replaced in place (a module
            // map's entries mirror globals, which only set() updates).
            Value* slot = m->bindings.empty() ? m->find(name) : nullptr;
            if (slot) assign_copy(*slot, s[1]);
            else m->set(name, s[1]);
            s[0] = std::move(s[1]);
            st.pop_back();
            VM_FETCH();
        }
    }
    goto op_other;
}
op_CALL: {
    const uint8_t n = code[P + 1];
    pc = P + 2;
    const uint64_t callee = st.size() - 1 - n;
    const Value& v = st[callee];
    // A script closure that runs here: push its frame directly.
    if (v.tag == ValueTag::Fn && v.object && v.object->is_closure) {
        ClosureObj* c = static_cast<ClosureObj*>(v.object.get());
        FnObj* body = c->function.get();
        if (body && n == body->param_count && S.frames.size() < S.frame_limit &&
            (!use_jit() || (body->jit_tried && (!body->machine_code || body->jit_switched_off())))) {
            F->pc = pc;
            F = push_frame(S.frames, c, callee, body);
            fbase = callee;
            // A recursive call runs the tables already loaded.
            if (body != fn) {
                fn = body;
                VM_LOAD_FN();
            }
            pc = 0;
            VM_NEXT();
        }
    }
    // A builtin that takes n arguments: run straight away, its position
    // looked up only if it fails.
    if (v.tag == ValueTag::Native && v.object) {
        NativeObj& nat = *static_cast<NativeObj*>(v.object.get());
        // push(list, v) of a v that is no container: list_push's own steps
        // without the call around them, as machine code does it too.
        if (nat.in_place == &list_push && n == 2) {
            Value* a = st.data() + callee + 1;
            if (ListObj* l = a[0].list_obj(); l && !a[1].is_container()) {
                grow_if_large(l->items);
                l->items.push_back(std::move(a[1]));
                st[callee] = std::move(a[0]);
                st.drop_numbers(2);  // both moved from
                VM_FETCH();
            }
        }
        if (native_accepts(nat, n)) {
            F->pc = pc;
            // One that takes its arguments in place runs no script code and
            // switches no mode, so the frame and tables stay loaded.
            const bool in_place = nat.in_place != nullptr;
            run_native_at(*this, nat, callee, n, *fn, static_cast<uint32_t>(P));
            if (in_place) goto checked;
            VM_ENTER();
            goto checked;
        }
    }
    F->pc = pc;
    invoke(callee, n, static_cast<int32_t>(fn->line_at(P)), static_cast<int32_t>(fn->column_at(P)));
    VM_ENTER();
    goto checked;
}
op_CALLLIST: {
    ONE_BYTE();
    uint8_t n = 0;
    F->pc = pc;
    if (spread_arguments(S, fn, P, n))
        invoke(st.size() - 1 - n, n, static_cast<int32_t>(fn->line_at(P)),
               static_cast<int32_t>(fn->column_at(P)));
    VM_ENTER();
    goto checked;
}
op_RET: {
    {
        const uint64_t base = fbase;
        if (st.size() >= base + 2 && !opens_from(S.open_upvalues, base)) {
            // The common case (nothing of this frame captured, though a
            // caller's locals may be): the result replaces the callee, and
            // the values between go top down as before.
            st.return_to(base);
        } else {
            Value v = std::move(st.back());
            st.pop_back();
            if (!S.open_upvalues.empty()) close_upvalues(base);
            if (st.size() > base) st.resize(base);
            st.push_back(std::move(v));
        }
        S.frames.pop_back();
    }
    // Compared in bytes: the frame count would take a division.
    if (frame_bytes(S.frames) <= base_bytes) return S.error_message.empty();
    // Returning runs no builtin, so the dispatch mode stays, and a return
    // to the same function (recursion) keeps its tables too.
    F = &S.frames.back();
    fbase = F->base;
    if (F->body != fn) {
        fn = F->body;
        VM_RELOAD_FN();
    }
    pc = F->pc;
    VM_FETCH();
}
op_HALT:
    ONE_BYTE();
    F->pc = pc;
    return S.error_message.empty();
g_Cut:
    ONE_BYTE();
    F->pc = pc;
    ran_off_the_end(S, fn);
    return false;
op_other:
    ONE_BYTE();
    // The full path of every instruction; those that call back into
    // scripts may move the frame list.
    F->pc = pc;
    exec_op(*this, S, F, fn, P, code[P]);
    if (S.frames.size() <= base_depth) return S.error_message.empty();
    VM_ENTER();
    goto checked;

checked:
    // Handlers that can fail come here.
    if (!S.error_message.empty()) {
        F->pc = pc;
        return false;
    }
    VM_FETCH();
// clang-format on
#undef VM_NEXT
#undef VM_FETCH
#undef ONE_BYTE
#undef VM_ENTER
#undef VM_LOAD_FRAME
#undef VM_LOAD_FN
#undef VM_RELOAD_FN
#undef VM_LOAD_TABLES
#undef VM_LOAD_BODY
}

}  // namespace ovex::userland::velth
