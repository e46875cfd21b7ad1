// The local account and machine name, for the SSH client's configuration.
#pragma once

#include <cstdint>
#include <string>

#include "hal/result.h"

namespace ovex::hal {

struct LocalUser {
    std::string name;
    std::string home;  // '/' separators; never empty on success
    std::uint32_t uid = 0;
};

Result<LocalUser> lookup_local_user();
// Empty when the name cannot be read.
std::string lookup_local_host_name();

}  // namespace ovex::hal

namespace ovex::hal {
// Where the machine-wide configuration lives when PROGRAMDATA is unset.
const char* default_program_data();
}  // namespace ovex::hal
