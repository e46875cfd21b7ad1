// Recursive-descent parser from tokens to the syntax tree.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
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
    // Reads the tokens of `source` as the parse needs them, so the whole
    // token list never exists at once; the source must outlive the parser.
    Parser(std::string_view source, std::vector<CompileError>* errors);

    StmtList parse_program();
    // The program's statements one at a time, as parse_program would list
    // them; null once there are no more.
    StmtPtr next_program_statement();
    StmtList parse_block();
    StmtPtr parse_statement();
    ExprPtr parse_expression();

    // Nesting already in force where this parser's text stands (the braces
    // of a formatted string inside deeper code count from there).
    void set_base_depth(int d) { depth = d < 0 ? 0 : d; }

    bool at_end();
    void skip_newlines();

    // Reads the remaining tokens (discarding them) and reports the lexer's
    // error token, or null when the source lexes cleanly.
    const Token* lexer_error();

    uint8_t no_brace_call = 0;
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
    // The token at `pos`, which is always read already.
    const Token& current() const { return *current_; }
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
    // The tokens read so far, in blocks; blocks wholly more than a few
    // tokens behind `pos` are dropped (nothing looks back further), so
    // memory stays flat. Blocks never move, so references to held tokens
    // stay valid while more are read.
    static constexpr unsigned kBlockBits = 8;
    static constexpr uint64_t kBlockMask = (uint64_t{1} << kBlockBits) - 1;
    mutable std::vector<std::unique_ptr<Token[]>> blocks_;
    mutable std::unique_ptr<Token[]> spare_block_;
    mutable uint64_t first_block_ = 0;  // block number of blocks_[0]
    mutable uint64_t count_ = 0;        // tokens read so far
    const Token* current_ = nullptr;    // slot(pos)
    mutable LexState lex_;
    mutable bool lex_done_ = true;
    mutable Token lex_error_;
    mutable bool has_lex_error_ = false;
    bool program_started_ = false;
    bool program_stopped_ = false;

    Token& slot(uint64_t index) const { return blocks_[(index >> kBlockBits) - first_block_][index & kBlockMask]; }
    Token& new_slot() const;
    void push(Token&& t) const { new_slot() = std::move(t); }
    const Token& token_at(uint64_t index) const;
    void pull() const;
    void drop_behind();
    void skip_to_end();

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
