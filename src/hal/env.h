// Changing this process's environment. Callers serialise these with every
// read of the environment (the C library's own functions race otherwise).
#pragma once

#include <mutex>
#include <string>

namespace ovex::hal {

// Held around every read and change of the process environment, here and in
// the script builtins. Recursive, so a holder may call the readers.
std::recursive_mutex& environment_mutex();

// Sets a variable (UTF-8 name and value); false when the system refuses.
bool set_env(const std::string& name, const std::string& value);
// Removes a variable; false when the system refuses.
bool unset_env(const std::string& name);

}  // namespace ovex::hal
