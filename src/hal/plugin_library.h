// Opening a plug-in library by path for load_plugin.
#pragma once

#include <cstdint>
#include <string>

namespace ovex::hal {

// Opens the library at `path` (a name without a folder is taken in the
// current folder, never searched for) and keeps it loaded for the life of
// the process. Null on failure, with the system's error code.
void* open_plugin_library(const std::string& path, std::int64_t& error_code);

}  // namespace ovex::hal
