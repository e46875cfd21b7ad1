// Grid track lists and line texts as authors write them: sizing never
// returns more than the kept tracks or a track below the minimum, and a
// grid and flex container styled by the input lay out without failing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "docs/css/stylesheet.h"
#include "docs/layout/flex_grid.h"
#include "docs/layout/layout.h"
#include "docs/markup/markup.h"

namespace web = ovex::userland::web;

namespace {

void require(bool cond) {
    if (!cond) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::int32_t> sizes;
    std::vector<std::uint8_t> kinds;
    for (std::int32_t available : {0, 1, 350, 100000}) {
        web::size_grid_tracks(sizes, text, available, 10, 15, nullptr, &kinds, 3);
        require(!sizes.empty() && sizes.size() <= web::kMaxGridTracks && kinds.size() == sizes.size());
        for (std::int32_t s : sizes) require(s >= 8);
    }
    std::int32_t start = 0, span = 0;
    web::parse_grid_line(text, start, span);
    require(start >= -1 && span >= 1);
    if (size > 2000) return 0;
    const std::string doc =
        "<html><body><div style='display:grid;grid-template-columns:" + text + ";grid-template-areas:" + text +
        "'><p style='grid-area:" + text + "'>a</p><p style='grid-row:" + text + "'>b</p><p>c</p></div>"
        "<div style='display:flex;flex-flow:wrap;flex:" + text + "'><p style='flex:" + text + "'>d</p>e</div></body></html>";
    web::LaidOutDocument laid;
    laid.root = web::parse_markup(doc);
    web::Stylesheet sheet;
    web::FontCallbacks fonts;
    fonts.advance = [](std::string_view t, const web::FontKey&) { return static_cast<int>(t.size()) * 8; };
    fonts.line_height = [](const web::FontKey&) { return 18; };
    web::lay_out_document(laid, sheet, fonts, 600, 0);
    return 0;
}
