// Fine pauses and the local zone's offset, for the timer and date builtins.
#pragma once

#include <cstdint>
#include <string>

namespace ovex::hal {

// Blocks for at least `us` microseconds on the monotonic clock, finer than
// the scheduler tick where the system allows it.
void sleep_us(std::uint64_t us);

// Seconds east of UTC of the system's local time at `seconds` since 1970
// (UTC), following the system's current zone setting with the rules of that
// instant's year where the system keeps them. False when the system cannot
// convert that instant.
bool local_utc_offset(std::int64_t seconds, std::int64_t& offset);

// The zone name (like "Europe/Moscow") that the environment sets for local
// time where the system's own conversion does not read it: TZ on Windows,
// whose zone rules hold only a few recent years of changes. False when no
// name is set, and always on POSIX, where localtime reads TZ itself.
bool local_zone_name(std::string& name);

}  // namespace ovex::hal
