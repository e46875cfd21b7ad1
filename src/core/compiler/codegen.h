// Single-pass code generator from the syntax tree to bytecode.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/compiler/ast.h"
#include "core/compiler/compile.h"
#include "core/vm/bytecode.h"

namespace ovex::userland::velth {

struct LocalSlot {
    std::string name;
    int32_t depth = 0;
    bool captured = false;
};

struct LoopRecord {
    size_t start = 0;
    std::vector<size_t> breaks;
    int32_t depth = 0;
};

// What a function's generation writes, gathered here and copied into the
// function object at its end: the object's tables are then exactly as long
// as they need to be, and the buffers are reused for the next function at
// the same nesting level instead of growing afresh.
struct EmitBuffer {
    struct At {
        uint32_t line;
        uint32_t column;
    };
    std::vector<uint8_t> code;
    std::vector<At> positions;  // one per byte of code
    std::vector<Value> constants;
    std::vector<LocalRange> ranges;
};

struct FnState {
    FnState* enclosing = nullptr;
    std::shared_ptr<FnObj> fn;
    EmitBuffer* out = nullptr;
    std::vector<LocalSlot> locals;
    std::vector<std::pair<uint8_t, uint8_t>> upvalues;  // (index, is_local)
    int32_t scope_depth = 0;
    std::vector<LoopRecord> loops;
    // Indexes over the constant table for the common kinds, so that large
    // functions do not scan it for every literal; built once the table
    // outgrows a short scan.
    bool indexed = false;
    std::unordered_map<int64_t, uint32_t> int_constants;
    std::unordered_map<uint64_t, uint32_t> real_constants;
    std::unordered_map<std::string, uint32_t> string_constants;

    int resolve_local(const std::string& name) const;
    // Upvalue index; -1 when no enclosing function has the name, -2 when a
    // table is full.
    int resolve_upvalue(const std::string& name);
    int add_upvalue(uint8_t index, uint8_t is_local);
};

class CodeGen {
public:
    explicit CodeGen(std::vector<CompileError>* errors) : errors_(errors) {}

    std::shared_ptr<FnObj> generate(const StmtList& program, bool keep_last_value);

    // The same in steps, so each statement can be freed once generated:
    // every statement but the last through program_statement, then the
    // last (null for an empty program) to finish_program.
    void begin_program();
    void program_statement(const StmtNode& s);
    std::shared_ptr<FnObj> finish_program(const StmtNode* last, bool keep_last_value);

private:
    struct Pos {
        uint32_t line = 0;
        uint32_t column = 0;
    };
    static Pos at(const ExprNode& e) { return {e.line, e.column}; }
    static Pos at(const StmtNode& s) { return {s.line, s.column}; }

    void open_function(FnState& f, std::shared_ptr<FnObj> fn);
    void close_function(FnState& f);
    void build_indexes(FnState& f);
    template <class Index, class Key, class Same>
    size_t remember_constant(Index& index, const Key& key, Same same, const Value* v, const std::string* text);

    void emit(uint8_t byte, Pos p);
    void emit_op(Opcode op, Pos p) { emit(static_cast<uint8_t>(op), p); }
    void emit_u8(Opcode op, uint8_t operand, Pos p);
    void emit_u16(Opcode op, uint16_t operand, Pos p);
    void emit_constant(const Value& v, Pos p);
    void emit_string_constant(const std::string& text, Pos p);
    size_t string_constant_index(const std::string& text);
    uint16_t name_constant(const std::string& name, Pos p);
    size_t emit_jump(Opcode op, Pos p);
    void patch_jump(size_t at);
    void emit_loop(size_t start, Pos p);
    int add_local(const std::string& name, uint32_t line);
    void declare(const std::string& name, Pos p);
    bool local_context() const;
    void begin_scope() { ++current_->scope_depth; }
    void end_scope(uint32_t line);
    void pop_for_jump(uint32_t line);
    void error(uint32_t line, uint32_t column, std::string message);
    size_t constant_index(const Value& v);
    size_t code_size() const { return current_->out->code.size(); }

    void expression(const ExprNode& e);
    void binary_chain(const ExprNode& e);
    void name_load(const std::string& name, Pos p);
    void name_store(const std::string& name, Pos p);
    bool binary_opcode(uint8_t op, Opcode& out) const;
    void statement(const StmtNode& s);
    void statements(const StmtList& list);
    void for_loop(const StmtNode& s);
    void function_literal(const ExprNode& fn);
    void entity_handler(const EntityDef& def, const EntityHandler& h);
    void finish_closure(std::shared_ptr<FnObj> fn, const std::vector<std::pair<uint8_t, uint8_t>>& upvalues, Pos p);
    void match(const ExprNode& m, bool value_mode);
    void spread_list(const ExprNode& e);

    std::vector<CompileError>* errors_;
    FnState* current_ = nullptr;
    std::unique_ptr<FnState> top_;
    std::vector<std::unique_ptr<EmitBuffer>> buffers_;  // by nesting level
    size_t open_buffers_ = 0;
    std::unique_ptr<NativeModule> native_module_;
};

}  // namespace ovex::userland::velth
