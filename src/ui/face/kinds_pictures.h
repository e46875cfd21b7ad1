// The picture kinds: "canvas" shows a picture the host shares by name,
// inline or as a backdrop behind the pane; "image" shows a picture file,
// read through the host and decoded once.
#pragma once

namespace ovex::userland::face {

// Registers "canvas", "image" and "img" with the per-kind dispatcher.
void install_picture_kinds();

}  // namespace ovex::userland::face
