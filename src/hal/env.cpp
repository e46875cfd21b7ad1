#include "hal/env.h"

namespace ovex::hal {

std::recursive_mutex& environment_mutex() {
    static std::recursive_mutex* m = new std::recursive_mutex();  // used until the process ends
    return *m;
}

}  // namespace ovex::hal
