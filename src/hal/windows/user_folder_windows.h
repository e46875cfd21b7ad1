// One folder of the signed-in user's profile (the local or roaming
// application data), as every Windows caller here finds it.
#pragma once

#include <windows.h>

#include <shlobj.h>

#include <string>

namespace ovex::hal {

// The environment variable's value when it is a whole path (a drive and its
// root, or a share); otherwise the system's own answer for the user (a
// child started with a clean environment has no such variable). Empty when
// neither names one: never a drive-less path, which would fall on the
// working folder's drive.
std::string user_profile_folder(const wchar_t* variable, REFKNOWNFOLDERID id);

// Whether the text names a folder from a drive's root or a share's, not
// from the working folder or its drive.
bool whole_windows_path(const std::wstring& path);

}  // namespace ovex::hal
