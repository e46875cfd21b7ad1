// The viewer side of the remote_* builtins: how a script's description of
// a machine becomes a machine to reach, and the handle a viewing lives in.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vistarune/builtins/remote_builtins.h"
#include "vistarune/viewer/viewer.h"

namespace ovex::vistarune {

inline constexpr const char* kViewerKind = "remote_viewer";

// Loads the store and fills the machine, code and path mode of `ask` from
// the computer map (args[0]); false with err set when it names no machine.
bool parse_computer_arg(const std::vector<Value>& args, const char* builtin, Store& store, Viewer::Ask& ask,
                        std::string& err);

// A "remote_viewer" handle sharing the viewer.
Value viewer_handle(std::shared_ptr<Viewer> viewer);

// Blends the pointer picture over the canvas with its hot spot at x, y;
// false when there is no picture to draw.
bool blend_pointer(const CursorShape& c, uint32_t* pixels, int32_t cw, int32_t ch, int64_t x, int64_t y);

// The script's form of a folder listing.
Value listing_to_value(const Listing& listing);

}  // namespace ovex::vistarune
