/*
 * Builds the default style sheet by putting one theme's colours into a shared CSS text and parsing
 * the result. ua_stylesheet is the cached way in: on the first request for a theme it calls
 * fill_ua_template, parses the text and keeps the sheet for the life of the process. Both themes
 * come from the same template, so a rule added there reaches both, and only the values in the slot
 * table differ.
 */
#include "docs/css/ua_sheet.h"

#include <mutex>
#include <string_view>

namespace ovex::userland::web {

namespace {

// Names between dollar signs are slots that must be filled before parsing. The order of rules
// matters, since among rules of equal weight the later one wins: li is made a block in the first
// group and turned into a list-item further down.
constexpr std::string_view UA_TEMPLATE = R"CSS(
/* page and hidden elements */
html, body { display: block; background: $GROUND$; font-size: 15px }
body { margin: 8px }
head, script, style, meta, link, title, noscript, template, base, param, source, track { display: none }
div, section, article, aside, header, footer, nav, main, figure, figcaption, address, hgroup, details, summary,
form, fieldset, dl, dt, dd, blockquote, pre, table, caption, tbody, thead, tfoot, colgroup, col, iframe, hr, p,
ul, ol, li { display: block }
video, audio, canvas, img, svg { display: inline-block }
audio:not([controls]) { display: none }
video { object-fit: contain; background: #000000 }
p { margin: 12px 0 12px 0 }
/* headings */
h1 { display: block; font-size: 30px; font-weight: bold; margin: 22px 0 14px 0 }
h2 { display: block; font-size: 24px; font-weight: bold; margin: 20px 0 12px 0 }
h3 { display: block; font-size: 19px; font-weight: bold; margin: 18px 0 10px 0 }
h4 { display: block; font-size: 16px; font-weight: bold; margin: 16px 0 8px 0 }
h5, h6 { display: block; font-size: 15px; font-weight: bold; margin: 14px 0 8px 0 }
/* phrasing */
b, strong, th { font-weight: bold }
i, em, cite, var, dfn, address { font-style: italic }
u, ins { text-decoration: underline }
s, strike, del { text-decoration: line-through }
small { font-size: 12px }
big { font-size: 18px }
code, kbd, samp, tt { font-family: monospace; font-size: 14px }
/* code keeps its dark panel in both themes */
pre { font-family: monospace; white-space: pre; margin: 12px 0 12px 0; padding: 10px; background: #1b1b1b;
      border: 1px solid #2c2c2c; color: #dcdcdc }
a { color: $LINK$; text-decoration: underline }
/* lists, quotations, rules */
ul, ol { margin: 12px 0 12px 0; padding-left: 30px }
li { display: list-item; margin: 3px 0 3px 0 }
ul ul, ol ol, ul ol, ol ul { margin: 2px 0 2px 0 }
blockquote { margin: 12px 0 12px 26px; padding-left: 12px; border-left: 3px solid $RULE$ }
hr { display: block; margin: 14px 0 14px 0; border-top: 1px solid $RULE$ }
center { display: block }
/* tables: left alignment stops an enclosing center from centring cells */
table { display: table; text-align: left }
tr { display: table-row }
td, th { display: table-cell; padding: 4px 8px 4px 8px }
caption { display: block; font-style: italic; margin: 4px 0 4px 0 }
dt { font-weight: bold; margin: 8px 0 2px 0 }
dd { margin: 0 0 8px 26px }
figure { margin: 14px 0 14px 0 }
figcaption { font-size: 13px; margin: 4px 0 0 0 }
mark { background: $MARKBG$; color: $MARKINK$ }
/* form controls */
button, input, select, textarea { display: inline-block; border: 1px solid $CTLEDGE$; padding: 1px 2px 1px 2px;
      background: $FIELDBG$; color: $FIELDINK$; border-radius: 2px; text-align: left; font-size: 13.333333px }
select { padding: 1px 4px 1px 4px; border-radius: 3px; box-sizing: border-box }
button, input[type=submit], input[type=button], input[type=reset] { background: $BTNFACE$;
      padding: 1px 6px 1px 6px; border-radius: 3px; text-align: center }
button:hover, input[type=submit]:hover, input[type=button]:hover, input[type=reset]:hover {
      background: $BTNHOVER$ }
input:disabled, textarea:disabled, select:disabled, button:disabled { background: $DISBG$; color: $DISINK$;
      border-color: $DISEDGE$ }
input[type=checkbox], input[type=radio] { border: 0; padding: 0; background: transparent;
      margin: 3px 3px 3px 4px }
input[type=radio] { margin: 3px 3px 0 5px }
/* important, so that author rules cannot bring a hidden input back */
input[type=hidden] { display: none !important }
img { display: inline-block }
abbr { text-decoration: underline }
sup, sub { font-size: 11px }
nav a { text-decoration: none }
)CSS";

struct Slot {
    std::string_view slot, dark, light;
};

// Columns are slot, dark, light. Every slot used in the template needs a row here, because a name
// without one would stay in the text and reach the CSS parser as written. The closing dollar sign
// is part of the name, so one slot cannot match the beginning of a longer one.
constexpr Slot UA_SLOTS[] = {
    {"$GROUND$", "#121212", "#ffffff"},   {"$LINK$", "#6fb6ff", "#0b57a4"},    {"$RULE$", "#3a3a3a", "#c8c8c8"},
    {"$MARKBG$", "#4a4416", "#fff1a8"},   {"$MARKINK$", "#f7f0c0", "#2b2600"}, {"$FIELDBG$", "#202020", "#ffffff"},
    {"$FIELDINK$", "#dcdcdc", "#000000"}, {"$CTLEDGE$", "#3d3d3d", "#767676"}, {"$BTNFACE$", "#2f2f2f", "#efefef"},
    {"$BTNHOVER$", "#3a3a3a", "#e5e5e5"}, {"$DISBG$", "#262626", "#fafafa"},   {"$DISINK$", "#8a8a8a", "#6d6d6d"},
    {"$DISEDGE$", "#333333", "#d6d6d6"},
};

}  // namespace

std::string fill_ua_template(bool light) {
    std::string text(UA_TEMPLATE);
    for (const Slot& s : UA_SLOTS) {
        const std::string_view value = light ? s.light : s.dark;
        size_t at = 0;
        // Replaces every occurrence, as a slot may serve several rules; $RULE$ colours both the
        // blockquote border and the hr line.
        while ((at = text.find(s.slot, at)) != std::string::npos) {
            text.replace(at, s.slot.size(), value);
            // Continues after the inserted colour, whose length can differ from the slot's:
            // "$LINK$" has 6 characters and "#6fb6ff" has 7, so the search moves on by 7.
            at += value.size();
        }
    }
    return text;
}

Stylesheet& ua_stylesheet(bool light) {
    // Each theme has its own flag and sheet at the same index, 0 for dark and 1 for light, so
    // asking for one theme does not build the other.
    static std::once_flag once[2];
    static Stylesheet sheets[2];
    const int t = light ? 1 : 0;
    // Threads that arrive during the first build wait here until it is done, so none sees a
    // half-filled sheet. If the build throws, the flag stays unset and the next call tries again.
    std::call_once(once[t], [&] { sheets[t] = parse_stylesheet(fill_ua_template(light)); });
    // Callers get a reference to the one shared sheet, not a copy, so a change made through it is
    // seen by all users of that theme.
    return sheets[t];
}

}  // namespace ovex::userland::web
