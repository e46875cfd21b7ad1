// Line-by-line syntax highlighting for the code editor, and the choice of a
// buffer's language from its file name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ovex::userland {

using Language = std::uint8_t;

namespace lang {
inline constexpr Language Text = 0, C = 1, Cpp = 2, CSharp = 3, Java = 4, Kotlin = 5, Swift = 6,
                          Go = 7, Rust = 8, Python = 9, Ruby = 10, Lua = 11, Php = 12,
                          JavaScript = 13, TypeScript = 14, Html = 15, Xml = 16, Css = 17,
                          Json = 18, Yaml = 19, Toml = 20, Markdown = 21, Shell = 22, Sql = 23,
                          CMake = 24, Makefile = 25, Dockerfile = 26, Diff = 27, Velth = 28;
inline constexpr int count = 29;
}  // namespace lang

enum class TokenKind : std::uint8_t {
    Plain = 0,
    Keyword,
    Type,
    String,
    Comment,
    Number,
    Preprocessor,
    Variable,
    Function,
    Annotation,
    Tag,
    Property,
    Heading,
    Emphasis,
    LinkText,
    Code,
    Markup,
};

struct Token {
    std::int32_t start = 0;
    std::int32_t length = 0;
    TokenKind kind = TokenKind::Plain;
    bool operator==(const Token&) const = default;
};

// What a line leaves open for the next one.
struct LineState {
    std::uint8_t in_block_comment = 0;
    std::uint8_t in_code_fence = 0;
    std::uint8_t in_php = 0;
    bool operator==(const LineState&) const = default;
};

struct LanguageSpec {
    const char* name = "Text";
    const char* const* keywords = nullptr;
    std::uint64_t keyword_count = 0;
    std::uint8_t slash_comment = 0;
    std::uint8_t hash_comment = 0;
    std::uint8_t dash_comment = 0;
    std::uint8_t block_comment = 0;
    std::uint8_t single_quote_strings = 1;
    std::uint8_t backtick_strings = 0;
    std::uint8_t dollar_variables = 0;
    std::uint8_t at_annotations = 0;
    std::uint8_t hash_directives = 0;
    std::uint8_t markup = 0;
    std::uint8_t keywords_ignore_case = 0;
};

Language language_for_path(std::string_view path);
LanguageSpec language_spec(Language language);
const char* language_name(Language language);
bool is_markdown(Language language);

bool keyword_match(const LanguageSpec& spec, std::string_view word, bool ignore_case);
void push_token(std::vector<Token>& tokens, std::int32_t start, std::int32_t length, TokenKind kind);

// Clears `tokens`, appends the tokens of `line` and updates `state`; a null
// state lexes the line as the first of a file and keeps nothing.
void highlight_line(Language language, std::string_view line, LineState* state,
                    std::vector<Token>& tokens);

}  // namespace ovex::userland
