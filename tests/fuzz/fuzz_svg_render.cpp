// Any markup through the SVG renderer at 64 x 64, text in the built-in fonts
// included: a picture of that size comes back, whatever references, nesting
// or numbers the text holds.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "docs/markup/svg_tree.h"
#include "ui/fonts/builtin_fonts.h"
#include "ui/svg/svg_render.h"

using namespace ovex::userland::velth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ovex::userland::web::install_svg_readers();
    ensure_builtin_fonts();  // so that text reaches its layout and glyphs
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto doc = ovex::userland::web::svg_tree_from_markup(*ovex::userland::web::parse_markup(text));
    const SvgNode* svg = find_svg_element(*doc, "svg");
    const DecodedImage d = render_svg(svg ? *svg : *doc, 64, 64, 0xFF336699u);
    if (!d.ok || d.width != 64 || d.height != 64 || d.pixels.size() != 64u * 64u) std::abort();
    return 0;
}
