// How this system reads file names, for code that matches or splits them
// itself instead of asking the file system.
#pragma once

#include <string>

namespace ovex::hal {

// True where file names ignore letter case (Windows).
bool names_ignore_case();

// True where "\" separates folders as "/" does (Windows).
bool backslash_separates();

// True when `path` names a device rather than a file, which is written in
// place: it cannot be replaced by a renamed file. Windows: NUL, CON, COM1
// and the like, in any folder and with any extension, and paths under the
// device root "\\.\"; here: a character or block device or a FIFO.
bool names_device(const std::string& path);

}  // namespace ovex::hal
