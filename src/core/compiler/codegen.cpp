/*
 * Turns the parser's syntax tree into bytecode for a stack machine, one function object per
 * function, in a single pass with no tree rewriting. A FnState for each open function links to the
 * one around it, and current_ names the one being written; its bytes, positions, constants and
 * local ranges gather in a pooled buffer that close_function copies out. Locals are stack slots,
 * so the compiler's list of locals must match the run-time stack at each statement boundary.
 * Callers use generate, or begin_program, program_statement and finish_program in that order.
 * Errors are collected and generation goes on.
 */
#include "core/compiler/codegen.h"

#include <cstring>
#include <iterator>
#include <string>
#include <utility>

#include "core/compiler/parser.h"
#include "core/decimal/decimal.h"

namespace ovex::userland::velth {

namespace {

// Slots and upvalue indexes are written as single bytes, constant indexes, counts and jump
// distances as two. Raising one of these limits without widening its operand would cut numbers
// short in the casts below.
constexpr size_t kMaxLocals = 255;
constexpr size_t kMaxUpvalues = 255;
constexpr size_t kMaxConstants = 65536;
constexpr size_t kMaxOperand = 65535;

// Names the compiler makes up itself: the unnamed slot 0, the loop slots that begin with a space,
// and the temporaries of a destructuring `let`. They get no entry in the local ranges. A program's
// own name beginning with `__tmp` counts as hidden too.
bool hidden_local(const std::string& name) {
    if (name.empty() || name[0] == ' ') return true;
    return name.size() > 4 && name.compare(0, 5, "__tmp") == 0;
}

Value fn_value(const std::shared_ptr<FnObj>& fn) { return make_object_value(ValueTag::Fn, fn); }

// Whether a loop body leaves its loop variable alone: it never assigns the
// name and no closure (nor handler or native block) in it could see the
// binding. Such a body reads the loop's own counter instead of a fresh copy
// made every turn; any doubt keeps the copy.
bool mentions_name(const ExprNode* e, const std::string& name);
bool stmts_mention_name(const StmtList& list, const std::string& name);

// Entity and native statements count as a mention without a look inside, the cautious answer.
// Declared names count as well as used ones, since for the caller a wrong yes merely costs a copy
// and a wrong no would share a binding.
bool stmt_mentions_name(const StmtNode* s, const std::string& name) {
    if (!s) return false;
    if (s->kind == ST_ENTITY || s->kind == ST_NATIVE) return true;
    if (s->name == name) return true;
    for (const std::string& n : s->names)
        if (n == name) return true;
    return mentions_name(s->expr.get(), name) || mentions_name(s->sequence.get(), name) ||
           stmts_mention_name(s->body, name) || stmts_mention_name(s->else_body, name);
}

bool stmts_mention_name(const StmtList& list, const std::string& name) {
    for (const auto& s : list)
        if (stmt_mentions_name(s.get(), name)) return true;
    return false;
}

bool mentions_name(const ExprNode* e, const std::string& name) {
    // Long chains hang off `a`: walked in a loop, not by recursion.
    for (; e; e = e->a.get()) {
        // Only names and assignments to names are compared; for other kinds `text` holds something
        // else, such as the field in `p.i`, which does not mention a variable `i`.
        if ((e->kind == EX_NAME || e->kind == EX_ASSIGN_NAME) && e->text == name) return true;
        if (mentions_name(e->b.get(), name) || mentions_name(e->c.get(), name)) return true;
        for (const auto& item : e->items)
            if (mentions_name(item.get(), name)) return true;
        for (const MatchArm& arm : e->arms) {
            for (const auto& pat : arm.patterns)
                if (mentions_name(pat.get(), name)) return true;
            if (mentions_name(arm.value.get(), name) || stmts_mention_name(arm.body, name)) return true;
        }
        for (const Param& p : e->params)
            if (p.name == name) return true;
        if (stmts_mention_name(e->body, name)) return true;
    }
    return false;
}

bool changes_or_captures(const ExprNode* e, const std::string& name);
bool stmts_change_or_capture(const StmtList& list, const std::string& name);

// Unlike stmt_mentions_name this does not test the declared names: a `let i` inside the body makes
// a new slot, and resolve_local finds that one first, leaving the loop's counter untouched.
bool stmt_changes_or_captures(const StmtNode* s, const std::string& name) {
    if (!s) return false;
    if (s->kind == ST_ENTITY || s->kind == ST_NATIVE) return true;
    return changes_or_captures(s->expr.get(), name) || changes_or_captures(s->sequence.get(), name) ||
           stmts_change_or_capture(s->body, name) || stmts_change_or_capture(s->else_body, name);
}

bool stmts_change_or_capture(const StmtList& list, const std::string& name) {
    for (const auto& s : list)
        if (stmt_changes_or_captures(s.get(), name)) return true;
    return false;
}

bool changes_or_captures(const ExprNode* e, const std::string& name) {
    for (; e; e = e->a.get()) {
        if (e->kind == EX_ASSIGN_NAME && e->text == name) return true;
        if (e->kind == EX_FN) {
            // A closure that names it anywhere (even as its own local) is
            // taken to capture it.
            for (const Param& p : e->params)
                if (p.name == name) return true;
            if (stmts_mention_name(e->body, name) || mentions_name(e->b.get(), name) ||
                mentions_name(e->c.get(), name))
                return true;
            for (const auto& item : e->items)
                if (mentions_name(item.get(), name)) return true;
            // The closure's inside has been judged by the stricter test of mere mention, so the
            // rest of the loop is skipped for it; `continue` still moves on along `a`.
            continue;
        }
        if (changes_or_captures(e->b.get(), name) || changes_or_captures(e->c.get(), name)) return true;
        for (const auto& item : e->items)
            if (changes_or_captures(item.get(), name)) return true;
        for (const MatchArm& arm : e->arms) {
            for (const auto& pat : arm.patterns)
                if (changes_or_captures(pat.get(), name)) return true;
            if (changes_or_captures(arm.value.get(), name) || stmts_change_or_capture(arm.body, name)) return true;
        }
        if (stmts_change_or_capture(e->body, name)) return true;
    }
    return false;
}

}  // namespace

// ---- name resolution ----

int FnState::resolve_local(const std::string& name) const {
    // Searches from the newest local back, so an inner declaration hides an outer one of the same
    // name. Slot 0 carries the empty name, which is why callers take only results above 0 as a
    // variable they can use.
    for (size_t i = locals.size(); i-- > 0;)
        if (locals[i].name == name) return static_cast<int>(i);
    return -1;
}

// Each captured variable gets one entry however often it is used. The pair tells where the
// enclosing function finds it: in its local slot when is_local is 1, in its own upvalue list when
// 0. The two lists in `fn` grow in step with this one. Returns -2 when the list is full, distinct
// from the -1 that resolve_upvalue uses for "not found".
int FnState::add_upvalue(uint8_t index, uint8_t is_local) {
    for (size_t i = 0; i < upvalues.size(); ++i)
        if (upvalues[i].first == index && upvalues[i].second == is_local) return static_cast<int>(i);
    if (upvalues.size() >= kMaxUpvalues) return -2;
    upvalues.emplace_back(index, is_local);
    fn->upvalue_is_local.push_back(is_local);
    fn->upvalue_index.push_back(index);
    return static_cast<int>(upvalues.size() - 1);
}

// Goes outward one function at a time and leaves an entry in each function passed, so that every
// closure can take the variable from its direct surroundings. With x in slot 1 of the outermost of
// three functions, the middle one records (1, local) as its entry 0 and the innermost records (0,
// not local). A result of -1 means that no function around has the name, and it is then a global.
int FnState::resolve_upvalue(const std::string& name) {
    if (!enclosing) return -1;
    int slot = enclosing->resolve_local(name);
    if (slot > 0 || (slot == 0 && !name.empty())) {
        // end_scope and pop_for_jump read this flag to choose CLOSEUP over POP when the slot goes
        // away.
        enclosing->locals[slot].captured = true;
        return add_upvalue(static_cast<uint8_t>(slot), 1);
    }
    int up = enclosing->resolve_upvalue(name);
    if (up == -2) return -2;
    if (up >= 0) return add_upvalue(static_cast<uint8_t>(up), 0);
    return -1;
}

// ---- emission ----

void CodeGen::open_function(FnState& f, std::shared_ptr<FnObj> fn) {
    // Functions open and close strictly nested: `f` lives in the caller's frame and current_
    // points at it until close_function restores `enclosing`.
    f.enclosing = current_;
    f.fn = std::move(fn);
    // One buffer per nesting depth, reused by later functions at that depth so that their vectors
    // keep their capacity. Held by pointer, the buffers of the outer functions stay where they are
    // when this vector grows.
    if (open_buffers_ == buffers_.size()) buffers_.push_back(std::make_unique<EmitBuffer>());
    f.out = buffers_[open_buffers_++].get();
    // Most functions have a handful of locals; one allocation covers them.
    f.locals.reserve(16);
    current_ = &f;
}

// Copies the buffer into the function at its exact size and splits the positions into separate
// line and column arrays, one entry per code byte. The buffer is emptied for the next function.
// `f.upvalues` stays filled, because finish_closure needs it afterwards, when current_ is already
// the enclosing function.
void CodeGen::close_function(FnState& f) {
    EmitBuffer& b = *f.out;
    FnObj& fn = *f.fn;
    fn.code.assign(b.code.begin(), b.code.end());
    size_t n = b.positions.size();
    fn.lines.resize(n);
    fn.columns.resize(n);
    const EmitBuffer::At* from = b.positions.data();
    uint32_t* lines = fn.lines.data();
    uint32_t* columns = fn.columns.data();
    for (size_t i = 0; i < n; ++i) {
        lines[i] = from[i].line;
        columns[i] = from[i].column;
    }
    fn.constants.assign(std::make_move_iterator(b.constants.begin()), std::make_move_iterator(b.constants.end()));
    fn.local_ranges.assign(std::make_move_iterator(b.ranges.begin()), std::make_move_iterator(b.ranges.end()));
    b.code.clear();
    b.positions.clear();
    b.constants.clear();
    b.ranges.clear();
    f.out = nullptr;
    --open_buffers_;
    current_ = f.enclosing;
}

// Every code byte, operands included, records a position, which keeps the code and position arrays
// the same length. Only patch_jump writes code by another way, and it overwrites bytes that exist
// already.
void CodeGen::emit(uint8_t byte, Pos p) {
    EmitBuffer& b = *current_->out;
    b.code.push_back(byte);
    b.positions.push_back({p.line, p.column});
}

void CodeGen::emit_u8(Opcode op, uint8_t operand, Pos p) {
    emit_op(op, p);
    emit(operand, p);
}

void CodeGen::emit_u16(Opcode op, uint16_t operand, Pos p) {
    emit_op(op, p);
    // The high byte goes first, as in patch_jump and emit_loop: 300 is written as 1 and then 44.
    emit(static_cast<uint8_t>(operand >> 8), p);
    emit(static_cast<uint8_t>(operand & 0xFF), p);
}

namespace {

// Up to this many entries a plain scan finds a constant; a miss in a table this long builds the
// hash indexes.
constexpr size_t kConstantScan = 24;

// Comparing bits instead of values keeps 0.0 and -0.0 as two constants, which `==` would merge,
// and lets a NaN find its own entry, which `==` would refuse.
uint64_t real_bits(double r) {
    uint64_t bits;
    std::memcpy(&bits, &r, sizeof bits);
    return bits;
}

}  // namespace

// Runs at most once for each function, on the first miss in a table that has reached kConstantScan
// entries. From then on remember_constant must enter each new constant itself, or later look-ups
// would miss it and add duplicates.
void CodeGen::build_indexes(FnState& f) {
    const auto& table = f.out->constants;
    for (size_t i = 0; i < table.size(); ++i) {
        const Value& c = table[i];
        uint32_t at = static_cast<uint32_t>(i);
        // emplace keeps the first entry of each constant.
        if (c.tag == ValueTag::Int) {
            f.int_constants.emplace(c.as_int(), at);
        } else if (c.tag == ValueTag::String) {
            f.string_constants.emplace(c.as_string(), at);
        } else if (c.tag == ValueTag::Real) {
            f.real_constants.emplace(real_bits(c.as_real()), at);
        }
    }
    f.indexed = true;
}

// The first entry that is the same constant, else a new one: a scan while
// the table is short, the kind's index after. The value added is *v, or a
// string made from *text.
template <class Index, class Key, class Same>
size_t CodeGen::remember_constant(Index& index, const Key& key, Same same, const Value* v, const std::string* text) {
    // The table may grow past what an operand can address; the callers compare the returned index
    // with kMaxConstants before they emit it.
    FnState& f = *current_;
    auto& table = f.out->constants;
    if (!f.indexed) {
        for (size_t i = 0; i < table.size(); ++i)
            if (same(table[i])) return i;
        if (table.size() >= kConstantScan) build_indexes(f);
    } else {
        auto it = index.find(key);
        if (it != index.end()) return it->second;
    }
    // String constants are interned, so field and key look-ups through them
    // compare pointers first.
    table.push_back(v ? *v : intern_string(*text));
    if (f.indexed) index.emplace(key, static_cast<uint32_t>(table.size() - 1));
    return table.size() - 1;
}

// Same result as add_constant's scan (the first entry that is the same
// constant) for the common kinds.
size_t CodeGen::constant_index(const Value& v) {
    FnState& f = *current_;
    switch (v.tag) {
        case ValueTag::Int: {
            // `same` tests the tag along with the value, so the integer 1 and the real 1.0 remain
            // separate entries and keep their types at run time.
            int64_t n = v.as_int();
            return remember_constant(
                f.int_constants, n, [n](const Value& c) { return c.tag == ValueTag::Int && c.as_int() == n; }, &v,
                nullptr);
        }
        case ValueTag::String: return string_constant_index(v.as_string());
        case ValueTag::Real: {
            uint64_t bits = real_bits(v.as_real());
            return remember_constant(
                f.real_constants, bits,
                [bits](const Value& c) { return c.tag == ValueTag::Real && real_bits(c.as_real()) == bits; }, &v,
                nullptr);
        }
        case ValueTag::Fn:
            // A function made just now is equal to no entry already there.
            f.out->constants.push_back(v);
            return f.out->constants.size() - 1;
        default: return add_constant(f.out->constants, v);
    }
}

// constant_index(make_string(text)) without making a string value for a
// text the table already has.
size_t CodeGen::string_constant_index(const std::string& text) {
    return remember_constant(
        current_->string_constants, text,
        [&text](const Value& c) { return c.tag == ValueTag::String && c.as_string() == text; }, nullptr, &text);
}

// Past the limit the error is reported and no instruction is written. The largest index allowed is
// 65535, which just fits the two operand bytes.
void CodeGen::emit_string_constant(const std::string& text, Pos p) {
    size_t index = string_constant_index(text);
    if (index >= kMaxConstants) {
        error(p.line, p.column, "more than 65536 distinct constants in one function");
        return;
    }
    emit_u16(Opcode::CONST, static_cast<uint16_t>(index), p);
}

void CodeGen::emit_constant(const Value& v, Pos p) {
    size_t index = constant_index(v);
    if (index >= kMaxConstants) {
        error(p.line, p.column, "more than 65536 distinct constants in one function");
        return;
    }
    emit_u16(Opcode::CONST, static_cast<uint16_t>(index), p);
}

uint16_t CodeGen::name_constant(const std::string& name, Pos p) {
    size_t index = string_constant_index(name);
    if (index >= kMaxConstants) {
        error(p.line, p.column, "too many names in one function");
        // The caller is about to write an instruction and needs some index; the error is on record
        // by now.
        return 0;
    }
    return static_cast<uint16_t>(index);
}

// Writes a forward jump whose target is not known yet. The two operand bytes are filler, and the
// result is the offset of the first one, which has to be given to patch_jump once the target is
// reached.
size_t CodeGen::emit_jump(Opcode op, Pos p) {
    emit_op(op, p);
    emit(0xFF, p);
    emit(0xFF, p);
    return code_size() - 2;
}

void CodeGen::patch_jump(size_t at) {
    // The distance counts from the byte after the operand to the current end of the code. With the
    // operand at 10 and the code now 20 bytes long it is 8, leading from 12 to 20.
    size_t distance = code_size() - at - 2;
    if (distance > kMaxOperand) {
        error(0, 0, "jump too far");
        return;
    }
    current_->out->code[at] = static_cast<uint8_t>(distance >> 8);
    current_->out->code[at + 1] = static_cast<uint8_t>(distance & 0xFF);
}

void CodeGen::emit_loop(size_t start, Pos p) {
    emit_op(Opcode::LOOP, p);
    // The opcode is already written and its two operand bytes are not, hence the 2. With start at
    // 10 and LOOP at 30 the size is 31 and the distance 23; after the operand the machine stands
    // at 33, and 33 - 23 is 10.
    size_t distance = code_size() - start + 2;
    if (distance > kMaxOperand) {
        error(p.line, p.column, "loop body too large");
        return;
    }
    emit(static_cast<uint8_t>(distance >> 8), p);
    emit(static_cast<uint8_t>(distance & 0xFF), p);
}

void CodeGen::error(uint32_t line, uint32_t column, std::string message) {
    // Past kMaxErrors further messages are dropped, and without an error list all of them are.
    // Nothing is thrown, so the generating code runs on after a call to this.
    if (errors_ && errors_->size() < kMaxErrors)
        errors_->push_back({static_cast<int32_t>(line), static_cast<int32_t>(column), std::move(message)});
}

// ---- scopes and locals ----

int CodeGen::add_local(const std::string& name, uint32_t line) {
    FnState& f = *current_;
    if (f.locals.size() >= kMaxLocals) {
        error(line, 0, "too many locals in one function");
        return -1;
    }
    f.locals.push_back({name, f.scope_depth, false});
    // The high-water mark: slots freed by an ended block are used again, so the current size alone
    // would be too small.
    if (f.locals.size() > f.fn->slot_count) f.fn->slot_count = static_cast<uint32_t>(f.locals.size());
    uint32_t slot = static_cast<uint32_t>(f.locals.size() - 1);
    // The range starts behind the code that computed the value. The all-ones end means still open;
    // end_scope fills it in, and for names in a function's outermost scope, which end_scope does
    // not pop, it stays.
    if (!hidden_local(name)) f.out->ranges.push_back({name, slot, static_cast<uint32_t>(code_size()), 0xFFFFFFFFu});
    return static_cast<int>(slot);
}

// Only declarations outside all functions and all blocks become globals.
bool CodeGen::local_context() const { return current_->enclosing != nullptr || current_->scope_depth > 0; }

// The value must be on the stack. A local simply leaves it there as its slot, while DEFGLOBAL
// takes it off.
void CodeGen::declare(const std::string& name, Pos p) {
    if (local_context()) {
        add_local(name, p.line);
    } else {
        emit_u16(Opcode::DEFGLOBAL, name_constant(name, p), p);
    }
}

// Drops the locals of the ending scope, newest first, in the order in which they lie on the stack.
// A captured one needs CLOSEUP in place of POP because a closure may outlive the slot.
void CodeGen::end_scope(uint32_t line) {
    FnState& f = *current_;
    --f.scope_depth;
    while (!f.locals.empty() && f.locals.back().depth > f.scope_depth) {
        emit_op(f.locals.back().captured ? Opcode::CLOSEUP : Opcode::POP, {line, 0});
        uint32_t slot = static_cast<uint32_t>(f.locals.size() - 1);
        auto& ranges = f.out->ranges;
        // A slot may have had several ranges from earlier blocks. The newest one still open
        // belongs to the local now being removed.
        for (size_t i = ranges.size(); i-- > 0;) {
            if (ranges[i].slot == slot && ranges[i].end == 0xFFFFFFFFu) {
                ranges[i].end = static_cast<uint32_t>(code_size());
                break;
            }
        }
        f.locals.pop_back();
    }
}

// Emits the pops for a `break` or `continue` but leaves the list of locals alone, since the
// statements after it in the same block are still compiled with those locals in place. A local
// captured only further down gets a plain POP here: in this turn of the loop its closure has not
// been made.
void CodeGen::pop_for_jump(uint32_t line) {
    FnState& f = *current_;
    int32_t loop_depth = f.loops.back().depth;
    for (size_t i = f.locals.size(); i-- > 0;) {
        if (f.locals[i].depth <= loop_depth) break;
        emit_op(f.locals[i].captured ? Opcode::CLOSEUP : Opcode::POP, {line, 0});
    }
}

// ---- top level and functions ----

std::shared_ptr<FnObj> CodeGen::generate(const StmtList& program, bool keep_last_value) {
    // The last statement is held back for finish_program, which may keep its value as the
    // program's result.
    begin_program();
    for (size_t i = 0; i + 1 < program.size(); ++i)
        if (program[i]) program_statement(*program[i]);
    return finish_program(program.empty() ? nullptr : program.back().get(), keep_last_value);
}

void CodeGen::begin_program() {
    top_ = std::make_unique<FnState>();
    current_ = nullptr;
    // Runs with current_ null, so the script has no enclosing function; that is how `return` at
    // top level is recognised and how name look-up knows where to stop.
    open_function(*top_, std::make_shared<FnObj>());
    top_->fn->name = "<script>";
    // Reserves slot 0. A call pushes the function below its arguments, so in each function the
    // parameters start at slot 1.
    add_local("", 0);
}

void CodeGen::program_statement(const StmtNode& s) { statement(s); }

std::shared_ptr<FnObj> CodeGen::finish_program(const StmtNode* last, bool keep_last_value) {
    // Keeps the value by leaving out the POP that statement() would add. A last statement of any
    // other kind gives nil.
    if (keep_last_value && last && last->kind == ST_EXPR && last->expr) {
        if (last->expr->kind == EX_MATCH && last->expr->as_statement) {
            // Block arms leave no value: run it as a statement, result nil.
            match(*last->expr, false);
            emit_op(Opcode::NIL, {0, 0});
        } else {
            expression(*last->expr);
        }
    } else {
        if (last) statement(*last);
        emit_op(Opcode::NIL, {0, 0});
    }
    emit_op(Opcode::RET, {0, 0});
    top_->fn->slot_count = static_cast<uint32_t>(top_->locals.size());
    // Has to come before `fn` is moved out below, because it fills the function object through
    // top_.
    close_function(*top_);
    current_ = nullptr;
    std::shared_ptr<FnObj> fn = std::move(top_->fn);
    top_.reset();
    return fn;
}

// Writes into the enclosing function, so close_function must have run first. CLOSURE is followed
// by two bytes for each upvalue, is_local and index; their number is not in the code but follows
// from the function's own upvalue lists.
void CodeGen::finish_closure(std::shared_ptr<FnObj> fn, const std::vector<std::pair<uint8_t, uint8_t>>& upvalues,
                             Pos p) {
    size_t index = constant_index(fn_value(fn));
    if (index >= kMaxConstants) {
        error(p.line, p.column, "too many functions in one function");
        return;
    }
    emit_u16(Opcode::CLOSURE, static_cast<uint16_t>(index), p);
    for (const auto& [idx, is_local] : upvalues) {
        emit(is_local ? 1 : 0, p);
        emit(idx, p);
    }
}

void CodeGen::function_literal(const ExprNode& node) {
    FnState f;
    open_function(f, std::make_shared<FnObj>());
    f.fn->name = node.fn_name;
    f.fn->param_count = static_cast<uint32_t>(node.params.size());
    add_local("", node.line);
    for (const Param& p : node.params) add_local(p.name, p.line);
    statements(node.body);
    // Gives nil to a body that runs off its end. After an explicit `return` as last statement
    // these two instructions are simply not reached.
    emit_op(Opcode::NIL, at(node));
    emit_op(Opcode::RET, at(node));
    close_function(f);
    finish_closure(f.fn, f.upvalues, at(node));
}

void CodeGen::entity_handler(const EntityDef& def, const EntityHandler& h) {
    Pos p{h.line, h.column};
    FnState f;
    open_function(f, std::make_shared<FnObj>());
    f.fn->name = def.name + "." + h.event;
    // Handlers have two parameters whether or not the source names one: `this` in slot 1 and the
    // event's argument in slot 2, called `_arg` when the source gives no name.
    f.fn->param_count = 2;
    add_local("", h.line);
    add_local("this", h.line);
    add_local(h.param.empty() ? "_arg" : h.param, h.line);
    statements(h.body);
    emit_op(Opcode::NIL, p);
    emit_op(Opcode::RET, p);
    close_function(f);
    finish_closure(f.fn, f.upvalues, p);
}

// ---- expressions ----

bool CodeGen::binary_opcode(uint8_t op, Opcode& out) const {
    switch (op) {
        case TK_PLUS: out = Opcode::ADD; return true;
        case TK_MINUS: out = Opcode::SUB; return true;
        case TK_STAR: out = Opcode::MUL; return true;
        case TK_SLASH: out = Opcode::DIV; return true;
        case TK_PERCENT: out = Opcode::MOD; return true;
        case TK_AMP: out = Opcode::BITAND; return true;
        case TK_PIPE: out = Opcode::BITOR; return true;
        case TK_CARET: out = Opcode::BITXOR; return true;
        case TK_SHL: out = Opcode::SHL; return true;
        case TK_SHR: out = Opcode::SHR; return true;
        case TK_EQ: out = Opcode::EQ; return true;
        case TK_NE: out = Opcode::NE; return true;
        case TK_LT: out = Opcode::LT; return true;
        case TK_LE: out = Opcode::LE; return true;
        case TK_GT: out = Opcode::GT; return true;
        case TK_GE: out = Opcode::GE; return true;
        default: return false;
    }
}

// Looks the name up as a local, then in the functions around, then takes it for a global. A
// misspelt name is thus no error at this stage; it becomes a GETGLOBAL.
void CodeGen::name_load(const std::string& name, Pos p) {
    int slot = current_->resolve_local(name);
    if (slot > 0) {
        emit_u8(Opcode::GETLOCAL, static_cast<uint8_t>(slot), p);
        return;
    }
    int up = current_->resolve_upvalue(name);
    if (up == -2) {
        error(p.line, p.column, "a function uses more than 255 variables of the functions around it");
        return;
    }
    if (up >= 0) {
        emit_u8(Opcode::GETUPVAL, static_cast<uint8_t>(up), p);
        return;
    }
    emit_u16(Opcode::GETGLOBAL, name_constant(name, p), p);
}

// The stores leave the assigned value on the stack, since an assignment is itself an expression;
// statement() pops it when nobody uses it.
void CodeGen::name_store(const std::string& name, Pos p) {
    int slot = current_->resolve_local(name);
    if (slot > 0) {
        emit_u8(Opcode::SETLOCAL, static_cast<uint8_t>(slot), p);
        return;
    }
    int up = current_->resolve_upvalue(name);
    if (up == -2) {
        error(p.line, p.column, "a function uses more than 255 variables of the functions around it");
        return;
    }
    if (up >= 0) {
        emit_u8(Opcode::SETUPVAL, static_cast<uint8_t>(up), p);
        return;
    }
    emit_u16(Opcode::SETGLOBAL, name_constant(name, p), p);
}

// Left-leaning operator chains (a long formatted string is one) are walked
// without recursion down their left side.
void CodeGen::binary_chain(const ExprNode& e) {
    // For `a + b + c` the spine holds the outer and then the inner node. The loop emits a first,
    // then goes back through the spine: b, ADD, c, ADD. Operands keep their order from left to
    // right.
    std::vector<const ExprNode*> spine;
    const ExprNode* n = &e;
    while (n->kind == EX_BINARY && n->a) {
        spine.push_back(n);
        n = n->a.get();
    }
    expression(*n);
    for (size_t i = spine.size(); i-- > 0;) {
        const ExprNode& b = *spine[i];
        if (b.b) expression(*b.b);
        Opcode op;
        if (binary_opcode(b.op, op)) {
            emit_op(op, at(b));
        } else {
            error(b.line, b.column, "unknown operator");
        }
    }
}

// Collects neighbouring plain items into lists and joins these with the spread ones: `1, 2, ...xs,
// 3` becomes LIST 2, xs, LIST 1, LISTCAT 3. Both counts fit their operands because the callers
// have limited the items to 65535, and there are never more parts than items.
void CodeGen::spread_list(const ExprNode& e) {
    Pos p = at(e);
    size_t run = 0, parts = 0;
    for (size_t i = 0; i < e.items.size(); ++i) {
        bool spread = i < e.spread.size() && e.spread[i];
        if (spread) {
            if (run > 0) {
                emit_u16(Opcode::LIST, static_cast<uint16_t>(run), p);
                ++parts;
            }
            expression(*e.items[i]);
            ++parts;
            run = 0;
        } else {
            expression(*e.items[i]);
            ++run;
        }
    }
    if (run > 0) {
        emit_u16(Opcode::LIST, static_cast<uint16_t>(run), p);
        ++parts;
    }
    emit_u16(Opcode::LISTCAT, static_cast<uint16_t>(parts), p);
}

// Each kind leaves exactly one value on the stack for its user, except where an error is reported.
// JUMPF and JUMPT leave the tested value in place, so each path below either pops it or keeps it
// as the result.
void CodeGen::expression(const ExprNode& e) {
    Pos p = at(e);
    switch (e.kind) {
        case EX_INT: emit_constant(make_int(e.int_value), p); return;
        case EX_REAL: emit_constant(make_real(e.real_value), p); return;
        case EX_DECIMAL: {
            Value v;
            std::string err;
            if (!parse_decimal(e.text, v, err)) {
                size_t dot = e.text.find('.');
                // Builds the hint from the length of the whole part: for 123456789.5 the dot is at
                // 9, digits is 8, and the message suggests 1e8.
                long long digits = static_cast<long long>(dot == std::string::npos ? e.text.size() : dot) - 1;
                std::string msg = e.text + " is too large for an exact number (38 digits); write it with an exponent (";
                if (!e.text.empty()) msg += e.text[0];
                msg += 'e';
                msg += std::to_string(digits);
                msg += ") for a real";
                error(p.line, p.column, std::move(msg));
                return;
            }
            emit_constant(v, p);
            return;
        }
        case EX_STRING: emit_string_constant(e.text, p); return;
        case EX_BOOL: emit_op(e.int_value ? Opcode::TRUE : Opcode::FALSE, p); return;
        case EX_NIL: emit_op(Opcode::NIL, p); return;
        case EX_NAME: name_load(e.text, p); return;
        case EX_UNARY:
            expression(*e.a);
            emit_op(e.op == TK_MINUS ? Opcode::NEG : e.op == TK_TILDE ? Opcode::BITNOT : Opcode::NOT, p);
            return;
        case EX_BINARY: binary_chain(e); return;
        case EX_LOGICAL: {
            expression(*e.a);
            if (e.op == TK_AND) {
                // On a false left side the jump keeps that value as the result; otherwise it is
                // popped and the right side takes its place. `or` below does the same with JUMPT.
                size_t l1 = emit_jump(Opcode::JUMPF, p);
                emit_op(Opcode::POP, p);
                expression(*e.b);
                patch_jump(l1);
            } else if (e.op == TK_QQ) {
                emit_op(Opcode::DUP, p);
                emit_op(Opcode::NIL, p);
                emit_op(Opcode::EQ, p);
                size_t l1 = emit_jump(Opcode::JUMPF, p);
                emit_op(Opcode::POP, p);
                emit_op(Opcode::POP, p);
                expression(*e.b);
                size_t l2 = emit_jump(Opcode::JUMP, p);
                patch_jump(l1);
                emit_op(Opcode::POP, p);
                patch_jump(l2);
            } else {
                size_t l1 = emit_jump(Opcode::JUMPT, p);
                emit_op(Opcode::POP, p);
                expression(*e.b);
                patch_jump(l1);
            }
            return;
        }
        case EX_CONDITIONAL: {
            expression(*e.a);
            size_t l1 = emit_jump(Opcode::JUMPF, p);
            // The condition is popped at the start of each branch, here and after the patch of l1,
            // so both arrive at the end with a single value.
            emit_op(Opcode::POP, p);
            expression(*e.b);
            size_t l2 = emit_jump(Opcode::JUMP, p);
            patch_jump(l1);
            emit_op(Opcode::POP, p);
            expression(*e.c);
            patch_jump(l2);
            return;
        }
        case EX_ASSIGN_NAME: {
            Opcode op = Opcode::ADD;
            if (e.op != 0) {
                // A full upvalue table stops here, before anything else is written.
                if (current_->resolve_local(e.text) <= 0 && current_->resolve_upvalue(e.text) == -2) {
                    error(p.line, p.column, "a function uses more than 255 variables of the functions around it");
                    return;
                }
                name_load(e.text, p);
                expression(*e.a);
                if (!binary_opcode(e.op, op)) {
                    error(p.line, p.column, "unknown operator");
                    return;
                }
                emit_op(op, p);
            } else {
                expression(*e.a);
            }
            name_store(e.text, p);
            return;
        }
        case EX_CALL: {
            // `int(a / b)` and `floor(a / b)` are not compiled as a division and a call. The
            // function `__div_then` receives the rounding function and both operands, and no DIV
            // is written for that slash. The callee is still evaluated as a name, so a local
            // called `int` is what gets passed.
            if (e.spread.empty() && e.items.size() == 1 && e.a && e.a->kind == EX_NAME &&
                (e.a->text == "int" || e.a->text == "floor") && e.items[0]->kind == EX_BINARY &&
                e.items[0]->op == TK_SLASH) {
                const ExprNode& div = *e.items[0];
                emit_u16(Opcode::GETGLOBAL, name_constant("__div_then", p), p);
                expression(*e.a);
                expression(*div.a);
                expression(*div.b);
                emit_u8(Opcode::CALL, 3, p);
                return;
            }
            if (e.spread.empty()) {
                // The argument count is a single byte in CALL. Calls with a spread pass one list
                // through CALLLIST instead and may be longer.
                if (e.items.size() > 255) {
                    error(p.line, p.column, "more than 255 arguments");
                    return;
                }
                expression(*e.a);
                for (const auto& item : e.items) expression(*item);
                emit_u8(Opcode::CALL, static_cast<uint8_t>(e.items.size()), p);
                return;
            }
            if (e.items.size() > kMaxOperand) {
                error(p.line, p.column, "more than 65535 arguments");
                return;
            }
            expression(*e.a);
            spread_list(e);
            emit_op(Opcode::CALLLIST, p);
            return;
        }
        case EX_INDEX:
            expression(*e.a);
            expression(*e.b);
            emit_op(Opcode::IDXGET, p);
            return;
        case EX_ASSIGN_INDEX: {
            expression(*e.a);
            expression(*e.b);
            if (e.op != 0) {
                // Copies container and key, so that each is evaluated once for both the read and
                // the write: `xs[f()] += 1` calls f a single time. The field case below does the
                // same with DUP.
                emit_op(Opcode::DUP2, p);
                emit_op(Opcode::IDXGET, p);
                expression(*e.c);
                Opcode op;
                if (!binary_opcode(e.op, op)) {
                    error(p.line, p.column, "unknown operator");
                    return;
                }
                emit_op(op, p);
            } else {
                expression(*e.c);
            }
            emit_op(Opcode::IDXSET, p);
            return;
        }
        case EX_FIELD:
        case EX_OPT_FIELD:
            expression(*e.a);
            emit_u16(e.kind == EX_FIELD ? Opcode::FLDGET : Opcode::OPTFLDGET, name_constant(e.text, p), p);
            return;
        case EX_ASSIGN_FIELD: {
            expression(*e.a);
            uint16_t name = name_constant(e.text, p);
            if (e.op != 0) {
                emit_op(Opcode::DUP, p);
                emit_u16(Opcode::FLDGET, name, p);
                expression(*e.c);
                Opcode op;
                if (!binary_opcode(e.op, op)) {
                    error(p.line, p.column, "unknown operator");
                    return;
                }
                emit_op(op, p);
            } else {
                expression(*e.c);
            }
            emit_u16(Opcode::FLDSET, name, p);
            return;
        }
        case EX_LIST:
            if (e.items.size() > kMaxOperand) {
                error(p.line, p.column, "list literal longer than 65535");
                return;
            }
            if (!e.spread.empty()) {
                spread_list(e);
                return;
            }
            for (const auto& item : e.items) expression(*item);
            emit_u16(Opcode::LIST, static_cast<uint16_t>(e.items.size()), p);
            return;
        case EX_MAP:
            if (e.items.size() > kMaxOperand) {
                error(p.line, p.column, "map literal longer than 65535");
                return;
            }
            for (size_t i = 0; i < e.items.size(); ++i) {
                // Keys and values go on the stack in turn; the operand of MAP counts pairs, not
                // stack entries.
                emit_string_constant(i < e.keys.size() ? e.keys[i] : std::string(), p);
                expression(*e.items[i]);
            }
            emit_u16(Opcode::MAP, static_cast<uint16_t>(e.items.size()), p);
            return;
        case EX_FN: function_literal(e); return;
        case EX_MATCH: match(e, true); return;
        default: error(p.line, p.column, "unknown operator"); return;
    }
}

// The subject stays on the stack while the arms are tried, each pattern being compared with a copy
// of it. The first match jumps to the arm, a miss goes on to the next one, and all arms jump to a
// common end.
void CodeGen::match(const ExprNode& m, bool value_mode) {
    expression(*m.a);
    bool catch_all = false;
    std::vector<size_t> ends;
    for (const MatchArm& arm : m.arms) {
        Pos a{arm.line, arm.column};
        std::vector<size_t> hits;
        size_t next = 0;
        bool has_patterns = !arm.patterns.empty();
        if (has_patterns) {
            for (const auto& pat : arm.patterns) {
                emit_op(Opcode::DUP, a);
                expression(*pat);
                emit_op(Opcode::EQ, a);
                hits.push_back(emit_jump(Opcode::JUMPT, a));
                emit_op(Opcode::POP, a);
            }
            // Reached when no pattern of the arm matched, with the subject alone on the stack, as
            // the next arm expects. The hits land behind this jump with a true on top, which the
            // next POP removes.
            next = emit_jump(Opcode::JUMP, a);
            for (size_t h : hits) patch_jump(h);
            emit_op(Opcode::POP, a);
        }
        // The subject must go before the arm runs. It is not in the list of locals, so a `let` in
        // a block arm would otherwise get a slot number one below its real place.
        emit_op(Opcode::POP, a);
        if (arm.is_block) {
            begin_scope();
            statements(arm.body);
            end_scope(arm.line);
        } else if (arm.value) {
            expression(*arm.value);
            if (!value_mode) emit_op(Opcode::POP, a);
        } else if (value_mode) {
            emit_op(Opcode::NIL, a);
        }
        ends.push_back(emit_jump(Opcode::JUMP, a));
        if (has_patterns) {
            patch_jump(next);
        } else {
            // An arm without patterns takes everything, so later arms are not compiled and the
            // code for "nothing matched" is left out.
            catch_all = true;
            break;
        }
    }
    if (!catch_all) {
        // No arm matched: the subject is removed, and where a value is wanted the result is nil.
        emit_op(Opcode::POP, at(m));
        if (value_mode) emit_op(Opcode::NIL, at(m));
    }
    for (size_t j : ends) patch_jump(j);
}

// ---- statements ----

void CodeGen::statements(const StmtList& list) {
    for (const auto& s : list)
        if (s) statement(*s);
}

void CodeGen::statement(const StmtNode& s) {
    Pos p = at(s);
    switch (s.kind) {
        case ST_EXPR:
            if (!s.expr) return;
            if (s.expr->kind == EX_MATCH && s.expr->as_statement) {
                match(*s.expr, false);
                return;
            }
            expression(*s.expr);
            emit_op(Opcode::POP, p);
            return;
        case ST_LET:
            // The value is compiled before the name is declared, so in `let x = x + 1` the right
            // side still means an outer x.
            if (s.expr) {
                expression(*s.expr);
            } else {
                emit_op(Opcode::NIL, p);
            }
            declare(s.name, p);
            return;
        case ST_LET_DESTRUCTURE: {
            if (s.expr) {
                expression(*s.expr);
            } else {
                emit_op(Opcode::NIL, p);
            }
            // For a map pattern the key is the one written, or the variable's own name when there
            // are fewer keys than names; for a list it is the position, counted from 0.
            auto key = [&](size_t i) {
                if (s.is_map) return make_string(i < s.keys.size() ? s.keys[i] : s.names[i]);
                return make_int(static_cast<int64_t>(i));
            };
            if (local_context()) {
                // The source value becomes a hidden local and stays until the scope ends, since it
                // lies below the new variables and cannot be popped from there. With the temporary
                // in slot 3, two names get slots 4 and 5.
                std::string tmp_name = "__tmp_destruct_";
                tmp_name += std::to_string(current_->locals.size());
                int tmp = add_local(tmp_name, s.line);
                for (size_t i = 0; i < s.names.size(); ++i) {
                    emit_u8(Opcode::GETLOCAL, static_cast<uint8_t>(tmp < 0 ? 0 : tmp), p);
                    emit_constant(key(i), p);
                    emit_op(Opcode::IDXGET, p);
                    add_local(s.names[i], s.line);
                }
            } else {
                for (size_t i = 0; i < s.names.size(); ++i) {
                    // Globals take no slots, so the source value stays on top of the stack, is
                    // copied for each name and popped once at the end.
                    emit_op(Opcode::DUP, p);
                    emit_constant(key(i), p);
                    emit_op(Opcode::IDXGET, p);
                    emit_u16(Opcode::DEFGLOBAL, name_constant(s.names[i], p), p);
                }
                emit_op(Opcode::POP, p);
            }
            return;
        }
        case ST_BLOCK:
            begin_scope();
            statements(s.body);
            end_scope(s.line);
            return;
        case ST_IF: {
            expression(*s.expr);
            size_t l1 = emit_jump(Opcode::JUMPF, p);
            emit_op(Opcode::POP, p);
            begin_scope();
            statements(s.body);
            end_scope(s.line);
            size_t l2 = emit_jump(Opcode::JUMP, p);
            patch_jump(l1);
            emit_op(Opcode::POP, p);
            if (!s.else_body.empty()) {
                begin_scope();
                statements(s.else_body);
                end_scope(s.line);
            }
            patch_jump(l2);
            return;
        }
        case ST_WHILE: {
            // The start lies before the condition, so `continue` tests it again. The depth
            // recorded is that of the scope around the loop; whatever is deeper belongs to the
            // body and is popped by a jump out of it.
            current_->loops.push_back({code_size(), {}, current_->scope_depth});
            expression(*s.expr);
            size_t exit = emit_jump(Opcode::JUMPF, p);
            emit_op(Opcode::POP, p);
            begin_scope();
            statements(s.body);
            end_scope(s.line);
            emit_loop(current_->loops.back().start, p);
            patch_jump(exit);
            emit_op(Opcode::POP, p);
            // Breaks land behind the POP above: the body has already popped the condition, while
            // the normal exit arrives with it still on the stack.
            for (size_t b : current_->loops.back().breaks) patch_jump(b);
            current_->loops.pop_back();
            return;
        }
        case ST_FOR: for_loop(s); return;
        case ST_RETURN:
            if (!current_->enclosing) {
                error(p.line, p.column, "return outside a function");
                return;
            }
            if (s.expr) {
                expression(*s.expr);
            } else {
                emit_op(Opcode::NIL, p);
            }
            emit_op(Opcode::RET, p);
            return;
        case ST_BREAK:
            // The loops are listed per function, so a `break` in a closure cannot reach a loop
            // around that closure and is reported.
            if (current_->loops.empty()) {
                error(p.line, p.column, "break outside a loop");
                return;
            }
            pop_for_jump(s.line);
            current_->loops.back().breaks.push_back(emit_jump(Opcode::JUMP, p));
            return;
        case ST_CONTINUE:
            if (current_->loops.empty()) {
                error(p.line, p.column, "continue outside a loop");
                return;
            }
            pop_for_jump(s.line);
            // Goes to the start recorded for the loop. In a range loop the counter is advanced
            // there, so `continue` does not skip the step.
            emit_loop(current_->loops.back().start, p);
            return;
        case ST_ENTITY: {
            const EntityDef& def = *s.entity;
            if (def.fields.size() > kMaxOperand || def.handlers.size() > kMaxOperand) {
                error(p.line, p.column, "map literal longer than 65535");
                return;
            }
            // An entity is compiled as a call of `__entity_assemble` with three arguments: its
            // name, a map of field defaults and a map from event name to handler closure. The
            // result is declared under the entity's name like a `let`.
            emit_u16(Opcode::GETGLOBAL, name_constant("__entity_assemble", p), p);
            emit_string_constant(def.name, p);
            for (const EntityField& f : def.fields) {
                emit_string_constant(f.name, p);
                if (f.default_value) {
                    expression(*f.default_value);
                } else {
                    emit_op(Opcode::NIL, p);
                }
            }
            emit_u16(Opcode::MAP, static_cast<uint16_t>(def.fields.size()), p);
            for (const auto& h : def.handlers) {
                emit_string_constant(h->event, {h->line, h->column});
                entity_handler(def, *h);
            }
            emit_u16(Opcode::MAP, static_cast<uint16_t>(def.handlers.size()), p);
            emit_u8(Opcode::CALL, 3, p);
            declare(def.name, p);
            return;
        }
        case ST_NATIVE: {
            // Made at the first native declaration and shared by all later ones that this
            // generator compiles.
            if (!native_module_) native_module_ = std::make_unique<NativeModule>();
            std::string name;
            Value fn;
            std::vector<CompileError> errs;
            if (!compile_native_decl(*native_module_, s.tokens, name, fn, errs)) {
                for (const CompileError& ce : errs)
                    error(ce.line > 0 ? static_cast<uint32_t>(ce.line) : s.line,
                          ce.column > 0 ? static_cast<uint32_t>(ce.column) : s.column, ce.message);
                return;
            }
            if (!name.empty()) {
                emit_constant(fn, p);
                declare(name, p);
            }
            return;
        }
        default: return;
    }
}

void CodeGen::for_loop(const StmtNode& s) {
    Pos p = at(s);
    const ExprNode& seq = *s.sequence;
    begin_scope();
    if (seq.kind == EX_CALL && seq.text == ".." && seq.items.size() == 2) {
        uint16_t bound = name_constant("__range_bound", p);
        // Both ends pass through `__range_bound` once, before the loop begins. Changing a variable
        // used in the range from inside the body does not move the end.
        emit_u16(Opcode::GETGLOBAL, bound, p);
        expression(*seq.items[0]);
        emit_u8(Opcode::CALL, 1, p);
        // The counter starts one below the first value because each turn begins by adding one. For
        // 0..3 it starts at -1, the turns see 0, 1 and 2, and at 3 the test 3 < 3 ends the loop;
        // 5..5 has no turn.
        emit_constant(make_int(1), p);
        emit_op(Opcode::SUB, p);
        int at_slot = add_local("  at", s.line);
        emit_u16(Opcode::GETGLOBAL, bound, p);
        expression(*seq.items[1]);
        emit_u8(Opcode::CALL, 1, p);
        int end_slot = add_local("  end", s.line);
        uint8_t at_b = static_cast<uint8_t>(at_slot < 0 ? 0 : at_slot);
        uint8_t end_b = static_cast<uint8_t>(end_slot < 0 ? 0 : end_slot);
        current_->loops.push_back({code_size(), {}, current_->scope_depth});
        emit_u8(Opcode::GETLOCAL, at_b, p);
        emit_constant(make_int(1), p);
        emit_op(Opcode::ADD, p);
        // SETLOCAL leaves the new counter on the stack, where it serves as the left side of the
        // comparison below.
        emit_u8(Opcode::SETLOCAL, at_b, p);
        emit_u8(Opcode::GETLOCAL, end_b, p);
        emit_op(Opcode::LT, p);
        size_t exit = emit_jump(Opcode::JUMPF, p);
        emit_op(Opcode::POP, p);
        begin_scope();
        if (at_slot > 0 && !hidden_local(s.name) && !stmts_change_or_capture(s.body, s.name)) {
            // The counter itself stands for the loop variable while the body runs.
            FnState& f = *current_;
            // Renaming the slot makes resolve_local find the counter under the loop variable's
            // name with no copying. The name has to be put back after the body, or it would still
            // be visible there.
            f.locals[static_cast<size_t>(at_slot)].name = s.name;
            f.out->ranges.push_back({s.name, static_cast<uint32_t>(at_slot), static_cast<uint32_t>(code_size()),
                                     0xFFFFFFFFu});
            // Kept as an index because the body adds ranges and the vector may move. end_scope
            // cannot close this range, as the counter's slot outlives the body's scope.
            size_t range = f.out->ranges.size() - 1;
            statements(s.body);
            end_scope(s.line);
            f.out->ranges[range].end = static_cast<uint32_t>(code_size());
            f.locals[static_cast<size_t>(at_slot)].name = "  at";
        } else {
            // The copy becomes a new slot in each turn: assigning to it does not disturb the
            // count, and each closure captures the binding of its own turn.
            emit_u8(Opcode::GETLOCAL, at_b, p);
            add_local(s.name, s.line);
            statements(s.body);
            end_scope(s.line);
        }
        emit_loop(current_->loops.back().start, p);
        patch_jump(exit);
        emit_op(Opcode::POP, p);
        for (size_t b : current_->loops.back().breaks) patch_jump(b);
        current_->loops.pop_back();
        end_scope(s.line);
        return;
    }
    // `for c in chars(s)` calls `__iter_chars` with the value that `chars` names here and its
    // argument, instead of calling `chars` itself.
    if (seq.kind == EX_CALL && seq.spread.empty() && seq.items.size() == 1 && seq.a && seq.a->kind == EX_NAME &&
        seq.a->text == "chars") {
        Pos cp = at(seq);
        emit_u16(Opcode::GETGLOBAL, name_constant("__iter_chars", cp), cp);
        expression(*seq.a);
        expression(*seq.items[0]);
        emit_u8(Opcode::CALL, 2, cp);
    } else {
        expression(seq);
    }
    emit_op(Opcode::ITERPREP, p);
    int seq_slot = add_local("  seq", s.line);
    // The cursor must take the slot right after the sequence: ITERNEXT is given only the
    // sequence's slot.
    emit_constant(make_int(0), p);
    add_local("  cursor", s.line);
    current_->loops.push_back({code_size(), {}, current_->scope_depth});
    emit_u8(Opcode::ITERNEXT, static_cast<uint8_t>(seq_slot < 0 ? 0 : seq_slot), p);
    size_t exit = emit_jump(Opcode::JUMPF, p);
    emit_op(Opcode::POP, p);
    begin_scope();
    // No load is needed: once the flag is popped, the item ITERNEXT put below it is on top and
    // becomes the loop variable, a new slot each turn.
    add_local(s.name, s.line);
    statements(s.body);
    end_scope(s.line);
    emit_loop(current_->loops.back().start, p);
    patch_jump(exit);
    // At the end of the sequence only the flag is left to pop. The cursor and the sequence go with
    // the end_scope below, which breaks reach as well.
    emit_op(Opcode::POP, p);
    for (size_t b : current_->loops.back().breaks) patch_jump(b);
    current_->loops.pop_back();
    end_scope(s.line);
}

}  // namespace ovex::userland::velth
