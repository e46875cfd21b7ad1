// Layouts of the text-entry kinds ("field", "input", "editor", "file") and
// the drawing area ("paint"), and the text items they share with the text
// kinds.
#pragma once

#include <cstdint>
#include <string>

#include "ui/face/layout.h"

namespace ovex::userland::face {

// Installs the layouts of this file's kinds with the dispatcher.
void register_field_kinds();

// One text item at (x, y), its measured width wide and a line + 2 high,
// with a text hit box over it; nothing for an empty text. Answers the
// width.
std::int32_t push_text_token(Layout& lay, const std::string& text, std::int32_t x, std::int32_t y,
                             const FontKey& font, std::uint32_t colour, const Widget* widget);

std::int32_t layout_field(Layout& lay, const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width,
                          std::int32_t avail, std::uint32_t depth);
std::int32_t layout_file(Layout& lay, const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width,
                         std::int32_t avail, std::uint32_t depth);
std::int32_t layout_editor(Layout& lay, const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width,
                           std::int32_t avail, std::uint32_t depth);
std::int32_t layout_paint(Layout& lay, const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width,
                          std::int32_t avail, std::uint32_t depth);

}  // namespace ovex::userland::face
