// The clickable kinds: buttons, the menu button, checkboxes, switches, tab
// strips, selects, date pickers, sliders and ratings. Taps read the same
// option and measure readers, so a tap lands where the layout drew.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/face/layout.h"

namespace ovex::userland::face {

// Registers the layouts of these kinds with the dispatcher (once).
void install_button_kinds();

// The tabs a strip shows: its options, else "Tab 1" and "Tab 2".
std::vector<std::string> tab_options(Layout& lay, const Widget& w);
// How far right of the box's left edge a rating's first star starts, for
// a rating laid out `width` wide: the drawn label's width + 12, or 0.
std::int32_t rating_stars_left(Layout& lay, const Widget& w, std::int32_t width);
// Truth of a checkbox or switch as the layout shows it.
bool checkbox_ticked(Layout& lay, const Widget& w);
bool switch_on(Layout& lay, const Widget& w);

}  // namespace ovex::userland::face
