// A folder that only this account may use, for files that give control of a
// window or show what it shows: made owner-only, checked before each use, and
// its files written owner-only.
#pragma once

#include <string>

#include "hal/result.h"

namespace ovex::hal {

// Makes the folder and its missing parents. The folders made here are the
// owner's alone (0700 on POSIX; on Windows only this account has rights).
Result<void> make_private_folder(const std::string& path);

// "" when the folder exists, belongs to this account and no other account
// may write in it; otherwise why it may not be used.
std::string private_folder_problem(const std::string& path);

// Writes the file whole, replacing what was there: staged beside it and
// renamed into place, so a reader sees the old file or the new one whole.
// Only its owner may read or write it afterwards (0600 on POSIX). A link in
// the file's place is refused, not followed.
Result<void> write_private_file(const std::string& path, const std::string& bytes);

}  // namespace ovex::hal
