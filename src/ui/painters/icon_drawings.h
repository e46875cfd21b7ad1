// The built-in drawings of the 69 vector icons; the icon table starts with
// them, so every caller of `paint_icon` gets them without any set-up.
#pragma once

#include "ui/painters/paint_icon.h"

namespace ovex::userland::velth::painters {

// The built-in drawing of icon 1..69, or null outside that range.
IconDrawing builtin_icon_drawing(int icon);

}  // namespace ovex::userland::velth::painters
