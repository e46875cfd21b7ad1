// The browser form of a ui.pane's widgets: one widget value, with its
// children, as the HTML fragment the pane client works on.
#pragma once

#include <string>

#include "core/value/value.h"

namespace ovex::userland::velth {

class FacePane;

// Appends the widget's HTML to `out`; false with `err` set when it cannot
// be written (what was appended before stays; callers drop the whole text).
bool render_widget_html(FacePane& pane, const Value& widget, std::string& out, std::string& err, int depth);

}  // namespace ovex::userland::velth
