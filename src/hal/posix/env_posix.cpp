#include <cstdlib>

#include "hal/env.h"

namespace ovex::hal {

bool set_env(const std::string& name, const std::string& value) {
    std::lock_guard<std::recursive_mutex> hold(environment_mutex());
    return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

bool unset_env(const std::string& name) {
    std::lock_guard<std::recursive_mutex> hold(environment_mutex());
    return ::unsetenv(name.c_str()) == 0;
}

}  // namespace ovex::hal
