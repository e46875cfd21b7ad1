#include "hal/path_rules.h"

#include <string_view>

namespace ovex::hal {

bool names_ignore_case() { return true; }

bool backslash_separates() { return true; }

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool names_device(const std::string& path) {
    if (path.rfind("\\\\.\\", 0) == 0 || path.rfind("//./", 0) == 0) return true;
    // The reserved names count in every folder, before any extension and
    // trailing blanks or colon ("nul.txt", "CON:").
    const std::size_t slash = path.find_last_of("/\\");
    std::string_view name = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
    if (slash == std::string::npos && name.size() >= 2 && name[1] == ':') name.remove_prefix(2);
    name = name.substr(0, name.find('.'));
    while (!name.empty() && (name.back() == ' ' || name.back() == ':')) name.remove_suffix(1);
    std::string low;
    for (char c : name) low.push_back(lower(c));
    if (low == "nul" || low == "con" || low == "prn" || low == "aux" || low == "conin$" || low == "conout$")
        return true;
    return low.size() == 4 && (low.rfind("com", 0) == 0 || low.rfind("lpt", 0) == 0) && low[3] >= '1' &&
           low[3] <= '9';
}

}  // namespace ovex::hal
