// The old name of the platform host, kept only while files owned elsewhere
// still include it; new code includes hal/platform_host.h.
#pragma once

#include "hal/platform_host.h"

namespace ovex::hal {

using Host = PlatformHost;

}  // namespace ovex::hal
