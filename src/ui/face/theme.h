// Colour arithmetic shared by the face painters, and the theme as CSS
// custom properties for the browser view of a face.
#pragma once

#include <cstdint>
#include <string>

namespace ovex::userland::face {

// R, G, B of a and b mixed by t, rounded half away from zero; a's alpha.
std::uint32_t mix_colour(std::uint32_t a, std::uint32_t b, double t);
// Dark ink on light colours, white on dark ones.
std::uint32_t ink_on(std::uint32_t colour);
// The colour, or the first tenth-step mix toward the palette's ink that
// reaches a contrast of 4.5 on the background; ink itself when none does.
std::uint32_t readable_colour(std::uint32_t colour, std::uint32_t background);
std::string css_hex(std::uint32_t colour);
std::string css_rgba(std::uint32_t colour, double alpha);
// One theme's custom properties, ";"-joined; an accent of 0 keeps the
// table's own.
std::string theme_vars_css(bool light, std::uint32_t accent);
// Follows the browser's preference unless the body names a theme.
std::string theme_page_css(std::uint32_t light_accent, std::uint32_t dark_accent);

}  // namespace ovex::userland::face
