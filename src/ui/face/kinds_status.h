// The display kinds that show a state or a number: badges, tiles, rings,
// signal bars, icons, sparklines and charts, progress bars, gauges and
// scrubbers.
#pragma once

namespace ovex::userland::face {

// Registers every status kind with the per-kind dispatcher.
void install_status_kinds();

}  // namespace ovex::userland::face
