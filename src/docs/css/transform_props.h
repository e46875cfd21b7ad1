// The transform family of properties: the function list, the individual
// translate, rotate and scale, the two origins, perspective,
// transform-style and backface-visibility.
#pragma once

#include <string_view>

#include "docs/css/style.h"

namespace ovex::userland::web {

// Applies one declaration of the family named `name` (lower case). `em` is
// the parent's font size basis, `own_em` the element's own. False when the
// name is not one of the family.
bool apply_transform_property(Style& s, std::string_view name, std::string_view value, float em, float own_em);

// "translatex" and the like: mode 0 x, 1 y, 2 both.
void apply_translate_function(Style& s, std::string_view lowered, std::string_view function, int mode, float em);
// left/center/right/top/bottom as a percentage; is_vertical for top and bottom.
bool origin_keyword(std::string_view token, CssLength& length, bool& is_vertical);
// A number at the start, a percentage divided by 100; 1 when none reads.
float parse_scale_factor(std::string_view token);

}  // namespace ovex::userland::web
