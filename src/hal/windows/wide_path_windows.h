// The one conversion of a UTF-8 path to the form the wide file calls take
// (see system_path_text in hal/folder_files.h).
#pragma once

#include <string>

namespace ovex::hal {

std::wstring wide_path(const std::string& path);

}  // namespace ovex::hal
