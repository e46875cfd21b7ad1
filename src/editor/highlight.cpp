/*
 * Turns one line of text at a time into coloured tokens, and picks the language from a file path.
 * highlight_line clears the token list and hands the line to a lexer: markdown, diff, markup, CSS,
 * key/value config, PHP, or the general lex_code, which is steered by the flags and keyword table
 * that language_spec fills in. Each lexer walks the line left to right and adds byte ranges
 * through push_token; text that gets no token is left for the caller to treat as plain. What must
 * outlive a line, such as an open comment, a markdown fence or PHP mode, is kept in the caller's
 * LineState, so lines have to be passed in document order with the same state object.
 */
#include "editor/highlight.h"

#include <array>

namespace ovex::userland {

namespace {

// Keyword tables: searched linearly, so order is only for the reader.
constexpr const char* kC[] = {
    "auto", "break", "case", "char", "const", "continue", "default", "do", "double", "else",
    "enum", "extern", "float", "for", "goto", "if", "inline", "int", "long", "register",
    "restrict", "return", "short", "signed", "sizeof", "static", "struct", "switch", "typedef",
    "union", "unsigned", "void", "volatile", "while", "NULL", "true", "false"};
constexpr const char* kCpp[] = {
    "alignas", "alignof", "asm", "auto", "bool", "break", "case", "catch", "char", "char8_t",
    "char16_t", "char32_t", "class", "co_await", "co_return", "co_yield", "concept", "const",
    "consteval", "constexpr", "constinit", "const_cast", "continue", "decltype", "default",
    "delete", "do", "double", "dynamic_cast", "else", "enum", "explicit", "export", "extern",
    "false", "float", "for", "friend", "goto", "if", "inline", "int", "long", "mutable",
    "namespace", "new", "noexcept", "nullptr", "operator", "private", "protected", "public",
    "register", "reinterpret_cast", "requires", "return", "short", "signed", "sizeof", "static",
    "static_assert", "static_cast", "struct", "switch", "template", "this", "thread_local",
    "throw", "true", "try", "typedef", "typeid", "typename", "union", "unsigned", "using",
    "virtual", "void", "volatile", "while"};
constexpr const char* kCSharp[] = {
    "abstract", "as", "async", "await", "base", "bool", "break", "byte", "case", "catch", "char",
    "checked", "class", "const", "continue", "decimal", "default", "delegate", "do", "double",
    "else", "enum", "event", "explicit", "extern", "false", "finally", "fixed", "float", "for",
    "foreach", "get", "goto", "if", "implicit", "in", "int", "interface", "internal", "is",
    "lock", "long", "namespace", "new", "null", "object", "operator", "out", "override",
    "params", "private", "protected", "public", "readonly", "record", "ref", "return", "sbyte",
    "sealed", "set", "short", "sizeof", "stackalloc", "static", "string", "struct", "switch",
    "this", "throw", "true", "try", "typeof", "uint", "ulong", "unchecked", "unsafe", "ushort",
    "using", "var", "virtual", "void", "volatile", "while", "yield"};
constexpr const char* kJava[] = {
    "abstract", "assert", "boolean", "break", "byte", "case", "catch", "char", "class", "const",
    "continue", "default", "do", "double", "else", "enum", "extends", "final", "finally",
    "float", "for", "goto", "if", "implements", "import", "instanceof", "int", "interface",
    "long", "native", "new", "null", "package", "private", "protected", "public", "record",
    "return", "short", "static", "strictfp", "super", "switch", "synchronized", "this", "throw",
    "throws", "transient", "true", "false", "try", "var", "void", "volatile", "while"};
constexpr const char* kKotlin[] = {
    "as", "break", "class", "continue", "do", "else", "false", "for", "fun", "if", "in",
    "interface", "is", "null", "object", "package", "return", "super", "this", "throw", "true",
    "try", "typealias", "typeof", "val", "var", "when", "while", "by", "catch", "constructor",
    "delegate", "dynamic", "field", "finally", "get", "import", "init", "param", "property",
    "receiver", "set", "setparam", "where", "data", "sealed", "suspend", "override", "private",
    "protected", "public", "internal", "abstract", "open", "lateinit", "companion"};
constexpr const char* kSwift[] = {
    "associatedtype", "class", "deinit", "enum", "extension", "fileprivate", "func", "import",
    "init", "inout", "internal", "let", "open", "operator", "private", "protocol", "public",
    "rethrows", "static", "struct", "subscript", "typealias", "var", "break", "case",
    "continue", "default", "defer", "do", "else", "fallthrough", "for", "guard", "if", "in",
    "repeat", "return", "switch", "where", "while", "as", "Any", "catch", "false", "is", "nil",
    "super", "self", "Self", "throw", "throws", "true", "try", "async", "await", "some"};
constexpr const char* kGo[] = {
    "break", "case", "chan", "const", "continue", "default", "defer", "else", "fallthrough",
    "for", "func", "go", "goto", "if", "import", "interface", "map", "package", "range",
    "return", "select", "struct", "switch", "type", "var", "nil", "true", "false", "iota",
    "make", "new", "len", "cap", "append", "copy", "delete", "panic", "recover"};
constexpr const char* kRust[] = {
    "as", "async", "await", "break", "const", "continue", "crate", "dyn", "else", "enum",
    "extern", "false", "fn", "for", "if", "impl", "in", "let", "loop", "match", "mod", "move",
    "mut", "pub", "ref", "return", "self", "Self", "static", "struct", "super", "trait", "true",
    "type", "unsafe", "use", "where", "while", "union"};
constexpr const char* kPython[] = {
    "and", "as", "assert", "async", "await", "break", "class", "continue", "def", "del", "elif",
    "else", "except", "False", "finally", "for", "from", "global", "if", "import", "in", "is",
    "lambda", "None", "nonlocal", "not", "or", "pass", "raise", "return", "True", "try",
    "while", "with", "yield", "self", "match", "case"};
constexpr const char* kRuby[] = {
    "alias", "and", "begin", "break", "case", "class", "def", "defined?", "do", "else", "elsif",
    "end", "ensure", "false", "for", "if", "in", "module", "next", "nil", "not", "or", "redo",
    "rescue", "retry", "return", "self", "super", "then", "true", "undef", "unless", "until",
    "when", "while", "yield", "require", "attr_accessor"};
constexpr const char* kLua[] = {"and",   "break", "do",   "else", "elseif", "end",
                                "false", "for",   "function", "goto", "if", "in",
                                "local", "nil",   "not",  "or",   "repeat", "return",
                                "then",  "true",  "until", "while"};
constexpr const char* kPhp[] = {
    "abstract", "and", "array", "as", "break", "callable", "case", "catch", "class", "clone",
    "const", "continue", "declare", "default", "do", "echo", "else", "elseif", "empty",
    "enddeclare", "endfor", "endforeach", "endif", "endswitch", "endwhile", "enum", "extends",
    "final", "finally", "fn", "for", "foreach", "function", "global", "goto", "if",
    "implements", "include", "include_once", "instanceof", "insteadof", "interface", "isset",
    "list", "match", "namespace", "new", "or", "print", "private", "protected", "public",
    "readonly", "require", "require_once", "return", "static", "switch", "throw", "trait",
    "try", "unset", "use", "var", "while", "xor", "yield", "true", "false", "null", "int",
    "float", "string", "bool", "void", "iterable", "object", "self", "parent", "mixed",
    "never"};
constexpr const char* kJavaScript[] = {
    "async", "await", "break", "case", "catch", "class", "const", "continue", "debugger",
    "default", "delete", "do", "else", "export", "extends", "false", "finally", "for",
    "function", "if", "import", "in", "instanceof", "let", "new", "null", "of", "return",
    "static", "super", "switch", "this", "throw", "true", "try", "typeof", "undefined", "var",
    "void", "while", "with", "yield", "get", "set"};
constexpr const char* kTypeScript[] = {
    "abstract", "any", "as", "asserts", "async", "await", "bigint", "boolean", "break", "case",
    "catch", "class", "const", "constructor", "continue", "declare", "default", "delete", "do",
    "else", "enum", "export", "extends", "false", "finally", "for", "from", "function", "get",
    "if", "implements", "import", "in", "infer", "instanceof", "interface", "is", "keyof",
    "let", "module", "namespace", "never", "new", "null", "number", "object", "of", "out",
    "override", "private", "protected", "public", "readonly", "require", "return", "satisfies",
    "set", "static", "string", "super", "switch", "symbol", "this", "throw", "true", "try",
    "type", "typeof", "undefined", "unique", "unknown", "var", "void", "while", "yield",
    "accessor"};
// lex_config matches these with case ignored, so `Yes` and `TRUE` are found as well.
constexpr const char* kYaml[] = {"true", "false", "null", "yes", "no", "on", "off"};
constexpr const char* kShell[] = {
    "if", "then", "else", "elif", "fi", "case", "esac", "for", "while", "until", "do", "done",
    "in", "function", "select", "time", "coproc", "return", "exit", "break", "continue",
    "local", "export", "readonly", "declare", "typeset", "unset", "shift", "source", "alias",
    "echo", "cd", "set", "trap"};
// Lower case is enough here: language_spec sets keywords_ignore_case for Sql, which makes `SELECT`
// and `Select` match too.
constexpr const char* kSql[] = {
    "select", "from", "where", "insert", "into", "values", "update", "set", "delete", "create",
    "table", "drop", "alter", "add", "column", "primary", "key", "foreign", "references",
    "index", "unique", "not", "null", "default", "join", "inner", "left", "right", "outer",
    "cross", "on", "group", "by", "order", "asc", "desc", "having", "limit", "offset",
    "distinct", "union", "all", "as", "and", "or", "in", "between", "like", "is", "exists",
    "case", "when", "then", "else", "end", "count", "sum", "avg", "min", "max", "truncate",
    "begin", "commit", "rollback", "show", "describe", "int", "integer", "text", "varchar",
    "real", "float", "double", "boolean", "date", "datetime"};
constexpr const char* kCMake[] = {
    "if", "elseif", "else", "endif", "foreach", "endforeach", "while", "endwhile", "function",
    "endfunction", "macro", "endmacro", "set", "unset", "list", "string", "file",
    "find_package", "include", "add_executable", "add_library", "target_link_libraries",
    "target_include_directories", "project", "cmake_minimum_required", "option", "message",
    "install", "add_subdirectory", "target_compile_options", "target_compile_definitions"};
// Kept in upper case because keyword_match compares letter for letter unless it is asked to ignore
// case.
constexpr const char* kDockerfile[] = {
    "FROM", "RUN", "CMD", "LABEL", "MAINTAINER", "EXPOSE", "ENV", "ADD", "COPY", "ENTRYPOINT",
    "VOLUME", "USER", "WORKDIR", "ARG", "ONBUILD", "STOPSIGNAL", "HEALTHCHECK", "SHELL", "AS"};
constexpr const char* kVelth[] = {
    "and", "or", "not", "if", "else", "while", "for", "in", "fn", "return", "break", "continue",
    "let", "true", "false", "nil", "entity", "on", "match", "import", "from", "as", "extern",
    "native", "defer"};

// Indexed directly by the Language value in language_name, so the order must follow the lang
// constants exactly. Too many entries fail to compile, but too few leave null pointers at the end
// without an error.
constexpr std::array<const char*, lang::count> kNames = {
    "Text", "C", "C++", "C#", "Java", "Kotlin", "Swift", "Go", "Rust", "Python",
    "Ruby", "Lua", "PHP", "JavaScript", "TypeScript", "HTML", "XML", "CSS", "JSON", "YAML",
    "TOML", "Markdown", "Shell", "SQL", "CMake", "Makefile", "Dockerfile", "Diff", "Velth"};

// Takes the table by reference so that N is deduced and the count can't drift from the contents.
// The spec stores just a pointer, which stays valid because the tables have static storage; don't
// call this with a local array.
template <std::size_t N>
void set_words(LanguageSpec& s, const char* const (&words)[N]) {
    s.keywords = words;
    s.keyword_count = N;
}

// These tests cover ASCII and ignore the locale. Bytes of 0x80 and above belong to no class, so a
// UTF-8 letter ends a word: in `café` the word is `caf` and the bytes of the last letter are
// stepped over.
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ident(unsigned char c) { return is_letter(c) || is_digit(c) || c == '_'; }
bool is_css_name(unsigned char c) { return is_ident(c) || c == '-'; }
// What may follow the first digit of a number in lex_code. One loose class covers `0xFF`, `1_000`
// and `1.5e3` as single tokens, without checking that the number is well formed. In `10u` it stops
// before the `u`, which is then read as a word.
bool is_hexish(unsigned char c) {
    return is_digit(c) || c == '.' || c == 'x' || c == 'X' || c == '_' || (c >= 'a' && c <= 'f') ||
           (c >= 'A' && c <= 'F');
}
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

using Tokens = std::vector<Token>;
using Str = std::string_view;
// Offsets throughout are byte positions in the line, not characters or columns.
constexpr std::size_t npos = Str::npos;

// Emits [from, to) as one token.
void span(Tokens& t, std::size_t from, std::size_t to, TokenKind k) {
    // An empty range is dropped by push_token, so callers may pass from == to without testing for
    // it.
    push_token(t, static_cast<std::int32_t>(from), static_cast<std::int32_t>(to - from), k);
}

// Turns the result of a find for a closing mark into the position just past it. When the mark is
// missing the result is `end`, which is how an unclosed construct comes to colour the rest of the
// line.
std::size_t after(std::size_t found, std::size_t len, std::size_t end) {
    return found == npos ? end : found + len;
}

// Quoted text from the quote at `p`; `escapes` lets a backslash take the
// next byte. Returns the position after the string.
std::size_t quoted(Str s, std::size_t p, bool escapes) {
    char q = s[p];
    // Starts past the opening quote, which would otherwise be taken for the closing one.
    std::size_t i = p + 1;
    while (i < s.size()) {
        // In `"a\"b"` the backslash at 2 moves i to 4, so the inner quote is never compared and
        // the result is 6. A backslash as the last byte pushes i beyond the end, which the loop
        // condition and the final return absorb.
        if (escapes && s[i] == '\\') {
            i += 2;
            continue;
        }
        if (s[i] == q) return i + 1;
        ++i;
    }
    // No closing quote: the string ends with the line. No lexer records an open string in
    // LineState, so the next line doesn't start inside one.
    return s.size();
}

// General lexer driven by the flags in `spec`. The order of the tests matters: comments come
// before strings, and strings before numbers and words, and each match jumps past its whole range,
// so a `//` inside quotes is not seen as a comment. Every pass through the loop must either
// advance p or change the state, or it would never end.
void lex_code(const LanguageSpec& spec, Str s, LineState& st, Tokens& t) {
    const std::size_t n = s.size();
    // Covers script lines such as `#!/bin/sh` and also Rust's `#![...]`. It must come ahead of the
    // hash_comment test, which would claim the same line as a comment.
    if (n >= 2 && s[0] == '#' && s[1] == '!') {
        span(t, 0, n, TokenKind::Preprocessor);
        return;
    }
    // Blanks may come before the `#`, as in `  #define X 1`, where the token starts at 2. The rest
    // of the line becomes one token, so strings and numbers in a directive get none of their own.
    if (spec.hash_directives) {
        std::size_t f = s.find_first_not_of(" \t");
        if (f != npos && s[f] == '#') {
            span(t, f, n, TokenKind::Preprocessor);
            return;
        }
    }
    std::size_t p = 0;
    while (p < n) {
        if (st.in_block_comment) {
            std::size_t f = s.find("*/", p);
            std::size_t e = after(f, 2, n);
            // Cleared only if the closing mark is on this line; otherwise the flag stays set and
            // the next line begins in this branch.
            if (f != npos) st.in_block_comment = 0;
            span(t, p, e, TokenKind::Comment);
            p = e;
            continue;
        }
        unsigned char c = static_cast<unsigned char>(s[p]);
        // A zero stands in for the byte after the last one. It matches none of the two-byte tests
        // below, so lookahead never reads past the view.
        unsigned char c1 = p + 1 < n ? static_cast<unsigned char>(s[p + 1]) : 0;
        if (spec.block_comment && c == '/' && c1 == '*') {
            st.in_block_comment = 1;
            continue;
        }
        // A line comment takes everything up to the end of the text passed in. lex_php relies on
        // this by passing just the part before `?>`.
        if ((spec.slash_comment && c == '/' && c1 == '/') ||
            (spec.dash_comment && c == '-' && c1 == '-') || (spec.hash_comment && c == '#')) {
            span(t, p, n, TokenKind::Comment);
            return;
        }
        if (c == '"' || (c == '\'' && spec.single_quote_strings) ||
            (c == '`' && spec.backtick_strings)) {
            std::size_t e = quoted(s, p, true);
            span(t, p, e, TokenKind::String);
            p = e;
            continue;
        }
        // Handles `$name` and `${name}`. The braced form runs to the first `}`, or to the end of
        // the line if there is none. A `$` followed by anything else becomes a token one byte
        // long, as in `$(CC)`.
        if (spec.dollar_variables && c == '$') {
            std::size_t e = p + 1;
            if (c1 == '{') {
                e = after(s.find('}', p + 2), 1, n);
            } else {
                while (e < n && is_ident(static_cast<unsigned char>(s[e]))) ++e;
            }
            span(t, p, e, TokenKind::Variable);
            p = e;
            continue;
        }
        // Needs a letter or underscore right after the `@`. In `@"text"` the sign is therefore
        // skipped and the quote is handled as a string on the next pass.
        if (spec.at_annotations && c == '@' && (is_letter(c1) || c1 == '_')) {
            std::size_t e = p + 1;
            while (e < n && is_ident(static_cast<unsigned char>(s[e]))) ++e;
            span(t, p, e, TokenKind::Annotation);
            p = e;
            continue;
        }
        // A leading dot counts when a digit follows, so `.5` is a number while the dot in `a.b` is
        // not.
        if (is_digit(c) || (c == '.' && is_digit(c1))) {
            std::size_t e = p + 1;
            while (e < n && is_hexish(static_cast<unsigned char>(s[e]))) ++e;
            span(t, p, e, TokenKind::Number);
            p = e;
            continue;
        }
        if (is_letter(c) || c == '_') {
            std::size_t e = p + 1;
            while (e < n && is_ident(static_cast<unsigned char>(s[e]))) ++e;
            Str word = s.substr(p, e - p);
            // Looks past spaces for an opening parenthesis, so `run (x)` is marked as a function
            // just like `run(x)`. q is for looking ahead only; the token still ends at e.
            std::size_t q = e;
            while (q < n && s[q] == ' ') ++q;
            // Keywords are tried first, otherwise `if (` and `while (` would come out as
            // functions. The parenthesis test then beats the capital letter test, so `Point(1)` is
            // a function and a bare `Point` is a type.
            if (keyword_match(spec, word, spec.keywords_ignore_case))
                span(t, p, e, TokenKind::Keyword);
            else if (q < n && s[q] == '(')
                span(t, p, e, TokenKind::Function);
            else if (c >= 'A' && c <= 'Z')
                span(t, p, e, TokenKind::Type);
            // The whole word is consumed even when no token was added. Without that the scan would
            // go on inside it and mark the `86` in `x86` as a number.
            p = e;
            continue;
        }
        // Operators, brackets, blanks and non-ASCII bytes get no token.
        ++p;
    }
}

// Has its own lexer because CSS names may contain hyphens and a word is classed by the colon after
// it rather than by a keyword table. Block comments use the same flag and the same two-step
// opening as lex_code.
void lex_css(Str s, LineState& st, Tokens& t) {
    const std::size_t n = s.size();
    std::size_t p = 0;
    while (p < n) {
        if (st.in_block_comment) {
            std::size_t f = s.find("*/", p);
            std::size_t e = after(f, 2, n);
            if (f != npos) st.in_block_comment = 0;
            span(t, p, e, TokenKind::Comment);
            p = e;
            continue;
        }
        unsigned char c = static_cast<unsigned char>(s[p]);
        unsigned char c1 = p + 1 < n ? static_cast<unsigned char>(s[p + 1]) : 0;
        if (c == '/' && c1 == '*') {
            st.in_block_comment = 1;
            continue;
        }
        if (c == '"' || c == '\'') {
            // Backslashes are not treated as escapes here, so the string ends at the next matching
            // quote.
            std::size_t e = quoted(s, p, false);
            span(t, p, e, TokenKind::String);
            p = e;
        } else if ((c == '#' || c == '.' || c == '&' || c == ':') && is_css_name(c1)) {
            // Reached when one of the four lead characters is directly followed by a name
            // character, as in `.menu` or `#main-nav`. With a space after it, like the colon in
            // `color: red`, the character is skipped.
            std::size_t e = p + 1;
            while (e < n && is_css_name(static_cast<unsigned char>(s[e]))) ++e;
            span(t, p, e, TokenKind::Type);
            p = e;
        } else if (c == '@') {
            std::size_t e = p + 1;
            while (e < n && is_ident(static_cast<unsigned char>(s[e]))) ++e;
            span(t, p, e, TokenKind::Keyword);
            p = e;
        } else if (is_digit(c)) {
            std::size_t e = p + 1;
            // Keeps a unit together with its number. Digits, dots and percent signs are always
            // accepted, letters just within the first 8 bytes of the token: `12px;` stops at 4,
            // before the semicolon, while a long run of letters is cut off at 8.
            while (e < n) {
                unsigned char d = static_cast<unsigned char>(s[e]);
                if (is_digit(d) || d == '.' || d == '%' ||
                    ((is_letter(d) || d == '_') && e - p < 8))
                    ++e;
                else
                    break;
            }
            span(t, p, e, TokenKind::Number);
            p = e;
        } else if (is_letter(c) || c == '_') {
            std::size_t e = p + 1;
            while (e < n && is_css_name(static_cast<unsigned char>(s[e]))) ++e;
            // Spaces between the name and the colon are allowed, so `color : red` still gives a
            // Property. A word with no colon after it is sent as an explicit Plain token.
            std::size_t q = e;
            while (q < n && s[q] == ' ') ++q;
            span(t, p, e, q < n && s[q] == ':' ? TokenKind::Property : TokenKind::Plain);
            p = e;
        } else {
            ++p;
        }
    }
}

// Shared by Yaml and Toml. It keeps no state between lines, so every line is judged alone: first a
// whole-line comment or section header, then an optional key, then the values.
void lex_config(const LanguageSpec& spec, Str s, Tokens& t) {
    const std::size_t n = s.size();
    // Skipping hyphens along with blanks lets a list item such as `- name: x` start at its key. A
    // line made of nothing but these, such as `---`, yields npos and no tokens.
    std::size_t p = s.find_first_not_of(" \t-");
    if (p == npos) return;
    if (s[p] == '#') {
        span(t, p, n, TokenKind::Comment);
        return;
    }
    if (s[p] == '[') {
        span(t, p, after(s.find(']', p), 1, n), TokenKind::Type);
        return;
    }
    // Whichever separator comes first splits the line. In `port = 80` it is at 5, so the key token
    // covers 0 to 5 with its trailing space, and the value scan starts at 6 and finds the number
    // at 7. Without a separator the whole line is scanned as values.
    std::size_t sep = s.find_first_of(":=", p);
    if (sep != npos) {
        span(t, p, sep, TokenKind::Property);
        p = sep + 1;
    }
    while (p < n) {
        unsigned char c = static_cast<unsigned char>(s[p]);
        if (c == '#') {
            span(t, p, n, TokenKind::Comment);
            return;
        }
        if (c == '"' || c == '\'') {
            std::size_t e = quoted(s, p, false);
            span(t, p, e, TokenKind::String);
            p = e;
        } else if (is_digit(c)) {
            std::size_t e = p + 1;
            while (e < n && (is_digit(static_cast<unsigned char>(s[e])) || s[e] == '.')) ++e;
            span(t, p, e, TokenKind::Number);
            p = e;
        } else if (is_letter(c) || c == '_') {
            std::size_t e = p + 1;
            while (e < n && is_ident(static_cast<unsigned char>(s[e]))) ++e;
            // Case is always ignored here, whatever the spec's own flag says. Words that aren't
            // keywords are still stepped over whole, so digits inside them don't become numbers.
            if (keyword_match(spec, s.substr(p, e - p), true)) span(t, p, e, TokenKind::Keyword);
            p = e;
        } else {
            ++p;
        }
    }
}

// Colours whole lines by their prefix. The longer prefixes must be tested first, since `+++` also
// begins with `+`. Reading s[0] needs a non-empty line, which highlight_line ensures by returning
// early. Context lines get no token.
void lex_diff(Str s, Tokens& t) {
    const std::size_t n = s.size();
    if (s.starts_with("+++") || s.starts_with("---") || s.starts_with("diff ") ||
        s.starts_with("index "))
        span(t, 0, n, TokenKind::Keyword);
    else if (s.starts_with("@@"))
        span(t, 0, n, TokenKind::Preprocessor);
    else if (s[0] == '+')
        span(t, 0, n, TokenKind::Emphasis);
    else if (s[0] == '-')
        span(t, 0, n, TokenKind::Comment);
}

// Scans from p so that lex_markdown can emit a list or quote marker itself and pass on the rest; p
// may equal the line length, which yields nothing. Emphasis and code spans don't carry over to the
// next line.
void lex_markdown_inline(Str s, std::size_t p, Tokens& t) {
    const std::size_t n = s.size();
    while (p < n) {
        char c = s[p];
        char c1 = p + 1 < n ? s[p + 1] : 0;
        if (c == '`') {
            std::size_t e = after(s.find('`', p + 1), 1, n);
            span(t, p, e, TokenKind::Code);
            p = e;
        } else if ((c == '*' || c == '_') && c1 == c) {
            // The array has no terminating zero, so its length has to be given to the view. For
            // `**bold**` the search starts at 2 and finds the closing pair at 6, which makes the
            // token 8 bytes long; an unclosed pair runs to the end of the line.
            char pair[2] = {c, c};
            std::size_t e = after(s.find(Str(pair, 2), p + 2), 2, n);
            span(t, p, e, TokenKind::Emphasis);
            p = e;
        } else if ((c == '*' || c == '_') && c1 != ' ') {
            // Unlike the double marker, a single one with no partner is left plain, since a lone
            // `*` or `_` is common in ordinary text. In `*a*` the partner is at 2 and the token
            // covers 0 to 3.
            std::size_t f = s.find(c, p + 1);
            if (f == npos) {
                ++p;
            } else {
                span(t, p, f + 1, TokenKind::Emphasis);
                p = f + 1;
            }
        } else if (c == '[') {
            std::size_t close = s.find(']', p + 1);
            // Counts as a link only if `(` comes right after `]`, so `[note] (x)` stays plain.
            // Text and target share one token: `[a](b)` covers 0 to 6.
            if (close != npos && close + 1 < n && s[close + 1] == '(') {
                std::size_t e = after(s.find(')', close), 1, n);
                span(t, p, e, TokenKind::LinkText);
                p = e;
            } else {
                ++p;
            }
        } else {
            ++p;
        }
    }
}

// Decides what kind of line this is from its first non-blank bytes, then leaves the remaining text
// to lex_markdown_inline. Blank lines return before the fence flag is touched, so an open code
// block continues across them.
void lex_markdown(Str s, LineState& st, Tokens& t) {
    const std::size_t n = s.size();
    std::size_t f = s.find_first_not_of(" \t");
    if (f == npos) return;
    Str rest = s.substr(f);
    // Has to come before the in_code_fence test. If it came after, the closing fence would be
    // coloured as code and the block would never end.
    if (rest.starts_with("```") || rest.starts_with("~~~")) {
        st.in_code_fence = st.in_code_fence ? 0 : 1;
        span(t, f, n, TokenKind::Markup);
        return;
    }
    if (st.in_code_fence) {
        // Starts at 0 rather than f so that the indentation belongs to the code as well.
        span(t, 0, n, TokenKind::Code);
        return;
    }
    char c = s[f];
    char c1 = f + 1 < n ? s[f + 1] : 0;
    if (c == '#') {
        span(t, f, n, TokenKind::Heading);
    } else if (c == '>') {
        span(t, f, f + 1, TokenKind::Markup);
        lex_markdown_inline(s, f + 1, t);
    } else if (rest.starts_with("---") || rest.starts_with("***") || rest.starts_with("___")) {
        // Needs three marks in a row, so `---` arrives here, while `- - -` goes on to the bullet
        // test below.
        span(t, f, n, TokenKind::Markup);
    } else if ((c == '-' || c == '*' || c == '+') && c1 == ' ') {
        span(t, f, f + 1, TokenKind::Markup);
        lex_markdown_inline(s, f + 2, t);
    } else {
        // Numbered items: in `12. item` d stops at 2, the marker covers 0 to 3 and the text is
        // scanned from 3. The d > f test keeps a line that merely starts with `.` or `)` from
        // counting as one.
        std::size_t d = f;
        while (d < n && is_digit(static_cast<unsigned char>(s[d]))) ++d;
        if (d > f && d < n && (s[d] == '.' || s[d] == ')')) {
            span(t, f, d + 1, TokenKind::Markup);
            lex_markdown_inline(s, d + 1, t);
        } else {
            lex_markdown_inline(s, 0, t);
        }
    }
}

// Lexer for Html and Xml, also used by lex_php for the text around its code. in_block_comment
// stands for an open `<!--` here.
void lex_markup(Str s, LineState& st, Tokens& t) {
    const std::size_t n = s.size();
    std::size_t p = 0;
    while (p < n) {
        if (st.in_block_comment) {
            std::size_t f = s.find("-->", p);
            std::size_t e = after(f, 3, n);
            if (f != npos) st.in_block_comment = 0;
            span(t, p, e, TokenKind::Comment);
            p = e;
            continue;
        }
        Str rest = s.substr(p);
        if (rest.starts_with("<!--")) {
            // As in lex_code, p stays put so that the comment token, built on the next pass,
            // includes the opening mark.
            st.in_block_comment = 1;
            continue;
        }
        if (rest.starts_with("{{")) {
            std::size_t e = after(s.find("}}", p + 2), 2, n);
            span(t, p, e, TokenKind::Variable);
            p = e;
            continue;
        }
        if (s[p] != '<') {
            ++p;
            continue;
        }
        std::size_t e = p + 1;
        // Takes at most one of these signs, then the name with hyphens and colons, which covers
        // `</div`, `<!DOCTYPE`, `<?xml` and `<svg:rect`.
        if (e < n && (s[e] == '/' || s[e] == '!' || s[e] == '?')) ++e;
        while (e < n && (is_css_name(static_cast<unsigned char>(s[e])) || s[e] == ':')) ++e;
        span(t, p, e, TokenKind::Tag);
        p = e;
        // Attributes, up to the closing `>`. For `<a href="x">` the tokens are 0 to 2 for the tag,
        // 3 to 7 for the name, 8 to 11 for the value and 11 to 12 for the bracket. Quoted values
        // are jumped over in one step, so a `>` inside them doesn't end the tag.
        while (p < n && s[p] != '>') {
            char c = s[p];
            if (c == ' ' || c == '\t') {
                ++p;
            } else if (c == '"' || c == '\'') {
                std::size_t q = quoted(s, p, false);
                span(t, p, q, TokenKind::String);
                p = q;
            } else {
                std::size_t q = s.find_first_of("=> ", p);
                if (q == npos) q = n;
                // Marks template syntax such as `*ngIf`, `[value]`, `(click)` and `#ref` apart
                // from ordinary attributes.
                bool special = c == '*' || c == '[' || c == '(' || c == '#';
                span(t, p, q, special ? TokenKind::Annotation : TokenKind::Property);
                p = q;
                // Stepping over `=` is also what guarantees progress: when s[p] is itself `=`, q
                // equals p, the empty token is dropped, and this is the one thing that moves the
                // loop on.
                if (p < n && s[p] == '=') ++p;
            }
        }
        // False when the line ended inside the tag, in which case there is no bracket to mark.
        if (p < n) {
            span(t, p, p + 1, TokenKind::Tag);
            ++p;
        }
    }
}

// Lexes `piece` (starting at `offset` in the line) and shifts its tokens.
template <typename Lex>
void lex_piece(Str line, std::size_t from, std::size_t to, Tokens& t, Lex&& lex) {
    // The lexer sees the piece as if it were a whole line and counts from 0, so it needs a list of
    // its own; writing straight to `t` would mix the two kinds of offset. With `<?php echo 1; ?>`
    // the code starts at 5, `echo` is found at 1 in the piece, and ends up at 6.
    Tokens part;
    lex(line.substr(from, to - from), part);
    for (Token tok : part) {
        tok.start += static_cast<std::int32_t>(from);
        t.push_back(tok);
    }
}

// Cuts the line at `<?` and `?>` and gives each piece to lex_markup or lex_code. in_php remembers
// across lines which side the text is on, and one line may switch several times.
void lex_php(Str s, LineState& st, Tokens& t) {
    const std::size_t n = s.size();
    const LanguageSpec php = language_spec(lang::Php);
    std::size_t p = 0;
    while (p < n) {
        if (!st.in_php) {
            std::size_t c = s.find("<?", p);
            if (c == npos) {
                LineState ms;
                // With no further PHP on the line, the comment flag is copied in and back out, so
                // a `<!--` comment can go on over several lines of markup.
                ms.in_block_comment = st.in_block_comment;
                lex_piece(s, p, n, t, [&](Str piece, Tokens& out) { lex_markup(piece, ms, out); });
                st.in_block_comment = ms.in_block_comment;
                return;
            }
            if (c > p) {
                LineState fresh;
                lex_piece(s, p, c, t,
                          [&](Str piece, Tokens& out) { lex_markup(piece, fresh, out); });
            }
            // `<?php` is 5 bytes and any other opening counts as 2. In `<?=` the equals sign is
            // thus left to lex_code, which gives it no token.
            std::size_t mark = s.substr(c).starts_with("<?php") ? 5 : 2;
            span(t, c, c + mark, TokenKind::Preprocessor);
            st.in_php = 1;
            p = c + mark;
        } else {
            std::size_t c = s.find("?>", p);
            std::size_t end = c == npos ? n : c;
            if (end > p)
                lex_piece(s, p, end, t,
                          [&](Str piece, Tokens& out) { lex_code(php, piece, st, out); });
            if (c == npos) return;
            span(t, c, c + 2, TokenKind::Preprocessor);
            st.in_php = 0;
            p = c + 2;
        }
    }
}

struct ExtRow {
    const char* ext;
    Language language;
};

// Extensions are written in lower case without the dot, because language_for_path compares them
// with a lowered name. The first match wins, so a second row with the same extension would never
// be reached.
constexpr ExtRow kExtensions[] = {
    {"c", lang::C},          {"h", lang::C},          {"cpp", lang::Cpp},
    {"cc", lang::Cpp},       {"cxx", lang::Cpp},      {"hpp", lang::Cpp},
    {"hh", lang::Cpp},       {"hxx", lang::Cpp},      {"ino", lang::Cpp},
    {"m", lang::Cpp},        {"mm", lang::Cpp},       {"cs", lang::CSharp},
    {"java", lang::Java},    {"kt", lang::Kotlin},    {"kts", lang::Kotlin},
    {"swift", lang::Swift},  {"go", lang::Go},        {"rs", lang::Rust},
    {"py", lang::Python},    {"pyw", lang::Python},   {"rb", lang::Ruby},
    {"lua", lang::Lua},      {"php", lang::Php},      {"php7", lang::Php},
    {"php8", lang::Php},     {"phtml", lang::Php},    {"inc", lang::Php},
    {"js", lang::JavaScript}, {"mjs", lang::JavaScript}, {"cjs", lang::JavaScript},
    {"jsx", lang::JavaScript}, {"ts", lang::TypeScript}, {"tsx", lang::TypeScript},
    {"mts", lang::TypeScript}, {"cts", lang::TypeScript}, {"html", lang::Html},
    {"htm", lang::Html},     {"vue", lang::Html},     {"svelte", lang::Html},
    {"xml", lang::Xml},      {"svg", lang::Xml},      {"xsd", lang::Xml},
    {"plist", lang::Xml},    {"css", lang::Css},      {"scss", lang::Css},
    {"sass", lang::Css},     {"less", lang::Css},     {"json", lang::Json},
    {"jsonc", lang::Json},   {"yaml", lang::Yaml},    {"yml", lang::Yaml},
    {"toml", lang::Toml},    {"ini", lang::Toml},     {"cfg", lang::Toml},
    {"conf", lang::Toml},    {"md", lang::Markdown},  {"markdown", lang::Markdown},
    {"mdx", lang::Markdown}, {"sh", lang::Shell},     {"bash", lang::Shell},
    {"zsh", lang::Shell},    {"fish", lang::Shell},   {"sql", lang::Sql},
    {"cmake", lang::CMake},  {"mk", lang::Makefile},  {"diff", lang::Diff},
    {"patch", lang::Diff},   {"vl", lang::Velth},
};

}  // namespace

// Looks at the name alone and never opens the file. `src/Foo.CPP` becomes `foo.cpp`, then `cpp`,
// and gives Cpp. An empty name, a name without a dot and an unknown extension all give Text.
Language language_for_path(std::string_view path) {
    std::size_t slash = path.rfind('/');
    std::string name(slash == npos ? path : path.substr(slash + 1));
    for (char& c : name) c = lower(c);
    // Full names go before the extension lookup, which would miss them: `cmakelists.txt` has the
    // extension `txt` and `dockerfile.dev` has `dev`, and neither is in the table.
    if (name == "makefile" || name == "gnumakefile") return lang::Makefile;
    if (name == "dockerfile" || name.starts_with("dockerfile.")) return lang::Dockerfile;
    if (name == "cmakelists.txt") return lang::CMake;
    if (name == ".gitignore" || name == ".dockerignore" || name == ".env") return lang::Shell;
    std::size_t dot = name.rfind('.');
    if (dot == npos) return lang::Text;
    Str ext = Str(name).substr(dot + 1);
    for (const ExtRow& row : kExtensions)
        if (ext == row.ext) return row.language;
    return lang::Text;
}

// Builds a new spec on each call. The cases set just what differs, and everything else keeps the
// defaults of LanguageSpec, so a change to those defaults reaches every language here.
LanguageSpec language_spec(Language language) {
    LanguageSpec s;
    s.name = language_name(language);
    switch (language) {
    case lang::C:
        set_words(s, kC);
        s.slash_comment = s.block_comment = s.hash_directives = 1;
        break;
    case lang::Cpp:
        set_words(s, kCpp);
        s.slash_comment = s.block_comment = s.hash_directives = 1;
        break;
    case lang::CSharp:
        set_words(s, kCSharp);
        s.slash_comment = s.block_comment = s.at_annotations = 1;
        break;
    case lang::Java:
        set_words(s, kJava);
        s.slash_comment = s.block_comment = s.at_annotations = 1;
        break;
    case lang::Kotlin:
        set_words(s, kKotlin);
        s.slash_comment = s.block_comment = s.at_annotations = 1;
        break;
    case lang::Swift:
        set_words(s, kSwift);
        s.slash_comment = s.block_comment = s.at_annotations = 1;
        break;
    case lang::Go:
        set_words(s, kGo);
        s.slash_comment = s.block_comment = s.backtick_strings = 1;
        break;
    case lang::Rust:
        set_words(s, kRust);
        s.slash_comment = s.block_comment = s.at_annotations = 1;
        break;
    case lang::Python:
        set_words(s, kPython);
        s.hash_comment = s.at_annotations = 1;
        break;
    case lang::Ruby:
        set_words(s, kRuby);
        s.hash_comment = 1;
        break;
    case lang::Lua:
        set_words(s, kLua);
        s.dash_comment = 1;
        break;
    case lang::Php:
        set_words(s, kPhp);
        s.slash_comment = s.hash_comment = s.block_comment = s.dollar_variables = 1;
        break;
    case lang::JavaScript:
        set_words(s, kJavaScript);
        s.slash_comment = s.block_comment = s.backtick_strings = s.at_annotations = 1;
        break;
    case lang::TypeScript:
        set_words(s, kTypeScript);
        s.slash_comment = s.block_comment = s.backtick_strings = s.at_annotations = 1;
        break;
    case lang::Html:
    case lang::Xml:
        // This flag alone makes highlight_line choose lex_markup.
        s.markup = 1;
        break;
    case lang::Json:
        s.single_quote_strings = 0;
        break;
    case lang::Yaml:
        set_words(s, kYaml);
        break;
    case lang::Shell:
        set_words(s, kShell);
        s.hash_comment = s.backtick_strings = s.dollar_variables = 1;
        break;
    case lang::Sql:
        set_words(s, kSql);
        s.dash_comment = s.block_comment = s.keywords_ignore_case = 1;
        break;
    case lang::CMake:
        set_words(s, kCMake);
        s.hash_comment = s.dollar_variables = 1;
        break;
    case lang::Makefile:
        s.hash_comment = s.dollar_variables = 1;
        break;
    case lang::Dockerfile:
        set_words(s, kDockerfile);
        s.hash_comment = s.dollar_variables = 1;
        break;
    case lang::Velth:
        set_words(s, kVelth);
        s.slash_comment = s.hash_comment = 1;
        break;
    // Languages without a case get nothing but a name. Css, Markdown, Diff and Toml have lexers
    // that work without a keyword table; Text goes to lex_code with the default flags.
    default:
        break;
    }
    return s;
}

const char* language_name(Language language) {
    // A value at or above lang::count gets the first name, `Text`, instead of reading past the
    // array.
    return language < lang::count ? kNames[language] : kNames[0];
}

bool is_markdown(Language language) { return language == lang::Markdown; }

// Linear search for a whole word. Case handling is a parameter of its own because lex_config
// ignores case regardless of the spec. A spec without a table matches nothing.
bool keyword_match(const LanguageSpec& spec, std::string_view word, bool ignore_case) {
    if (!spec.keywords) return false;
    for (std::uint64_t i = 0; i < spec.keyword_count; ++i) {
        Str k = spec.keywords[i];
        // Besides being quick, this makes the lengths equal, which the loop below needs in order
        // to index `word` by positions in `k`.
        if (k.size() != word.size()) continue;
        if (!ignore_case) {
            if (k == word) return true;
            continue;
        }
        bool same = true;
        for (std::size_t j = 0; j < k.size() && same; ++j) same = lower(k[j]) == lower(word[j]);
        if (same) return true;
    }
    return false;
}

void push_token(std::vector<Token>& tokens, std::int32_t start, std::int32_t length,
                TokenKind kind) {
    // Dropping empty tokens here spares the lexers a test at each call; lex_markup and lex_config
    // both produce empty ranges in normal use.
    if (length > 0) tokens.push_back(Token{start, length, kind});
}

void highlight_line(Language language, std::string_view line, LineState* state,
                    std::vector<Token>& tokens) {
    // Done before any return, so an empty line doesn't keep the tokens of the previous one when
    // the caller reuses the vector.
    tokens.clear();
    LineState local;
    // With a null state each line is lexed alone, and comments, fences and PHP mode do not carry
    // over.
    LineState& st = state ? *state : local;
    if (line.empty()) return;
    // Markdown and Diff take no spec, so they are handled before one is built. An empty line has
    // already returned by now, with the state unchanged.
    if (language == lang::Markdown) return lex_markdown(line, st, tokens);
    if (language == lang::Diff) return lex_diff(line, tokens);
    const LanguageSpec spec = language_spec(language);
    if (spec.markup) return lex_markup(line, st, tokens);
    if (language == lang::Css) return lex_css(line, st, tokens);
    if (language == lang::Yaml || language == lang::Toml) return lex_config(spec, line, tokens);
    // Must precede the general call below: lex_code would treat the markup around the PHP code as
    // code.
    if (language == lang::Php) return lex_php(line, st, tokens);
    lex_code(spec, line, st, tokens);
}

}  // namespace ovex::userland
