// Old HTML's presentational attributes (bgcolor, border, align, width, font
// size...) as declarations, which the cascade ranks between the default
// sheet and the author's.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "docs/css/stylesheet.h"
#include "docs/markup/markup.h"

namespace ovex::userland::web {

std::vector<Declaration> presentational_hints(const Node& element);
// An attribute length: 100 and 100px give 100px, 50% stays, auto gives "".
std::string html_length(std::string_view value);

}  // namespace ovex::userland::web
