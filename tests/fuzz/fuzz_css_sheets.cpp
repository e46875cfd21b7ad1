// Any bytes as a style sheet, and as a selector list matched against a small
// document (and against the sheet's own rules): parsing and matching must end
// without a crash, an over-read or unbounded recursion.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "docs/css/rule_match.h"
#include "docs/css/selector_match.h"
#include "docs/css/stylesheet.h"
#include "docs/markup/markup.h"

using namespace ovex::userland::web;

namespace {

void each_element(const Node& n, std::string_view selectors, Stylesheet& sheet) {
    if (n.kind == kNodeElement) {
        (void)match_selector_text(n, selectors);
        std::vector<MatchedDecl> out;
        int32_t order = 0;
        match_rules(n, sheet, 2, 800, order, out);
        bool hit = false;
        match_pseudo_rules(n, sheet, 2, 0, 800, order, hit, out);
        for (const MatchedDecl& m : out)
            if (!m.declaration) std::abort();
    }
    for (const auto& c : n.children) each_element(*c, selectors, sheet);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    Stylesheet sheet = parse_stylesheet(text);
    for (const StyleRule& r : sheet.rules)
        // A rule whose selector the matcher cannot read keeps its text and no
        // selectors: it matches nothing.
        if (r.declarations.empty() || (r.selectors.empty() && r.selector_text.empty())) std::abort();
    static const auto doc = parse_markup(
        "<html><body><div id=a class='x y'><p class=x>t<b title='en-US'></b></p><p></p>"
        "<input required><select><option selected>o</option></select></div><ul><li><li><li></ul></body></html>");
    set_style_cache_enabled(true);
    each_element(*doc, text, sheet);
    set_style_cache_enabled(false);
    reset_selector_caches();
    return 0;
}
