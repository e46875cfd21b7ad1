// Facts about the running process that the tool's start-up needs.
#pragma once

#include <string>

namespace ovex::hal {

// Full path of the running executable as UTF-8; empty when the system
// cannot tell.
std::string executable_path();

// The system's short name as scripts see it in sys.os.
const char* os_name();

// True when standard input is an interactive terminal.
bool stdin_is_terminal();

}  // namespace ovex::hal
