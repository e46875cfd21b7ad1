// Names of the vector line icons and the numbers the icon painter draws.
#pragma once

#include <string_view>

namespace ovex::userland::velth {

inline constexpr int kIconCount = 69;

// The icon number (1..69) of a name or alias, compared exactly; 0 for a
// name that is no icon.
int icon_id(std::string_view name);

}  // namespace ovex::userland::velth
