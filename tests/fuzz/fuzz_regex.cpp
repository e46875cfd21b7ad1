// Compile an arbitrary pattern under arbitrary flags and run it over an
// arbitrary text; compiling and matching must never crash, overflow the
// stack or read outside the text, and every match must lie inside it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "text/regex/program.h"

namespace re = ovex::text::regex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 4096) return 0;
    // Byte 0 picks the flags, byte 1 the start; then the pattern as UTF-16
    // units (two bytes each) up to a 0xFFFF unit, then the text.
    static const char16_t kFlags[] = u"imsuvydg";
    std::u16string flags;
    for (int b = 0; b < 8; ++b)
        if (data[0] & (1u << b)) flags.push_back(kFlags[b]);
    const int32_t start = data[1] % 8;
    std::u16string pattern, text;
    bool in_text = false;
    for (size_t i = 2; i + 1 < size; i += 2) {
        char16_t u = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (!in_text && u == 0xFFFF) {
            in_text = true;
            continue;
        }
        (in_text ? text : pattern).push_back(u);
    }
    // Long texts only slow the search; the shapes that matter fit in a few units.
    if (text.size() > 64) text.resize(64);
    std::string error;
    auto program = re::compile_pattern(pattern, flags, error);
    if (!program) {
        if (error.empty()) __builtin_trap();
        return 0;
    }
    std::vector<int32_t> caps;
    const bool sticky = data[1] & 0x80;
    if (re::find_match(*program, text, start, sticky, caps) == re::MatchStatus::Matched) {
        if (caps.size() != static_cast<size_t>(2 * program->capture_count)) __builtin_trap();
        if (caps[0] < 0 || caps[0] > caps[1] || caps[1] > static_cast<int32_t>(text.size())) __builtin_trap();
        for (size_t g = 2; g + 1 < caps.size(); g += 2)
            if ((caps[g] < 0) != (caps[g + 1] < 0) || caps[g] > static_cast<int32_t>(text.size()) ||
                caps[g + 1] > static_cast<int32_t>(text.size()))
                __builtin_trap();
    }
    return 0;
}
