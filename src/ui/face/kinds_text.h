// Layouts of the kinds that show text: paragraphs ("text", "label",
// "heading"), in-place editable lines, data lists, outlines and tag pills.
#pragma once

#include <cstdint>

#include "ui/face/layout.h"

namespace ovex::userland::face {

// Installs the layouts of this file's kinds with the dispatcher.
void register_text_kinds();

std::int32_t layout_text(Layout& lay, const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width,
                         std::int32_t avail, std::uint32_t depth);
std::int32_t layout_editable(Layout& lay, const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width,
                             std::int32_t avail, std::uint32_t depth);
std::int32_t layout_list(Layout& lay, const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width,
                         std::int32_t avail, std::uint32_t depth);
std::int32_t layout_tree(Layout& lay, const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width,
                         std::int32_t avail, std::uint32_t depth);
std::int32_t layout_tags(Layout& lay, const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width,
                         std::int32_t avail, std::uint32_t depth);

}  // namespace ovex::userland::face
