// Writes bytes as a C++ string literal, compactly (printable bytes as
// themselves, the rest as octal escapes).
#pragma once

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

inline void write_literal(std::ostream& out, const std::vector<std::uint8_t>& bytes) {
    out << "\"";
    int col = 0;
    bool last_octal = false;
    for (std::uint8_t b : bytes) {
        char buf[8];
        bool digit = b >= '0' && b <= '9';
        if (b >= 32 && b < 127 && b != '"' && b != '\\' && b != '?' && !(last_octal && digit)) {
            buf[0] = static_cast<char>(b), buf[1] = 0;
            last_octal = false;
        } else {
            std::snprintf(buf, sizeof buf, "\\%o", b);
            last_octal = true;
        }
        out << buf;
        col += static_cast<int>(std::string(buf).size());
        if (col > 100) {
            out << "\"\n\"";
            col = 0;
            last_octal = false;
        }
    }
    out << "\"";
}
