// The script builtins of the home network: lan_interfaces, lan_sweep, the
// four Govee builtins and kasa_request.
#pragma once

namespace ovex::userland::velth {
class Vm;
}

namespace ovex::net::home {

void register_home_builtins(userland::velth::Vm& vm);

}  // namespace ovex::net::home
