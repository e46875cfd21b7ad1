// Any bytes as a number text: the end stays inside the text, and plain
// decimal numbers agree with the standard library's correctly rounded
// from_chars wherever that one gives a value.
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hal/number_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);  // adds the terminator
    const char* s = text.c_str();
    std::size_t len = std::strlen(s);

    char* end = nullptr;
    double v = ovex::hal::parse_double(s, &end);
    if (end < s || end > s + len) std::abort();

    // Compare a plain decimal (optional '-', digits, '.', exponent).
    const char* p = s;
    bool plain = len > 0 && len < 4000;
    for (std::size_t i = 0; i < len && plain; ++i)
        if (!std::strchr("0123456789.eE+-", s[i])) plain = false;
    if (plain && *p != '+') {
        double ref = 0;
        auto res = std::from_chars(p, s + len, ref, std::chars_format::general);
        if (res.ec == std::errc{}) {
            if (res.ptr != end) std::abort();
            std::uint64_t a, b;
            std::memcpy(&a, &v, sizeof a);
            std::memcpy(&b, &ref, sizeof b);
            if (a != b) std::abort();
        }
    }

    std::uint64_t value;
    bool negative, overflow;
    int base = size ? data[0] % 40 : 10;
    const char* iend = ovex::hal::scan_integer(s, base, value, negative, overflow);
    if (iend < s || iend > s + len) std::abort();
    return 0;
}
