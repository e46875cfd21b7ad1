// Panels, dialogs and sections, and the widgets a face defines itself.
#pragma once

#include <cstdint>
#include <string>

#include "ui/face/layout.h"

namespace ovex::userland::face {

// The first component of the face named by the kind word; null when none.
const Component* find_component(const FaceSpec& spec, const std::string& kind);
// Binds the component's parameters from the widget (bound options, plain
// options, then its label and flag words in turn, then the defaults) as
// locals, lays its body out one widget under the other and restores the
// locals. Answers the height used.
std::int32_t layout_component(Layout& lay, const Component& c, const Widget& w, std::int32_t x, std::int32_t y,
                              std::int32_t width, std::int32_t avail, std::uint32_t depth);

// Whether a section ("accordion", "collapsible", "details") is open, as its
// layout shows it: its "open" or "expanded" value, else the field, state or
// let under its key, else its flags.
bool section_open(Layout& lay, const Widget& w);

// Installs "panel", "modal", "dialog", "overlay", "accordion",
// "collapsible" and "details" with the layout dispatcher.
void register_panel_kinds();

}  // namespace ovex::userland::face
