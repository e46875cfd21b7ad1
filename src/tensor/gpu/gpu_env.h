// Reading the GPU tensors' environment variables.
#pragma once

#include <cstdlib>
#include <mutex>
#include <string>

#include "hal/env.h"
#include "hal/platform_host.h"

namespace ovex::userland::velth {

inline std::string env_value(const char* name) { return hal::platform_host().get_env(name); }

// Set at all, even to an empty value.
inline bool env_set(const char* name) {
    std::lock_guard<std::recursive_mutex> hold(hal::environment_mutex());
    return !hal::platform_host().get_env(name).empty() || std::getenv(name) != nullptr;
}

}  // namespace ovex::userland::velth
