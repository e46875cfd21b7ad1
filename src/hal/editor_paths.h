// Paths and saves as the code editor needs them: full paths that also work
// for files that do not exist yet, and a replacing save that keeps who may
// read the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hal/result.h"

namespace ovex::hal {

// The full form of a path: the system's own rules on Windows; elsewhere the
// current folder joined to a relative path and "." and ".." removed
// lexically (links are not followed and missing files still resolve).
std::string full_path(const std::string& path);

// True where paths may begin with a drive letter ("C:/", "c:\").
bool paths_have_drive_letters();

// Replaces the file whole, like the host's atomic write, but the new file
// gets the target's access first: its permission bits here, its security
// descriptor on Windows. A missing target is created with default access.
Result<void> replace_file_keeping_access(const std::string& path, const std::uint8_t* bytes,
                                         std::size_t count);

}  // namespace ovex::hal
