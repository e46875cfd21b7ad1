// When a file was last written, as the system keeps it.
#pragma once

#include <cstdint>
#include <string>

namespace ovex::hal {

// Milliseconds since 1970-01-01 UTC (negative before it) of the last write
// of the file or folder at `path`, rounded down; false when the system
// cannot say.
bool file_modified_ms(const std::string& path, std::int64_t& out);

}  // namespace ovex::hal
