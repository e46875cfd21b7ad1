// One page of a paged HTML document as an ARGB picture, drawn the way the
// PDF writer prints it: white paper, the page's items, header and footer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "docs/paged/paged_layout.h"

namespace ovex::userland::velth {

// The page picture's canvas and its scale (pixels per point).
struct PagePicture {
    double scale = 1.0;
    std::vector<uint32_t>* pixels = nullptr;
    int32_t width = 0, height = 0;
};

// Page `index` (from 0) of a laid-out document at `scale`. An index
// outside the layout's pages and pictures above the decoders' limits are
// refused.
bool render_page_image(const PagedLayout& layout, int index, double scale, int32_t& width,
                       int32_t& height, std::vector<uint32_t>& pixels, std::string& err);

// A rectangle in pixels; a positive size covers at least one pixel.
void fill_page_rect(PagePicture& pic, double x, double y, double w, double h, uint32_t color);

// Text by its top-left corner; size and letter spacing in points.
void draw_page_text(PagePicture& pic, const std::string& text, double x, double y, double size,
                    bool bold, bool italic, uint32_t color, double letter_spacing);

// Pictures decoded for page pictures on this thread so far, failures
// included; tests read it to see that a picture shown twice is decoded once.
uint64_t page_picture_decodes();

}  // namespace ovex::userland::velth
