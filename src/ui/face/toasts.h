// Toasts and the level notice as the pane layout pass draws them, over
// everything but the press highlight.
#pragma once

namespace ovex::userland::face {

class Layout;

// Ages, removes and lays out the toasts, then the level notice.
void layout_toasts(Layout& lay);
// The say statement's toast, and icons found by name everywhere the engine
// paints them.
void install_toast_hooks();

}  // namespace ovex::userland::face
