// Case folding for the names a certificate is checked against: DNS names
// compare without regard to ASCII case, and no other letters are folded.
#pragma once

#include <string>
#include <string_view>

namespace ovex::net::name_case {

inline std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return out;
}

}  // namespace ovex::net::name_case
