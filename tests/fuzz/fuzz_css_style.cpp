// Any bytes as a page's own style: split into a document (with style
// attributes and presentational attributes) and a sheet, every element and
// its ::before/::after styled with var() and the CSS-wide keywords in play.
// The cascade must end without a crash, an over-read or unbounded growth.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "docs/css/apply.h"
#include "docs/css/cascade.h"
#include "docs/css/selector_match.h"
#include "docs/css/stylesheet.h"
#include "docs/css/ua_sheet.h"
#include "docs/markup/markup.h"

using namespace ovex::userland::web;

namespace {

void style_tree(const Node& n, const Style& parent, Stylesheet& ua, Stylesheet& author) {
    Style s = parent;
    if (n.kind == kNodeElement) {
        compute_style(s, n, parent, ua, author, 800);
        if (s.custom_props)
            for (const auto& [name, value] : s.custom_props->flattened())
                if (value.size() > kMaxSubstitutedBytes) std::abort();
        for (int after = 0; after < 2; ++after) {
            Style box;
            if (compute_pseudo_style(n, s, ua, author, 800, after != 0, &box) && box.content_text.find('\x01') != box.content_text.npos)
                std::abort();
        }
    }
    for (const auto& c : n.children) style_tree(*c, s, ua, author);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const size_t cut = text.find('\0');
    const std::string_view markup = cut == text.npos ? text : text.substr(0, cut);
    const std::string_view css = cut == text.npos ? text : text.substr(cut + 1);
    auto doc = parse_markup(markup);
    Stylesheet author = parse_stylesheet(css);
    // Each declaration alone, as a property handler reads it.
    for (const StyleRule& r : author.rules) {
        Style s;
        for (const Declaration& d : r.declarations) apply_property(s, d, Style{});
    }
    set_style_cache_enabled(true);
    style_tree(*doc, Style{}, ua_stylesheet(false), author);
    set_style_cache_enabled(false);
    reset_style_caches();
    style_tree(*doc, Style{}, ua_stylesheet(true), author);
    return 0;
}
