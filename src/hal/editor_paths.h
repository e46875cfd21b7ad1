// Paths as the code editor needs them: full paths that also work for files
// that do not exist yet.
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

}  // namespace ovex::hal
