// The engine's default style sheet, in a dark and a light theme that differ
// only in their colours.
#pragma once

#include <string>

#include "docs/css/stylesheet.h"

namespace ovex::userland::web {

// Process-wide, made once per theme on first use; never changed afterwards
// apart from the caches matching fills.
Stylesheet& ua_stylesheet(bool light);
std::string fill_ua_template(bool light);

}  // namespace ovex::userland::web
