// Where the user's SSH agent listens when nothing names another place.
#pragma once

#include <string>

#include "hal/result.h"

namespace ovex::hal {

// The pipe (Windows) or local socket ($SSH_AUTH_SOCK elsewhere) of the
// default agent; not-found when this system names none.
Result<std::string> default_agent_pipe();

}  // namespace ovex::hal
