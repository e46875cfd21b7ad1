// Finishing a frame for read-out: the HDR plane exposed, tone-mapped by the
// grade strength, saturated and encoded into the 8-bit plane; and the 8-bit
// grade.
#pragma once

namespace ovex::userland::velth {

struct R3dTarget;

// Brings `color` up to date with an HDR target's float plane when it
// changed; a message it leaves goes to resolve_error.
void resolve(R3dTarget& t);
// The grade curve and saturation applied to the 8-bit plane.
void grade_pass(R3dTarget& t);

}  // namespace ovex::userland::velth
