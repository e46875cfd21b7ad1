// The light lookups of irradiance grids and reflection probes; where
// neither answers (false) the fills keep their own ambient terms.
#pragma once

namespace ovex::userland::velth {

struct R3dTarget;

// The grid irradiance at view-space point p with normal n: its weight and
// colour; false when no grid covers p.
bool irradiance_at(const R3dTarget& t, const double p[3], const double n[3], double& weight,
                   double irradiance[3]);
// The reflected colour seen from world point p along world direction r at
// the given roughness; false when there is no environment or probe.
bool reflection_lookup(const R3dTarget& t, const double p[3], const double r[3], double roughness,
                       double colour[3]);

}  // namespace ovex::userland::velth
