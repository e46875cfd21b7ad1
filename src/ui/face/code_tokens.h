// The line tokenizer of the face's code fields (the code editor has its own
// in editor/highlight.h): one line in, coloured tokens out whose
// texts joined give the line back. No state crosses lines, so a comment or
// string that spans lines is coloured line by line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ovex::userland::face {

struct CodeToken {
    std::string text;
    std::uint32_t colour = 0;
};

namespace code_colour {
constexpr std::uint32_t kKeyword = 0xFFFF7B72u;
constexpr std::uint32_t kType = 0xFFD2A8FFu;
constexpr std::uint32_t kString = 0xFF7EE787u;
constexpr std::uint32_t kNumber = 0xFF79C0FFu;
constexpr std::uint32_t kPunct = 0xFF79C0FFu;
constexpr std::uint32_t kDirective = 0xFFFFA657u;
}  // namespace code_colour

// The line without its line break. Comments take the palette's dim colour
// and plain names and blanks its ink, read at the call.
std::vector<CodeToken> highlight_code(const std::string& line);

// The same split without copies: calls emit(begin, length, colour) for
// each token in order. The editor and the benchmark use it directly.
template <typename Emit>
void highlight_spans(std::string_view line, std::uint32_t ink, std::uint32_t dim, Emit&& emit);

// Word classes of a name: 2 keyword, 1 type name, 0 neither.
int code_word_class(std::string_view word);

template <typename Emit>
void highlight_spans(std::string_view s, std::uint32_t ink, std::uint32_t dim, Emit&& emit) {
    const std::size_t n = s.size();
    if (n == 0) return;
    std::size_t first = 0;
    while (first < n && (s[first] == ' ' || s[first] == '\t')) ++first;
    if (first < n) {
        if (s[first] == '#') {
            emit(std::size_t{0}, n, code_colour::kDirective);
            return;
        }
        if (first + 1 < n && s[first] == '/' && s[first + 1] == '/') {
            emit(std::size_t{0}, n, dim);
            return;
        }
    }
    auto digit = [](unsigned char c) { return c >= '0' && c <= '9'; };
    auto hex = [&](unsigned char c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
    auto name_start = [](unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const unsigned char next = i + 1 < n ? static_cast<unsigned char>(s[i + 1]) : 0;
        const bool has_next = i + 1 < n;
        if (c == '"' || c == '\'') {
            std::size_t j = i + 1;
            while (j < n && static_cast<unsigned char>(s[j]) != c) j += s[j] == '\\' ? 2 : 1;
            j = j < n ? j + 1 : n;
            emit(i, j - i, code_colour::kString);
            i = j;
        } else if (c == '/' && next == '/') {
            emit(i, n - i, dim);
            return;
        } else if (c == '0' && (next == 'x' || next == 'X')) {
            std::size_t j = i + 2;
            while (j < n && hex(static_cast<unsigned char>(s[j]))) ++j;
            emit(i, j - i, code_colour::kNumber);
            i = j;
        } else if ((c == '-' && digit(next)) || (digit(c) && has_next)) {
            std::size_t j = i + 1;
            while (j < n) {
                const unsigned char d = static_cast<unsigned char>(s[j]);
                if (!(digit(d) || d == '.' || d == 'f' || d == 'u')) break;
                ++j;
            }
            emit(i, j - i, code_colour::kNumber);
            i = j;
        } else if (digit(c)) {
            emit(i, std::size_t{1}, code_colour::kNumber);
            ++i;
        } else if (name_start(c)) {
            std::size_t j = i + 1;
            while (j < n) {
                const unsigned char d = static_cast<unsigned char>(s[j]);
                if (!(name_start(d) || digit(d))) break;
                ++j;
            }
            const int cls = code_word_class(s.substr(i, j - i));
            const std::uint32_t colour = cls == 2                      ? code_colour::kKeyword
                                         : cls == 1 || (j < n && s[j] == '(') ? code_colour::kType
                                                                             : ink;
            emit(i, j - i, colour);
            i = j;
        } else if (c == ' ' || c == '\t') {
            std::size_t j = i + 1;
            while (j < n && (s[j] == ' ' || s[j] == '\t')) ++j;
            emit(i, j - i, ink);
            i = j;
        } else if (c >= 0xC0) {
            // A whole UTF-8 character stays one token, so every token can be
            // measured and drawn on its own; plain text colour, as in names.
            std::size_t j = i + 1;
            while (j < n && j < i + 4 && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80) ++j;
            emit(i, j - i, ink);
            i = j;
        } else {
            emit(i, std::size_t{1}, code_colour::kPunct);
            ++i;
        }
    }
}

}  // namespace ovex::userland::face
