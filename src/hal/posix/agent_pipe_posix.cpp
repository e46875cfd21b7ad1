/*
 * Finds the SSH agent's socket path, reading the environment under environment_mutex and copying
 * the value before the lock is released.
 */
#include <cstdlib>
#include <mutex>

#include "hal/agent_pipe.h"
#include "hal/env.h"

namespace ovex::hal {

Result<std::string> default_agent_pipe() {
    std::lock_guard lock(environment_mutex());
    const char* path = std::getenv("SSH_AUTH_SOCK");
    if (!path || !*path) return Error(error_kind::not_found, "SSH_AUTH_SOCK is not set: no agent to ask");
    return std::string(path);
}

}  // namespace ovex::hal
