// The syntax tree handed from the parser to the code generator. Plain data:
// every child is owned by exactly one parent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/compiler/token.h"

namespace ovex::userland::velth {

struct CompileError {
    int32_t line = 0;
    int32_t column = 0;
    std::string message;
};

enum ExprKind : uint8_t {
    EX_INT = 0,
    EX_REAL = 1,
    EX_DECIMAL = 2,
    EX_STRING = 3,
    EX_BOOL = 4,
    EX_NIL = 5,
    EX_NAME = 6,
    EX_UNARY = 7,
    EX_BINARY = 8,
    EX_LOGICAL = 9,
    EX_CONDITIONAL = 10,
    EX_ASSIGN_NAME = 11,
    EX_CALL = 12,
    EX_INDEX = 13,
    EX_ASSIGN_INDEX = 14,
    EX_FIELD = 15,
    EX_OPT_FIELD = 16,
    EX_ASSIGN_FIELD = 17,
    EX_LIST = 18,
    EX_MAP = 19,
    EX_FN = 20,
    EX_MATCH = 21,
};

enum StmtKind : uint8_t {
    ST_EXPR = 0,
    ST_LET = 1,
    ST_LET_DESTRUCTURE = 2,
    ST_BLOCK = 3,
    ST_IF = 4,
    ST_WHILE = 5,
    ST_FOR = 6,
    ST_RETURN = 7,
    ST_BREAK = 8,
    ST_CONTINUE = 9,
    ST_ENTITY = 10,
    ST_NATIVE = 11,
};

struct ExprNode;
struct StmtNode;
struct EntityHandler;
using ExprPtr = std::unique_ptr<ExprNode>;
using StmtPtr = std::unique_ptr<StmtNode>;
using StmtList = std::vector<StmtPtr>;

struct MatchArm {
    std::vector<ExprPtr> patterns;
    ExprPtr value;
    StmtList body;
    uint8_t is_block = 0;
    uint32_t line = 0;
    uint32_t column = 0;
};

struct Param {
    std::string name;
    uint32_t line = 0;
    uint32_t column = 0;
};

struct ExprNode {
    uint8_t kind = EX_INT;
    uint32_t line = 0;
    uint32_t column = 0;
    int64_t int_value = 0;
    double real_value = 0.0;
    std::string text;
    uint8_t op = 0;
    ExprPtr a;
    ExprPtr b;
    ExprPtr c;
    std::vector<ExprPtr> items;
    std::vector<std::string> keys;
    std::vector<uint8_t> spread;
    std::vector<MatchArm> arms;
    uint8_t as_statement = 0;
    std::vector<Param> params;
    StmtList body;
    std::string fn_name = "<fn>";

    ExprNode() = default;
    ExprNode(const ExprNode&) = delete;
    // Nodes come and go by the thousand in every compile; a small cache of
    // freed nodes per thread spares most of the allocator's work.
    static void* operator new(std::size_t size);
    static void operator delete(void* p, std::size_t size) noexcept;
    ExprNode& operator=(const ExprNode&) = delete;
    // Long chains hang off `a` (joined formatted-string pieces, call and field
    // chains); they are unlinked one node at a time so that freeing them
    // never recurses as deep as the chain is long.
    ~ExprNode() {
        while (a) {
            ExprPtr next = std::move(a->a);
            a = std::move(next);
        }
    }
};

struct EntityField {
    std::string name;
    ExprPtr default_value;
};

struct EntityHandler {
    std::string event;
    std::string param_hint;
    std::string param;
    StmtList body;
    uint32_t line = 0;
    uint32_t column = 0;
};

struct EntityDef {
    std::string name;
    std::vector<EntityField> fields;
    std::vector<std::unique_ptr<EntityHandler>> handlers;
    uint32_t line = 0;
    uint32_t column = 0;
};

struct StmtNode {
    uint8_t kind = ST_EXPR;
    uint32_t line = 0;
    uint32_t column = 0;
    ExprPtr expr;
    std::string name;
    std::vector<std::string> names;
    std::vector<std::string> keys;
    uint8_t is_map = 0;
    StmtList body;
    StmtList else_body;
    ExprPtr sequence;
    std::unique_ptr<EntityDef> entity;
    std::vector<Token> tokens;

    static void* operator new(std::size_t size);
    static void operator delete(void* p, std::size_t size) noexcept;
};

inline ExprPtr new_expr() { return std::make_unique<ExprNode>(); }
inline StmtPtr new_stmt() { return std::make_unique<StmtNode>(); }

}  // namespace ovex::userland::velth

namespace ovex::userland::velth {

// Deep copies (the formatted-string splitter reuses trees it has built).
ExprPtr clone_expr(const ExprNode* e);
StmtPtr clone_stmt(const StmtNode* s);

}  // namespace ovex::userland::velth
