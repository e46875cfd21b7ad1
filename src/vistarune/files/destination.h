// A path the other side names on this machine, made whole. The machine's
// own working folder (the system folder for a host the system starts) is
// no place its user would look, so a relative path is taken below the home
// folder, where the default Downloads folder is too.
#pragma once

#include <string>

namespace ovex::vistarune {

// A whole path stays as it is; a relative one is joined to `home`. One
// rooted without a drive ("\x") takes the home's drive, and one with a
// drive but no root ("C:x") is taken below the home when that is the
// home's drive. False, with the words in `error`, when it cannot be made
// whole.
bool whole_path(const std::string& named, const std::string& home, std::string& out, std::string& error);

}  // namespace ovex::vistarune
