// Recursive-descent parser from tokens to the syntax tree.
#pragma once

#include <cstdint>
#include <vector>

#include "core/compiler/ast.h"
#include "core/compiler/token.h"

namespace ovex::userland::velth {

constexpr int kMaxNesting = 1000;
constexpr size_t kMaxErrors = 12;
// Nesting levels charged for entering the braces of a formatted string.
constexpr int kInterpolationLevels = 8;

class Parser {
public:
    Parser(std::vector<Token>& tokens, std::vector<CompileError>* errors);

    StmtList parse_program();
    StmtList parse_block();
    StmtPtr parse_statement();
    ExprPtr parse_expression();

    // Nesting already in force where this parser's text stands (the braces
    // of a formatted string inside deeper code count from there).
    void set_base_depth(int d) { depth = d < 0 ? 0 : d; }

    bool at_end();
    void skip_newlines();

    uint8_t no_brace_call = 0;
    std::vector<Token> tokens;
    std::vector<CompileError>* errors = nullptr;
    uint64_t pos = 0;
    uint8_t in_error = 0;
    int32_t function_depth = 0;
    uint8_t body_uses_defer = 0;
    int32_t depth = 0;
    // Set once the nesting limit was hit: the parse has jumped to the end of
    // the input, and the unclosed constructs around it report nothing more.
    uint8_t gave_up = 0;

    // Token access, error recording and recovery.
    const Token& current() const;
    const Token& peek(size_t n) const;
    const Token& advance();
    bool check(uint8_t kind) const { return current().kind == kind; }
    bool accept(uint8_t kind);
    bool expect(uint8_t kind, const char* what);
    void error_at(const Token& tok, const std::string& message);
    void synchronize();
    bool too_deep(const Token& tok);

    StmtPtr parse_defer();
    StmtPtr parse_entity();
    ExprPtr parse_match(bool as_statement);
    ExprPtr parse_binary(int min_level);
    ExprPtr parse_unary();
    ExprPtr parse_postfix(ExprPtr left);
    ExprPtr parse_primary();
    ExprPtr parse_list();
    ExprPtr parse_map();
    ExprPtr parse_function();
    bool match_spread();

private:
    StmtPtr parse_if();
    StmtPtr parse_while();
    StmtPtr parse_for();
    StmtPtr parse_return();
    StmtPtr parse_let();
    StmtPtr parse_native();
    ExprPtr parse_import();
    ExprPtr parse_name();
    bool brace_opens_map() const;
};

bool is_word_token(uint8_t kind);

// Turns the text of a formatted-string token into an expression tree of
// string pieces and str()/format() calls joined with "+". base_depth is the
// nesting in force where the token stands.
ExprPtr parse_formatted_string(const Token& token, std::vector<CompileError>* errors, int base_depth = 0);

}  // namespace ovex::userland::velth
