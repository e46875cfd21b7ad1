// Tokens of velth source text, shared by the lexer and the parser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ovex::userland::velth {

enum TokenKind : uint8_t {
    TK_EOF = 0,
    TK_NEWLINE = 1,
    TK_ERROR = 2,
    TK_INTEGER = 3,
    TK_NUMBER = 4,
    TK_STRING = 5,
    TK_FSTRING = 6,
    TK_NAME = 7,
    TK_AND = 8,
    TK_OR = 9,
    TK_NOT = 10,
    TK_IF = 11,
    TK_ELSE = 12,
    TK_WHILE = 13,
    TK_FOR = 14,
    TK_IN = 15,
    TK_FN = 16,
    TK_RETURN = 17,
    TK_BREAK = 18,
    TK_CONTINUE = 19,
    TK_LET = 20,
    TK_TRUE = 21,
    TK_FALSE = 22,
    TK_NIL = 23,
    TK_PLUS = 24,
    TK_MINUS = 25,
    TK_STAR = 26,
    TK_SLASH = 27,
    TK_PERCENT = 28,
    TK_AMP = 29,
    TK_PIPE = 30,
    TK_CARET = 31,
    TK_TILDE = 32,
    TK_SHL = 33,
    TK_SHR = 34,
    TK_ASSIGN = 35,
    TK_PLUS_ASSIGN = 36,
    TK_MINUS_ASSIGN = 37,
    TK_STAR_ASSIGN = 38,
    TK_SLASH_ASSIGN = 39,
    TK_PERCENT_ASSIGN = 40,
    TK_AMP_ASSIGN = 41,
    TK_PIPE_ASSIGN = 42,
    TK_CARET_ASSIGN = 43,
    TK_SHL_ASSIGN = 44,
    TK_SHR_ASSIGN = 45,
    TK_EQ = 46,
    TK_NE = 47,
    TK_LT = 48,
    TK_LE = 49,
    TK_GT = 50,
    TK_GE = 51,
    TK_LPAREN = 52,
    TK_RPAREN = 53,
    TK_LBRACE = 54,
    TK_RBRACE = 55,
    TK_LBRACKET = 56,
    TK_RBRACKET = 57,
    TK_COMMA = 58,
    TK_DOT = 59,
    TK_COLON = 60,
    TK_COLONCOLON = 61,
    TK_QUESTION = 62,
    TK_QDOT = 63,
    TK_ENTITY = 64,
    TK_ON = 65,
    TK_MATCH = 66,
    TK_QQ = 67,
    TK_ARROW = 68,
};

struct Token {
    uint8_t kind = TK_EOF;
    std::string text;
    int64_t int_value = 0;
    double real_value = 0.0;
    int32_t line = 1;
    int32_t column = 1;
    bool exact = false;
    uint64_t end = 0;
};

// Name of a token kind as it appears in parser messages ("?" for kind 62
// and for unknown kinds).
const char* token_kind_name(uint8_t kind);

// Splits source text into tokens. The list always ends with exactly one
// end-of-input token or one error token.
std::vector<Token> lex(std::string_view source);

// Where lexing stands in a source text, for reading one token at a time.
struct LexState {
    std::string_view source;
    size_t pos = 0;
    int32_t line = 1;
    size_t line_start = 0;
};

// The next token after `state`, which moves past it; the same tokens as
// lex() gives, one per call (call no further after end of input or an error).
Token lex_next(LexState& state);
// The same, written over `out`.
void lex_next(LexState& state, Token& out);

}  // namespace ovex::userland::velth
