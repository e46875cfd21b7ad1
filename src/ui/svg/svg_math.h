// Numbers, affine matrices, transform lists and the viewBox mapping that
// every part of the SVG renderer reads its geometry through.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ovex::userland::velth {

struct SvgMatrix {
    float a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
    SvgMatrix() = default;
    SvgMatrix(float a_, float b_, float c_, float d_, float e_, float f_) : a(a_), b(b_), c(c_), d(d_), e(e_), f(f_) {}
    // This times `other`: `other` applies to points first.
    SvgMatrix multiply(const SvgMatrix& other) const;
    bool invert(SvgMatrix& out) const;
    void apply(float x, float y, float& ox, float& oy) const {
        ox = a * x + c * y + e;
        oy = b * x + d * y + f;
    }
};

// Reads numbers forward through a text; a failed read leaves the position
// after the skipped separators.
struct NumberCursor {
    std::string_view text;
    size_t pos = 0;
    explicit NumberCursor(std::string_view t) : text(t) {}
    void skip_separators();
    bool next_number(float& out);
    // A number and the absolute unit that may follow it, in user units.
    bool next_length(float& out);
};

bool is_svg_separator(char c);
// The C library's atof on a view, locale-free.
double svg_atof(std::string_view text);
// Copy without blanks (space, tab, LF, CR) and with ASCII letters lowered.
std::string squash_lower(std::string_view text);

// User units (CSS pixels) per unit for px, pt, pc, mm, cm and in, in any
// letter case; 0 for anything else.
double svg_unit_scale(std::string_view unit);
// A length: svg_atof of the text, converted at 96 units per inch when an
// absolute unit follows the number. Other suffixes (em, %) are left as the
// bare number for the caller to read.
double svg_length(std::string_view text);

std::vector<float> parse_number_list(std::string_view text);
std::vector<float> parse_length_list(std::string_view text);
float parse_float_or(std::string_view text, float fallback);
float parse_length_or(std::string_view text, float fallback);
float parse_number_or_percent(std::string_view text, float fallback, bool percent_of_reference, float reference);
SvgMatrix parse_transform(std::string_view text);
SvgMatrix viewbox_transform(float min_x, float min_y, float vb_w, float vb_h, float width, float height,
                            std::string_view aspect);

}  // namespace ovex::userland::velth
