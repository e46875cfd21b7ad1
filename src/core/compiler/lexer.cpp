/*
 * Turns source text into tokens, either as a whole list through lex or one at a time through
 * lex_next. Both build a Lexer, which keeps a byte offset, a line number and the offset where that
 * line starts; lex_next loads these from a LexState and writes them back, so the state alone
 * carries the position between calls. For each token, next skips blanks and comments, then picks
 * the string, number, word or operator reader by the first bytes. Bad input does not throw: it
 * comes back as a TK_ERROR token whose text is the message.
 */
#include "hal/utf8.h"
#include "core/compiler/token.h"

#include <charconv>
#include <cstring>

#include "core/compiler/number_glue.h"

namespace ovex::userland::velth {

namespace {

// Indexed directly by kind in token_kind_name, so the order has to follow the numeric values of
// the token kinds. The parser also takes keyword spellings from here for field names and map keys,
// so those entries are more than text for messages.
const char* const kKindNames[69] = {
    "end of input", "end of line", "bad character", "integer", "number", "string",
    "formatted string", "name", "and", "or", "not", "if", "else", "while", "for", "in",
    "fn", "return", "break", "continue", "let", "true", "false", "nil", "+", "-", "*",
    "/", "%", "&", "|", "^", "~", "<<", ">>", "=", "+=", "-=", "*=", "/=", "%=", "&=",
    "|=", "^=", "<<=", ">>=", "==", "!=", "<", "<=", ">", ">=", "(", ")", "{", "}", "[",
    "]", ",", ".", ":", "::", "?", "?.", "entity", "on", "match", "??", "=>",
};

// Kind of a word: its keyword's kind, else a name.
uint8_t keyword_kind(std::string_view w) {
    // The shortest keywords have two letters and the longest, "continue", has eight, so other
    // lengths skip the comparisons. The check also keeps w[0] below valid when the word is empty.
    if (w.size() < 2 || w.size() > 8) return TK_NAME;
    switch (w[0]) {
        case 'a': return w == "and" ? TK_AND : TK_NAME;
        case 'b': return w == "break" ? TK_BREAK : TK_NAME;
        case 'c': return w == "continue" ? TK_CONTINUE : TK_NAME;
        case 'e': return w == "else" ? TK_ELSE : w == "entity" ? TK_ENTITY : TK_NAME;
        case 'f': return w == "fn" ? TK_FN : w == "for" ? TK_FOR : w == "false" ? TK_FALSE : TK_NAME;
        case 'i': return w == "if" ? TK_IF : w == "in" ? TK_IN : TK_NAME;
        case 'l': return w == "let" ? TK_LET : TK_NAME;
        case 'm': return w == "match" ? TK_MATCH : TK_NAME;
        case 'n': return w == "not" ? TK_NOT : w == "nil" ? TK_NIL : TK_NAME;
        case 'o': return w == "or" ? TK_OR : w == "on" ? TK_ON : TK_NAME;
        case 'r': return w == "return" ? TK_RETURN : TK_NAME;
        case 't': return w == "true" ? TK_TRUE : TK_NAME;
        case 'w': return w == "while" ? TK_WHILE : TK_NAME;
        default: return TK_NAME;
    }
}

bool is_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_hex(unsigned char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_word_char(unsigned char c) { return is_alpha(c) || is_digit(c) || c == '_'; }
// Expects a byte that is_hex has accepted; anything else reaches the last line and gives a
// meaningless number. 'b' gives 98 - 97 + 10 = 11.
int hex_value(unsigned char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

using ovex::hal::append_utf8;

// Cursor over text it does not own: src_ is a view, so the source must outlive the Lexer. Whenever
// a line end is consumed, pos_, line_ and line_start_ have to move together, or later tokens get
// wrong positions.
class Lexer {
public:
    explicit Lexer(std::string_view src) : src_(src) {}
    // Resumes where save left off. line_start_ is part of the state because columns are worked out
    // from it and are not stored.
    explicit Lexer(const LexState& st) : src_(st.source), pos_(st.pos), line_(st.line), line_start_(st.line_start) {}

    void save(LexState& st) const {
        st.pos = pos_;
        st.line = line_;
        st.line_start = line_start_;
    }

    // The end offset is set here because next returns from many places. At this point pos_ is just
    // past the token, or where reading stopped for an error.
    Token next_token() {
        Token t = next();
        t.end = pos_;
        return t;
    }

    // The list is never empty: it ends with TK_EOF or with the first TK_ERROR, after which the
    // rest of the source is not read.
    std::vector<Token> run() {
        std::vector<Token> out;
        // Typical code has a token every few bytes; reserving up front
        // saves the copies of a growing list.
        out.reserve(src_.size() / 4 + 16);
        for (;;) {
            Token t = next();
            // Copied out first, because t is moved into the list before the loop tests its kind.
            uint8_t k = t.kind;
            t.end = pos_;
            out.push_back(std::move(t));
            if (k == TK_EOF || k == TK_ERROR) break;
        }
        return out;
    }

private:
    std::string_view src_;
    size_t pos_ = 0;
    int32_t line_ = 1;
    size_t line_start_ = 0;

    bool at_end(size_t p) const { return p >= src_.size(); }
    // Gives 0 past the end, so lookahead needs no bounds check. A NUL byte in the source reads as
    // 0 too, which is why code that must tell the two apart also asks at_end.
    unsigned char at(size_t p) const { return p < src_.size() ? static_cast<unsigned char>(src_[p]) : 0; }

    void newline_consumed(size_t offset_after) {
        ++line_;
        line_start_ = offset_after;
    }

    // Columns start at 1 and count bytes, so a two-byte UTF-8 character moves them by two. With
    // line_start_ at 10, offset 14 is column 5.
    int32_t column_of(size_t p) const {
        return p >= line_start_ ? static_cast<int32_t>(p - line_start_ + 1) : 1;
    }

    Token make(uint8_t kind, int32_t line, int32_t col) {
        Token t;
        t.kind = kind;
        t.line = line;
        t.column = col;
        return t;
    }

    Token error(std::string msg, int32_t line, int32_t col) {
        Token t = make(TK_ERROR, line, col);
        t.text = std::move(msg);
        return t;
    }

    // A comment stops in front of its line end, which is left for next to return as TK_NEWLINE, so
    // a comment behind a statement does not swallow the end of that statement.
    void skip_blank() {
        for (;;) {
            unsigned char c = at(pos_);
            if (at_end(pos_)) return;
            if (c == ' ' || c == '\t' || c == '\r') {
                ++pos_;
            } else if (c == '\\' && at(pos_ + 1) == '\n' && !at_end(pos_ + 1)) {
                // A backslash right before a line end joins the two lines: no TK_NEWLINE comes
                // out, but the line is still counted so that later positions stay right.
                pos_ += 2;
                newline_consumed(pos_);
            } else if (c == '#' || (c == '/' && at(pos_ + 1) == '/' && !at_end(pos_ + 1))) {
                while (!at_end(pos_) && at(pos_) != '\n' && at(pos_) != 0) ++pos_;
                // A NUL inside a comment ends the comment; it is then read as a
                // character of its own (and refused).
                if (!at_end(pos_) && at(pos_) == 0) return;
            } else {
                return;
            }
        }
    }

    Token next() {
        skip_blank();
        // Taken after the blanks and before the token is consumed, so a TK_NEWLINE belongs to the
        // line it ends, not to the next one.
        int32_t line = line_;
        int32_t col = column_of(pos_);
        if (at_end(pos_)) return make(TK_EOF, line, col);
        unsigned char c = at(pos_);
        if (c == '\n') {
            ++pos_;
            newline_consumed(pos_);
            return make(TK_NEWLINE, line, col);
        }
        if (c == '"' || c == '\'') return string_literal(false);
        if (is_digit(c)) return number(line, col);
        // Has to come before the word test, or f"..." would be read as the name f and a plain
        // string. The prefix is skipped first, so the token's column is that of the quote.
        if ((c == 'f' || c == 'F' || c == '$') && (at(pos_ + 1) == '"' || at(pos_ + 1) == '\'') &&
            !at_end(pos_ + 1)) {
            ++pos_;
            return string_literal(true);
        }
        if (is_alpha(c) || c == '_') {
            size_t start = pos_;
            const char* p = src_.data() + pos_;
            const char* stop = src_.data() + src_.size();
            while (p < stop && is_word_char(static_cast<unsigned char>(*p))) ++p;
            pos_ = static_cast<size_t>(p - src_.data());
            std::string_view word = src_.substr(start, pos_ - start);
            Token t = make(keyword_kind(word), line, col);
            t.text.assign(word.data(), word.size());
            return t;
        }
        return punctuation(line, col);
    }

    // Takes the longest match, so "<<=" is one token and not "<<" and "=". Symbols that mean the
    // same as a word share its kind: "&&" is TK_AND, "||" is TK_OR and a lone "!" is TK_NOT, so
    // the parser handles one form.
    Token punctuation(int32_t line, int32_t col) {
        unsigned char c = at(pos_);
        unsigned char d = at_end(pos_ + 1) ? 0 : at(pos_ + 1);
        unsigned char e = at_end(pos_ + 2) ? 0 : at(pos_ + 2);
        auto tok = [&](uint8_t kind, size_t len) {
            pos_ += len;
            Token t = make(kind, line, col);
            // Only these four kinds carry their spelling. pos_ has already moved past the token,
            // so the text starts at pos_ - len.
            if (kind == TK_COLONCOLON || kind == TK_QDOT || kind == TK_QQ || kind == TK_ARROW)
                t.text = std::string(src_.substr(pos_ - len, len));
            return t;
        };
        switch (c) {
            case '!': return d == '=' ? tok(TK_NE, 2) : tok(TK_NOT, 1);
            case '&': return d == '&' ? tok(TK_AND, 2) : d == '=' ? tok(TK_AMP_ASSIGN, 2) : tok(TK_AMP, 1);
            case '|': return d == '|' ? tok(TK_OR, 2) : d == '=' ? tok(TK_PIPE_ASSIGN, 2) : tok(TK_PIPE, 1);
            case '<':
                if (d == '<') return e == '=' ? tok(TK_SHL_ASSIGN, 3) : tok(TK_SHL, 2);
                return d == '=' ? tok(TK_LE, 2) : tok(TK_LT, 1);
            case '>':
                if (d == '>') return e == '=' ? tok(TK_SHR_ASSIGN, 3) : tok(TK_SHR, 2);
                return d == '=' ? tok(TK_GE, 2) : tok(TK_GT, 1);
            case '=': return d == '>' ? tok(TK_ARROW, 2) : d == '=' ? tok(TK_EQ, 2) : tok(TK_ASSIGN, 1);
            case '?': return d == '.' ? tok(TK_QDOT, 2) : d == '?' ? tok(TK_QQ, 2) : tok(TK_QUESTION, 1);
            case ':': return d == ':' ? tok(TK_COLONCOLON, 2) : tok(TK_COLON, 1);
            case '+': return d == '=' ? tok(TK_PLUS_ASSIGN, 2) : tok(TK_PLUS, 1);
            case '-': return d == '=' ? tok(TK_MINUS_ASSIGN, 2) : tok(TK_MINUS, 1);
            case '*': return d == '=' ? tok(TK_STAR_ASSIGN, 2) : tok(TK_STAR, 1);
            case '/': return d == '=' ? tok(TK_SLASH_ASSIGN, 2) : tok(TK_SLASH, 1);
            case '%': return d == '=' ? tok(TK_PERCENT_ASSIGN, 2) : tok(TK_PERCENT, 1);
            case '^': return d == '=' ? tok(TK_CARET_ASSIGN, 2) : tok(TK_CARET, 1);
            case '(': return tok(TK_LPAREN, 1);
            case ')': return tok(TK_RPAREN, 1);
            case '{': return tok(TK_LBRACE, 1);
            case '}': return tok(TK_RBRACE, 1);
            case '[': return tok(TK_LBRACKET, 1);
            case ']': return tok(TK_RBRACKET, 1);
            case ',': return tok(TK_COMMA, 1);
            // Dots come out one by one; the parser puts ".." and "..." together from neighbouring
            // TK_DOT tokens.
            case '.': return tok(TK_DOT, 1);
            case '~': return tok(TK_TILDE, 1);
            // A semicolon separates statements just as a line end does, but the line count stays
            // as it is.
            case ';': return tok(TK_NEWLINE, 1);
            default: break;
        }
        // pos_ is left on the refused byte, so lexing again from the saved state gives the same
        // error instead of stepping over it.
        std::string msg = "unexpected character '";
        msg += static_cast<char>(c);
        msg += "'";
        return error(std::move(msg), line, col);
    }

    // Reads hex and binary integers first, then decimal numbers. A sign is never part of the
    // token; the parser applies minus as an operator.
    Token number(int32_t line, int32_t col) {
        size_t start = pos_;
        unsigned char c1 = at(pos_ + 1);
        bool hex = at(pos_) == '0' && !at_end(pos_ + 1) && (c1 == 'x' || c1 == 'X');
        bool bin = at(pos_) == '0' && !at_end(pos_ + 1) && (c1 == 'b' || c1 == 'B');
        if (hex || bin) {
            pos_ += 2;
            size_t digits = pos_;
            while (!at_end(pos_) && (hex ? is_hex(at(pos_)) : (at(pos_) == '0' || at(pos_) == '1'))) ++pos_;
            if (pos_ == digits)
                return error(std::string(src_.substr(start, pos_ - start)) + " has no digits", line, col);
            // Refuses a word character glued to the digits, so 0b102 is an error about '2' rather
            // than the two tokens 0b10 and 2.
            if (!at_end(pos_) && (is_alpha(at(pos_)) || is_digit(at(pos_)) || at(pos_) == '_')) {
                std::string msg = "'";
                msg += static_cast<char>(at(pos_));
                msg += "' is not a ";
                msg += hex ? "hex" : "binary";
                msg += " digit";
                return error(std::move(msg), line, col);
            }
            // Leading zeros do not count towards the size, so 0x, twenty zeros and a 1 has one
            // significant digit and fits.
            size_t first = digits;
            while (first < pos_ && at(first) == '0') ++first;
            size_t significant = pos_ - first;
            std::string text(src_.substr(start, pos_ - start));
            if (significant > (hex ? 16u : 64u)) return error(text + " does not fit in 64 bits", line, col);
            uint64_t v = 0;
            // 0x1F gives 1, then (1 << 4) | 15 = 31. The length check above ensures no bit is
            // shifted out. A value with the top bit set turns negative in int_value: sixteen F
            // digits give -1.
            for (size_t p = first; p < pos_; ++p) v = hex ? (v << 4) | hex_value(at(p)) : (v << 1) | (at(p) - '0');
            Token t = make(TK_INTEGER, line, col);
            t.text = std::move(text);
            t.int_value = static_cast<int64_t>(v);
            return t;
        }
        while (!at_end(pos_) && is_digit(at(pos_))) ++pos_;
        bool fraction = false, exponent = false;
        // A dot belongs to the number only when a digit follows. 1..5 therefore stays 1, two dots
        // and 5, as the range operator needs.
        if (!at_end(pos_ + 1) && at(pos_) == '.' && is_digit(at(pos_ + 1))) {
            fraction = true;
            ++pos_;
            while (!at_end(pos_) && is_digit(at(pos_))) ++pos_;
        }
        if (!at_end(pos_) && (at(pos_) == 'e' || at(pos_) == 'E')) {
            // Looks ahead with p and moves pos_ only once a digit is found, so 2e+ ends the number
            // at 2 and leaves the e to be read as a name.
            size_t p = pos_ + 1;
            if (!at_end(p) && (at(p) == '+' || at(p) == '-')) ++p;
            if (!at_end(p) && is_digit(at(p))) {
                exponent = true;
                while (!at_end(p) && is_digit(at(p))) ++p;
                pos_ = p;
            }
        }
        std::string text(src_.substr(start, pos_ - start));
        Token t = make(TK_NUMBER, line, col);
        if (!fraction && !exponent) {
            int64_t v = 0;
            // A whole number beyond the int64_t range fails here and goes on as TK_NUMBER:
            // 9223372036854775808 gets a real_value, with exact set and its digits kept in text.
            auto r = std::from_chars(text.data(), text.data() + text.size(), v);
            if (r.ec == std::errc() && r.ptr == text.data() + text.size()) {
                t.kind = TK_INTEGER;
                t.int_value = v;
                t.text = std::move(text);
                return t;
            }
        }
        t.real_value = text_to_double(text);
        // The parser keeps the written digits of an exact number, so 0.10 stays "0.10", while 1e3
        // is passed on only as a double.
        t.exact = !exponent;
        t.text = std::move(text);
        return t;
    }

    // Reads one escape in literal text; pos_ is at the byte after the
    // backslash. Returns false with msg set on a bad escape.
    bool escape(std::string& out, bool prefixed, std::string& msg) {
        if (at_end(pos_) || at(pos_) == 0) {
            msg = "unterminated string";
            return false;
        }
        unsigned char e = at(pos_);
        ++pos_;
        switch (e) {
            case '"': case '\'': case '$': case '\\': out += static_cast<char>(e); return true;
            // Takes no further digits: \012 is a NUL byte followed by the characters 12.
            case '0': out += '\0'; return true;
            case 'a': out += '\a'; return true;
            case 'b': out += '\b'; return true;
            case 'e': out += '\x1b'; return true;
            case 'f': out += '\f'; return true;
            case 'n': out += '\n'; return true;
            case 'r': out += '\r'; return true;
            case 't': out += '\t'; return true;
            case 'v': out += '\v'; return true;
            case 'x': {
                if (at_end(pos_ + 1) || !is_hex(at(pos_)) || !is_hex(at(pos_ + 1))) {
                    msg = "\\x wants two hex digits";
                    return false;
                }
                out += static_cast<char>(hex_value(at(pos_)) * 16 + hex_value(at(pos_ + 1)));
                pos_ += 2;
                return true;
            }
            case 'u': {
                uint32_t cp = 0;
                if (!at_end(pos_) && at(pos_) == '{') {
                    size_t p = pos_ + 1;
                    int n = 0;
                    // Reads up to seven digits although six is the limit, so that the check below
                    // can notice a seventh. Seven hex digits are 28 bits and cannot overflow cp.
                    while (!at_end(p) && is_hex(at(p)) && n < 7) {
                        cp = cp * 16 + hex_value(at(p));
                        ++p;
                        ++n;
                    }
                    if (n < 1 || n > 6 || at_end(p) || at(p) != '}') {
                        msg = "\\u{...} wants 1 to 6 hex digits and a closing brace";
                        return false;
                    }
                    pos_ = p + 1;
                } else {
                    if (!read_hex4(pos_, cp)) {
                        msg = "\\u wants four hex digits (\\u00B7) or a code point in braces (\\u{1F600})";
                        return false;
                    }
                    pos_ += 4;
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (!at_end(pos_ + 1) && at(pos_) == '\\' && at(pos_ + 1) == 'u') {
                            uint32_t low = 0;
                            if (!read_hex4(pos_ + 2, low) || low < 0xDC00 || low > 0xDFFF) {
                                msg = "\\uD800-\\uDBFF must be followed by \\uDC00-\\uDFFF";
                                return false;
                            }
                            pos_ += 6;
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        } else {
                            msg = "\\uD800-\\uDBFF is half a surrogate pair: the low half must follow";
                            return false;
                        }
                    }
                }
                if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
                    msg = "\\u escape is not a Unicode scalar value";
                    return false;
                }
                append_utf8(out, cp);
                return true;
            }
            case '{':
                // Written doubled, because string_literal treats a single brace in an f-string as
                // the start or end of an interpolation and a doubled one as text.
                if (prefixed) {
                    out += "{{";
                    return true;
                }
                msg = "unknown escape \\{ (only f-strings have braces to escape)";
                return false;
            case '}':
                if (prefixed) {
                    out += "}}";
                    return true;
                }
                msg = "unknown escape \\} (only f-strings have braces to escape)";
                return false;
            default:
                msg = "unknown escape \\";
                msg += static_cast<char>(e);
                return false;
        }
    }

    // Does not move pos_; the caller steps over the digits itself. v is meaningful only when the
    // result is true.
    bool read_hex4(size_t p, uint32_t& v) const {
        v = 0;
        for (size_t i = 0; i < 4; ++i) {
            if (at_end(p + i) || !is_hex(at(p + i))) return false;
            v = v * 16 + hex_value(at(p + i));
        }
        return true;
    }

    // pos_ is at the opening quote.
    Token string_literal(bool prefixed) {
        // Taken at the opening quote, where errors in this literal are reported, bad escapes
        // included.
        int32_t line = line_;
        int32_t col = column_of(pos_);
        unsigned char q = at(pos_);
        ++pos_;
        bool interpolated = prefixed;
        // depth counts the open braces of an interpolation, with 0 meaning literal text. nested is
        // the quote of a string inside the interpolation, or 0, and nested_escaped says that it
        // was opened with a backslash and has to be closed the same way.
        int depth = 0;
        unsigned char nested = 0;
        bool nested_escaped = false;
        std::string out;
        auto unterminated = [&]() { return error("unterminated string", line, col); };
        for (;;) {
            if (at_end(pos_) || at(pos_) == 0 || at(pos_) == '\n') return unterminated();
            unsigned char c = at(pos_);
            // Code inside an interpolation is copied, not decoded. This branch comes before the
            // test for q, so f"{m["k"]}" can use the outer quote again between the braces.
            if (depth > 0) {
                // Braces in a nested string are text, so this part runs before they are counted.
                // Backslash pairs are copied whole, which keeps an escaped quote from ending the
                // string.
                if (nested) {
                    if (c == '\\') {
                        if (at_end(pos_ + 1) || at(pos_ + 1) == 0 || at(pos_ + 1) == '\n') return unterminated();
                        unsigned char d = at(pos_ + 1);
                        if (nested_escaped && d == nested) {
                            out += static_cast<char>(d);
                            nested = 0;
                            nested_escaped = false;
                        } else {
                            out += static_cast<char>(c);
                            out += static_cast<char>(d);
                        }
                        pos_ += 2;
                        continue;
                    }
                    out += static_cast<char>(c);
                    if (c == nested && !nested_escaped) nested = 0;
                    ++pos_;
                    continue;
                }
                if (c == '"' || c == '\'') {
                    out += static_cast<char>(c);
                    nested = c;
                    nested_escaped = false;
                    ++pos_;
                    continue;
                }
                if (c == '\\') {
                    if (at_end(pos_ + 1) || at(pos_ + 1) == 0 || at(pos_ + 1) == '\n') return unterminated();
                    unsigned char d = at(pos_ + 1);
                    if (d == '"' || d == '\'') {
                        // The backslash is dropped so that the copied code holds an ordinary
                        // string: \"k\" between the braces becomes "k".
                        out += static_cast<char>(d);
                        nested = d;
                        nested_escaped = true;
                    } else {
                        out += static_cast<char>(c);
                        out += static_cast<char>(d);
                    }
                    pos_ += 2;
                    continue;
                }
                if (c == '{') ++depth;
                if (c == '}') --depth;
                out += static_cast<char>(c);
                ++pos_;
                continue;
            }
            if (c == q) {
                ++pos_;
                break;
            }
            unsigned char d = at_end(pos_ + 1) ? 0 : at(pos_ + 1);
            // "${" interpolates with or without a prefix. If ':', '}', the closing quote or NUL
            // follows, the dollar sign is plain text and the brace is handled on its own below.
            if (c == '$' && d == '{' && !at_end(pos_ + 2)) {
                unsigned char e = at(pos_ + 2);
                if (e != ':' && e != '}' && e != q && e != 0) {
                    out += "${";
                    interpolated = true;
                    depth = 1;
                    pos_ += 2;
                    continue;
                }
            }
            if (c == '{' || c == '}') {
                if (prefixed) {
                    if (d == c) {
                        out += static_cast<char>(c);
                        out += static_cast<char>(c);
                        pos_ += 2;
                        continue;
                    }
                    out += static_cast<char>(c);
                    if (c == '{') {
                        depth = 1;
                        interpolated = true;
                    }
                    ++pos_;
                    continue;
                }
                // Whether an unprefixed string interpolates is known only at its end, so literal
                // braces are doubled now, as in an f-string. "{a} ${b}" becomes "{{a}} ${b}".
                out += static_cast<char>(c);
                out += static_cast<char>(c);
                ++pos_;
                continue;
            }
            if (c == '\\') {
                ++pos_;
                std::string msg;
                if (!escape(out, prefixed, msg)) return error(std::move(msg), line, col);
                continue;
            }
            out += static_cast<char>(c);
            ++pos_;
        }
        Token t = make(TK_FSTRING, line, col);
        if (prefixed || interpolated) {
            t.text = std::move(out);
            return t;
        }
        t.kind = TK_STRING;
        std::string reduced;
        reduced.reserve(out.size());
        // No "${" turned up, so the doubling is undone: "{{a}}" goes back to "{a}". Skipping one
        // partner per step keeps a written "{{", held as four braces, at two.
        for (size_t i = 0; i < out.size(); ++i) {
            reduced += out[i];
            if ((out[i] == '{' || out[i] == '}') && i + 1 < out.size() && out[i + 1] == out[i]) ++i;
        }
        t.text = std::move(reduced);
        return t;
    }
};

}  // namespace

// Kinds past the table give "?" instead of an out-of-range read. The result points to static text,
// so the caller must not free it.
const char* token_kind_name(uint8_t kind) {
    if (kind > 68 || kind == TK_QUESTION) return "?";
    return kKindNames[kind];
}

std::vector<Token> lex(std::string_view source) { return Lexer(source).run(); }

Token lex_next(LexState& state) {
    Token t;
    lex_next(state, t);
    return t;
}

// Builds a new Lexer on each call, so state.source must still be valid then. Once the end is
// reached, further calls keep giving TK_EOF.
void lex_next(LexState& state, Token& out) {
    Lexer lexer(state);
    out = lexer.next_token();
    lexer.save(state);
}

}  // namespace ovex::userland::velth
