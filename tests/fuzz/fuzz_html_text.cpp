// Any bytes as a page: the text comes out without a crash, and keeps its
// shape: no white space but single spaces and line ends, no empty line, no
// line that starts or ends with a space.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "docs/markup/page_text.h"

using namespace ovex::userland::web;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view markup(reinterpret_cast<const char*>(data), size);
    const std::string text = page_text(markup);
    if (text.empty()) return 0;
    if (text.front() == '\n' || text.back() == '\n' || text.front() == ' ' || text.back() == ' ') std::abort();
    if (text.find_first_of("\t\r") != std::string::npos) std::abort();
    if (text.find("  ") != std::string::npos || text.find("\n\n") != std::string::npos ||
        text.find(" \n") != std::string::npos || text.find("\n ") != std::string::npos)
        std::abort();
    return 0;
}
