// The style engine's caches, its cache switch and its profile counters are
// process-wide and unsynchronised, while the web UI server lays out each
// browser's page on its own thread. Every caller of compute_style, layout
// included, holds this lock for its whole pass. Recursive, so a caller
// already holding it may lay a document out.
#pragma once

#include <mutex>

namespace ovex::userland::web {

std::recursive_mutex& layout_lock();

}  // namespace ovex::userland::web
