// What tells a file from another that later took its name.
#pragma once

#include <string>

namespace ovex::hal {

// The file's volume and number on it, and the time it was made where the
// file system keeps one (a number can be given again to a file made after
// the first was removed). Empty when the file cannot be looked at. Links are
// not followed: a link is a file of its own.
std::string file_identity(const std::string& path);

}  // namespace ovex::hal
