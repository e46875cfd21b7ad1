// The process's working folder, and a path made whole against it, for the
// code that keeps naming the same file after the folder changes.
#pragma once

#include <string>

namespace ovex::hal {

// The working folder as the system reports it, as UTF-8; empty when it
// cannot be read. On Windows a folder past the old length limit too.
std::string working_folder();

// `path` with what it leans on now written into it, so it names the same
// file after a change of working folder: on Windows "C:x" (relative to that
// drive's current folder) and "\x" (relative to the current drive's root)
// become full paths. Every other path, and every path here, is left as it
// is: a relative one is carried across a change of folder by its caller.
std::string anchored_path(const std::string& path);

}  // namespace ovex::hal
