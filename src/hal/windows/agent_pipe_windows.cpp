#include "hal/agent_pipe.h"

namespace ovex::hal {

Result<std::string> default_agent_pipe() { return std::string("\\\\.\\pipe\\openssh-ssh-agent"); }

}  // namespace ovex::hal
