// The globals `args` and `sys` that every Vm of the tool and of a packed
// program receives.
#pragma once

#include <string>
#include <vector>

namespace ovex::userland::velth {

class Vm;

// Defines `args`: the script's own arguments as a list of strings.
void set_args(Vm& vm, const std::vector<std::string>& words);

// Defines `sys`: {os, arch, cpus, memory, host, version}.
void set_system_info(Vm& vm, const std::string& version);

}  // namespace ovex::userland::velth
