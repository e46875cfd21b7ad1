// The service's answer to the service manager's controls, the same on every
// system so that it can be checked where no service manager runs.
#include "hal/service.h"

namespace ovex::hal::svc {

namespace {
constexpr std::uint32_t control_stop = 1, control_interrogate = 4, control_shutdown = 5,
                        control_session_change = 14;
constexpr std::uint32_t call_not_implemented = 120;
}  // namespace

ControlReply control_reply(std::uint32_t control) {
    switch (control) {
    case control_stop:
    case control_shutdown: return {0, true, false};
    case control_interrogate: return {0, false, false};
    case control_session_change: return {0, false, true};
    default: return {call_not_implemented, false, false};
    }
}

}  // namespace ovex::hal::svc
