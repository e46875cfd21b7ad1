// URL references against the URL of the document they were written in:
// string work only, no escaping, no case folding, no validation.
#pragma once

#include <string>
#include <string_view>

namespace ovex::userland::web {

// Empty when the reference is empty or only white space.
std::string resolve_url(std::string_view base, std::string_view ref);
std::string remove_dot_segments(std::string_view path);

}  // namespace ovex::userland::web
