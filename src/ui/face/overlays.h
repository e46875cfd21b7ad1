// What floats above a pane: the flyout (side panel or bottom sheet), the
// open menu or select list and the date picker's month calendar. Laid out
// after the pinned bars; the rows and cells recorded here are what taps on
// them are tested against.
#pragma once

#include <cstdint>
#include <vector>

#include "ui/face/layout.h"

namespace ovex::userland::face {

// The overlays of one pass, in painting order; `flyouts` are the roots
// pinned "flyout" (only the last is shown).
void layout_overlays(Layout& lay, const std::vector<const Widget*>& flyouts);

// Calendar arithmetic: weekday of the 1st (0 = Sunday) and days in a month.
int first_weekday(int year, int month);
int days_in_month(int year, int month);

}  // namespace ovex::userland::face
