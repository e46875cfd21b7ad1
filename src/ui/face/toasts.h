// Toasts and the level notice as the pane layout pass draws them, over
// everything but the press highlight.
#pragma once

namespace ovex::userland::face {

class Layout;

// Ages, removes and lays out the toasts, then the level notice.
void layout_toasts(Layout& lay);

}  // namespace ovex::userland::face
