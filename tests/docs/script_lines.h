// A program's printed lines joined by "|", or "error: " and its message.
#pragma once

#include <string>

#include "script.h"

namespace velth_test {

inline std::string printed_lines(const std::string& source) {
    auto r = run_script(source);
    if (!r.ok) return "error: " + r.error;
    std::string out;
    for (size_t i = 0; i < r.lines.size(); ++i) out += (i ? "|" : "") + r.lines[i];
    return out;
}

}  // namespace velth_test
