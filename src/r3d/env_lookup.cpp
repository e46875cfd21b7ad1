/*
 * Both lookups return false for every input and never write to any of their arguments.
 */
#include "r3d/env_lookup.h"

namespace ovex::userland::velth {

bool irradiance_at(const R3dTarget&, const double[3], const double[3], double&, double[3]) {
    return false;
}

bool reflection_lookup(const R3dTarget&, const double[3], const double[3], double, double[3]) {
    return false;
}

}  // namespace ovex::userland::velth
