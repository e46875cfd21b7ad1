// A small, forgiving SQL tokenizer: one pass, never fails, and the token
// texts put back together give the input byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ovex::userland::velth {

// Numbered as the editor painters choose their colours.
enum class SqlTokenKind : int32_t {
    Keyword = 0,
    Function = 1,
    String = 2,
    Number = 3,
    Comment = 4,
    Operator = 5,
    Identifier = 6,
    Whitespace = 7,
};

struct SqlToken {
    SqlTokenKind kind = SqlTokenKind::Operator;
    std::string text;
};

std::vector<SqlToken> tokenize_sql(std::string_view text);

}  // namespace ovex::userland::velth
