// Loading a library that belongs to the system, such as a device driver, from
// the system's own folders only.
#pragma once

#include <string>

namespace ovex::hal {

// Windows: the file name is looked for in the system folder alone, never in
// the working folder or PATH, where a library of that name could be planted.
// POSIX: the dynamic loader's own search (its cache and configured folders).
// Null when nothing loads.
void* load_system_library(const std::string& name);

}  // namespace ovex::hal
