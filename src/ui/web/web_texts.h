// The browser texts (scripts and stylesheets of src/ui/web/client), built
// into the program and written into pages byte for byte.
#pragma once

#include <cstddef>
#include <string_view>

namespace ovex::userland::velth {

// The text of that file name; empty when there is none.
std::string_view web_text(std::string_view name);

}  // namespace ovex::userland::velth
