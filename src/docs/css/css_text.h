// Small text helpers of the CSS value readers: CSS white space is space,
// tab, line feed, form feed and carriage return; case folding is ASCII.
#pragma once

#include <string>
#include <string_view>

namespace ovex::userland::web {

inline bool css_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

inline std::string_view css_trim(std::string_view s) {
    size_t a = 0, b = s.size();
    while (a < b && css_space(s[a])) ++a;
    while (b > a && css_space(s[b - 1])) --b;
    return s.substr(a, b - a);
}

inline std::string css_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

}  // namespace ovex::userland::web
