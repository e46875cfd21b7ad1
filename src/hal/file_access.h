// What a file is besides its bytes, for a write that replaces it with a new
// file: the file a symbolic link leads to, and the access the new file must
// take over from the old one.
#pragma once

#include <string>

#include "hal/result.h"

namespace ovex::hal {

// The file that replacing `path` must replace: where `path` is a symbolic
// link, the file it leads to, through any chain of links (a link whose end
// is missing leads to that missing name, which the write then makes); the
// link itself stays. Anything else, and on Windows, `path` itself.
std::string link_end_of(const std::string& path);
// The same, failing with the system's words ("Too many levels of symbolic
// links") where the chain loops or is longer than the system follows.
Error find_link_end(const std::string& path, std::string& out);

// Gives `to` what `from` has besides its bytes: here its permission bits
// exactly (never wider, never narrower), its owner and group, and its
// extended attributes (an ACL among them); on Windows its access list and
// its attributes other than read-only (hidden, system, not indexed). Fails,
// with the system's words, when the permission bits cannot be set, and with
// kind unsupported when `to` cannot be made the same file (another
// account's owner or group that this process may not give, an attribute or
// access list that cannot be set): the caller then writes the old file in
// place instead.
Error copy_file_access(const std::string& from, const std::string& to);

}  // namespace ovex::hal
