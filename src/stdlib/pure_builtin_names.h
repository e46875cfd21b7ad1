// The names of the builtins that touch nothing outside their arguments:
// all that a Thing may call and all that a sandboxed machine keeps.
#pragma once

#include <string>
#include <vector>

namespace ovex::userland::velth {

// One process-wide list, built on first use; safe from any thread.
const std::vector<std::string>& pure_builtin_names();

}  // namespace ovex::userland::velth
