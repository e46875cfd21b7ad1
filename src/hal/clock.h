// Fine pauses and the local zone's offset, for the timer and date builtins.
#pragma once

#include <cstdint>

namespace ovex::hal {

// Blocks for at least `us` microseconds on the monotonic clock, finer than
// the scheduler tick where the system allows it.
void sleep_us(std::uint64_t us);

// Seconds east of UTC of the system's local time at `seconds` since 1970
// (UTC), following the system's current zone setting. False when the system
// cannot convert that instant.
bool local_utc_offset(std::int64_t seconds, std::int64_t& offset);

}  // namespace ovex::hal
