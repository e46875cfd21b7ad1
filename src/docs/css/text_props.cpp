// The text and font properties: colour, accent colour, appearance, the
// font and its parts, line height, spacing, alignment, decoration,
// transform, white-space, breaks, list markers and generated content.
#include <algorithm>
#include <string>
#include <utility>

#include "docs/css/apply.h"
#include "docs/css/background.h"
#include "docs/css/color.h"
#include "docs/css/css_text.h"
#include "docs/css/property_family.h"
#include "hal/utf8.h"

namespace ovex::userland::web {

namespace {

// Only currentcolor and a colour that both parses and passes colour_shows write the field; any
// other text leaves the colour set so far. currentcolor reads the parent, because the element's
// own colour is the field being set here. colour_overrides repeats these conditions, so the two
// must change together.
void h_color(PropertyInput& c) {
    if (c.lower() == "currentcolor") {
        c.style.color = c.parent.color;
        return;
    }
    uint32_t col = 0;
    if (parse_style_color(c.value, col) && colour_shows(col)) c.style.color = col;
}

// Unlike in h_color, currentcolor here means the element's own colour, so color has to be applied
// first; the table entry's reads = "color" records that. auto is stored as 0, and unreadable text
// leaves the field alone.
void h_accent_color(PropertyInput& c) {
    const std::string& v = c.lower();
    uint32_t col = 0;
    if (v == "auto")
        c.style.accent_color = 0;
    else if (v == "currentcolor")
        c.style.accent_color = c.style.color;
    else if (parse_style_color(c.value, col) && colour_shows(col))
        c.style.accent_color = col;
}

void h_appearance(PropertyInput& c) {
    c.style.appearance_none = c.lower() == "none" ? 1 : 0;
}

// Relative sizes start from c.em: with an em of 15, "smaller" gives 12.5, "larger" gives 18 and
// 120% gives 18. Text that is neither a keyword, a pixel length nor a percentage returns without a
// write, which is what font_size_readable must report as false.
void h_font_size(PropertyInput& c) {
    const std::string& v = c.lower();
    // Fixed pixel sizes that do not scale with c.em. font_size_readable lists the same words, so a
    // new name belongs in both places.
    static const std::pair<const char*, float> kNamed[] = {
        {"xx-small", 9}, {"x-small", 11}, {"small", 13},   {"medium", 15},
        {"large", 18},   {"x-large", 22}, {"xx-large", 28}};
    if (v == "smaller") {
        c.style.font_size = c.em * 5 / 6;
        return;
    }
    if (v == "larger") {
        c.style.font_size = c.em * 6 / 5;
        return;
    }
    for (const auto& [name, size] : kNamed) {
        if (v == name) {
            c.style.font_size = size;
            return;
        }
    }
    const CssLength l = c.length(c.value);
    if (l.kind == kLengthPx)
        c.style.font_size = l.value + l.offset;
    else if (l.kind == kLengthPercent)
        c.style.font_size = l.value * c.em / 100;
    else
        return;
    // Only lengths and percentages get here, as the keywords have returned already. 80px ends up
    // as 64, and a negative result as 0.
    c.style.font_size = std::clamp(c.style.font_size, 0.0f, 64.0f);
}

// bold for 600 and above; false when the text is no weight number.
bool weight_number(std::string_view t, uint8_t& bold) {
    float n = 0;
    // The caller's bold is written only on success, so h_font_weight and h_font can pass the live
    // style field and keep its value when the text is a word or out of range. 599 gives 0 and 600
    // gives 1.
    if (!complete_number(t, n) || n < 1 || n > 1000) return false;
    bold = n >= 600 ? 1 : 0;
    return true;
}

// Weight is a single flag, so bolder and lighter simply set and clear it without looking at the
// parent's weight. Unknown words change nothing.
void h_font_weight(PropertyInput& c) {
    const std::string& v = c.lower();
    if (v == "bold" || v == "bolder")
        c.style.bold = 1;
    else if (v == "normal" || v == "lighter")
        c.style.bold = 0;
    else
        weight_number(v, c.style.bold);
}

void h_font_style(PropertyInput& c) {
    c.style.italic = c.lower() == "italic" || c.lower() == "oblique" ? 1 : 0;
}

// When no entry of the list is recognised, the three face flags keep what they had, so an unknown
// font does not undo an earlier choice.
void h_font_family(PropertyInput& c) {
    map_font_family(c.style, c.lower());
}

// Tests every token against every part instead of following the shorthand's grammar. In "italic
// bold 12px/1.5 georgia" the first two tokens set their flags, the third sets font_size 12, factor
// 1.5 and line height 18, and the family is mapped after the loop.
void h_font(PropertyInput& c) {
    Style& s = c.style;
    for (const std::string& token : split_css_tokens(c.value)) {
        const std::string t = css_lower(token);
        if (t == "bold" || t == "bolder")
            s.bold = 1;
        else if (t == "normal")
            s.bold = 0;
        weight_number(t, s.bold);
        if (t == "italic" || t == "oblique") s.italic = 1;
        const size_t slash = t.find('/');
        // Without a slash the count is npos, so the whole token is tried as a size.
        const CssLength size = c.length(std::string_view(t).substr(0, slash));
        // The range check applies to the size before its offset is added. A token outside 4 to 128
        // sets neither font size nor line height.
        if (size.kind == kLengthPx && size.value >= 4 && size.value <= 128) {
            s.font_size = size.value + size.offset;
            if (slash != std::string::npos) {
                const std::string_view lh = std::string_view(t).substr(slash + 1);
                float n = 0;
                size_t end = 0;
                // font_size has just been set from the same token, and the line height needs that
                // new value. Text left after the number means a unit: in "16px/1.5em" the number
                // stops before "em", so the length is resolved against 16 and gives 24.
                if (number_at_start(lh, n, end)) {
                    if (css_trim(lh.substr(end)).empty()) {
                        s.line_height_factor = n;
                        s.line_height = round_half_away(static_cast<double>(n) * s.font_size);
                    } else {
                        const CssLength l = parse_length(
                            lh, static_cast<float>(round_half_away(s.font_size)), kRem);
                        if (l.kind == kLengthPx)
                            s.line_height = round_half_away(l.value + l.offset);
                    }
                }
            }
        }
        if (has_part(t, "monospace") || has_part(t, "courier") || has_part(t, "consolas") ||
            has_part(t, "mono"))
            s.font_monospace = 1;
    }
    // Runs last because a recognised entry rewrites all three face flags. In "12px arial,
    // monospace" the loop sets font_monospace, then the first entry, arial, clears it again.
    map_font_family(s, c.lower());
}

// Keeps two fields in step: the height in pixels and, for a plain number, the factor it came from.
// A value of 1.5 at an own font size of 16 stores 24 and 1.5, while "normal" stores 0 in both.
// Since own_em is the element's own size, font-size must be applied before this.
void h_line_height(PropertyInput& c) {
    const std::string& v = c.lower();
    if (v == "normal") {
        c.style.line_height = 0;
        c.style.line_height_factor = 0;
        return;
    }
    float n = 0;
    size_t end = 0;
    // A number counts as a factor only when nothing but space follows it; "1.5em" falls through to
    // the length case.
    if (number_at_start(v, n, end) && css_trim(std::string_view(v).substr(end)).empty()) {
        c.style.line_height_factor = n;
        c.style.line_height = round_half_away(static_cast<double>(n) * c.own_em());
        return;
    }
    const CssLength l = parse_length(c.value, c.own_em(), kRem);
    if (l.kind == kLengthPx)
        c.style.line_height = round_half_away(l.value);
    else if (l.kind == kLengthPercent)
        c.style.line_height = round_half_away(static_cast<double>(l.value) * c.own_em() / 100);
    else
        return;
    // A length or percentage is fixed in pixels, so a factor left by an earlier declaration must
    // go. Unreadable text has returned above and keeps both fields.
    c.style.line_height_factor = 0;
}

// Writes on every call: "normal", percentages and unreadable text all give 0.
void h_letter_spacing(PropertyInput& c) {
    const std::string v = c.trimmed_lower();
    float out = 0;
    if (v != "normal") {
        const CssLength l = c.length(v);
        if (l.kind == kLengthPx) out = l.value + l.offset;
    }
    c.style.letter_spacing = out;
}

// Every text maps to some alignment, with left for whatever is not listed, so the table can use
// any_value as the override test.
void h_text_align(PropertyInput& c) {
    const std::string& v = c.lower();
    c.style.text_align = v == "center"                ? TextAlign::kCenter
                         : v == "right" || v == "end" ? TextAlign::kRight
                         : v == "justify"             ? TextAlign::kJustify
                                                      : TextAlign::kLeft;
}

// The flags add up across declarations: "underline" after "line-through" leaves both set. "none"
// is tested last, so it wins over other words in the same value.
void h_text_decoration(PropertyInput& c) {
    const std::string& v = c.lower();
    if (has_part(v, "underline")) c.style.underline = 1;
    if (has_part(v, "line-through")) c.style.line_through = 1;
    if (has_part(v, "none")) c.style.underline = c.style.line_through = 0;
}

void h_text_transform(PropertyInput& c) {
    const std::string v = c.trimmed_lower();
    using enum TextTransform;
    c.style.text_transform = v == "uppercase"    ? kUppercase
                             : v == "lowercase"  ? kLowercase
                             : v == "capitalize" ? kCapitalize
                                                 : kNone;
}

void h_text_overflow(PropertyInput& c) {
    c.style.text_ellipsis = has_part(c.lower(), "ellipsis") ? 1 : 0;
}

// pre-wrap and break-spaces share kPre with pre. Unknown text gives kNormal, so this handler too
// writes for any value.
void h_white_space(PropertyInput& c) {
    const std::string& v = c.lower();
    c.style.white_space = v == "pre" || v == "pre-wrap" || v == "break-spaces" ? WhiteSpace::kPre
                          : v == "nowrap"                                      ? WhiteSpace::kNowrap
                          : v == "pre-line" ? WhiteSpace::kPreLine
                                            : WhiteSpace::kNormal;
}

void h_break_inside(PropertyInput& c) {
    c.style.break_inside_avoid = c.lower() == "avoid" || c.lower() == "avoid-page" ? 1 : 0;
}

void h_list_style(PropertyInput& c) {
    c.style.list_marker = has_part(c.lower(), "none") ? 0 : 1;
}

// Setting bit 0x20 folds upper case onto lower, so 'A' (0x41) becomes 'a' and yields 10. v is
// untouched when the character is no hex digit.
bool hex_digit(char ch, uint32_t& v) {
    if (ch >= '0' && ch <= '9') return v = static_cast<uint32_t>(ch - '0'), true;
    ch = static_cast<char>(ch | 0x20);
    if (ch >= 'a' && ch <= 'f') return v = static_cast<uint32_t>(ch - 'a' + 10), true;
    return false;
}

// What is no scalar value shows as the replacement character.
void append_code_point(std::string& out, uint32_t cp) {
    // Six hex digits can reach 0xFFFFFF, so the upper bound is needed: \110000 becomes 0xFFFD.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    ovex::hal::append_utf8(out, cp);
}

// Joins the pieces of the value into one string. Quoted text goes in with its escapes resolved; an
// attribute reference goes in as its name between the bytes 1 and 2, because the handler does not
// look the attribute up. Other tokens add no text.
void h_content(PropertyInput& c) {
    const std::string_view v = css_trim(c.value);
    const std::string lower = css_lower(v);
    if (lower == "none" || lower == "normal") {
        // content_text is not cleared here, so has_content alone says that there is no content.
        c.style.has_content = 0;
        return;
    }
    std::string text;
    size_t i = 0;
    while (i < v.size()) {
        const char ch = v[i];
        if (css_space(ch)) {
            ++i;
            continue;
        }
        if (ch == '\'' || ch == '"') {
            ++i;
            while (i < v.size() && v[i] != ch) {
                // A backslash that is the value's last character has nothing to escape and is kept
                // as text. This test also guarantees that one more character can be read below.
                if (v[i] != '\\' || i + 1 >= v.size()) {
                    text += v[i++];
                    continue;
                }
                ++i;
                uint32_t cp = 0, digit = 0;
                size_t n = 0;
                while (n < 6 && i < v.size() && hex_digit(v[i], digit))
                    cp = cp * 16 + digit, ++i, ++n;
                if (n == 0) {
                    // No hex digit followed, so the character stands for itself. This is how an
                    // escaped quote gets into the text without ending the string.
                    text += v[i++];
                } else {
                    append_code_point(text, cp);
                    // One space after a hex escape belongs to the escape: "\41 B" gives "AB".
                    if (i < v.size() && css_space(v[i])) ++i;
                }
            }
            if (i < v.size()) ++i;  // the closing quote
        } else if (lower.compare(i, 5, "attr(") == 0) {
            // The match uses the lower-case copy but the name is cut from v, so its case is kept.
            // Both have the same length, so i fits either.
            const size_t close = v.find(')', i + 5);
            if (close == std::string_view::npos) break;
            text += '\x01';
            text += css_trim(v.substr(i + 5, close - i - 5));
            text += '\x02';
            i = close + 1;
        } else {
            while (i < v.size() && !css_space(v[i])) ++i;
        }
        // Set for each piece read, even one that adds no text, so an empty quoted string still
        // counts as content.
        c.style.has_content = 1;
    }
    c.style.content_text = std::move(text);
}

// The override tests: values that write all of the handler's fields.

bool any_value(std::string_view) {
    // Fits only handlers in which every text, known or not, ends in a write.
    return true;
}

// Runs the real mapping on a throwaway style, so the test cannot drift from what h_font_family
// does.
bool names_a_face(std::string_view v) {
    Style scratch;
    return map_font_family(scratch, css_lower(v));
}

// Must be false whenever h_color would write nothing. Otherwise an unreadable later colour could
// hide a good earlier one and the element would get neither.
bool colour_overrides(std::string_view v) {
    uint32_t col = 0;
    return css_lower(v) == "currentcolor" || (parse_style_color(v, col) && colour_shows(col));
}

bool font_size_readable(std::string_view v) {
    const std::string t = css_lower(v);
    static const char* const kWords[] = {"smaller", "larger", "xx-small", "x-small", "small",
                                         "medium",  "large",  "x-large",  "xx-large"};
    for (const char* w : kWords)
        if (t == w) return true;
    // Only the kind of the result matters here, so the em of 15 does not affect the answer.
    const CssLength l = parse_length(v, 15, kRem);
    return l.kind == kLengthPx || l.kind == kLengthPercent;
}

// Its em is the element's own font size: line-height reads font-size.
bool line_height_readable(std::string_view v) {
    const std::string t = css_lower(v);
    float n = 0;
    size_t end = 0;
    if (t == "normal" ||
        (number_at_start(t, n, end) && css_trim(std::string_view(t).substr(end)).empty()))
        return true;
    const CssLength l = parse_length(v, 15, kRem);
    return l.kind == kLengthPx || l.kind == kLengthPercent;
}

// Accepts what h_font_weight writes for; the local bold only takes the unused result.
bool font_weight_readable(std::string_view v) {
    const std::string t = css_lower(v);
    uint8_t bold = 0;
    return t == "bold" || t == "bolder" || t == "normal" || t == "lighter" ||
           weight_number(t, bold);
}

}  // namespace

// currentcolor in accent-color reads the colour set so far.
const std::vector<FamilyProperty>& text_properties() {
    // Built once on first use. Where an entry has a copier, it names all the fields that the
    // handler writes, so a handler that gains a field needs its copier extended too. font and
    // content have none.
    static const std::vector<FamilyProperty> list = {
        {"color", h_color, copy_fields<&Style::color>, colour_overrides},
        {.name = "accent-color",
         .handler = h_accent_color,
         .copier = copy_fields<&Style::accent_color>,
         .reads = "color"},
        {"appearance", h_appearance, copy_fields<&Style::appearance_none>},
        {"-webkit-appearance", h_appearance, copy_fields<&Style::appearance_none>},
        {"-moz-appearance", h_appearance},
        {"font", h_font},
        {"font-size", h_font_size, copy_fields<&Style::font_size>, font_size_readable},
        {"font-weight", h_font_weight, copy_fields<&Style::bold>, font_weight_readable},
        {"font-style", h_font_style, copy_fields<&Style::italic>},
        {"font-family", h_font_family,
         copy_fields<&Style::font_monospace, &Style::font_serif, &Style::font_arial>, names_a_face},
        {.name = "line-height",
         .handler = h_line_height,
         .copier = copy_fields<&Style::line_height, &Style::line_height_factor>,
         .overrides = line_height_readable,
         .reads = "font-size"},
        {"letter-spacing", h_letter_spacing, copy_fields<&Style::letter_spacing>},
        {"text-align", h_text_align, copy_fields<&Style::text_align>, any_value},
        {"text-decoration", h_text_decoration,
         copy_fields<&Style::underline, &Style::line_through>},
        {"text-decoration-line", h_text_decoration,
         copy_fields<&Style::underline, &Style::line_through>},
        {"text-transform", h_text_transform, copy_fields<&Style::text_transform>},
        {"text-overflow", h_text_overflow, copy_fields<&Style::text_ellipsis>},
        {"white-space", h_white_space, copy_fields<&Style::white_space>, any_value},
        {"break-inside", h_break_inside, copy_fields<&Style::break_inside_avoid>},
        {"page-break-inside", h_break_inside, copy_fields<&Style::break_inside_avoid>},
        {"list-style", h_list_style, copy_fields<&Style::list_marker>},
        {"list-style-type", h_list_style, copy_fields<&Style::list_marker>},
        {"content", h_content},
    };
    return list;
}

// The first entry that contains a known word decides, and later ones are not looked at: "foo,
// georgia, arial" gives serif. Words match anywhere in an entry and in lower case only, so callers
// pass lowered text. On false, no flag has been touched.
bool map_font_family(Style& s, std::string_view list) {
    auto any = [](std::string_view e, std::initializer_list<const char*> words) {
        for (const char* w : words)
            if (e.find(w) != std::string_view::npos) return true;
        return false;
    };
    size_t from = 0;
    while (from <= list.size()) {
        const size_t comma = list.find(',', from);
        const std::string_view e =
            list.substr(from, comma == std::string_view::npos ? list.npos : comma - from);
        // The order of the three tests matters. Monospace comes first so that "dejavu sans mono"
        // is not taken for sans, and sans comes before serif because "sans-serif" contains both
        // words.
        if (any(e, {"mono", "courier", "consolas", "menlo", "ui-monospace", "code"})) {
            s.font_monospace = 1, s.font_serif = 0, s.font_arial = 0;
            return true;
        }
        if (any(e, {"sans", "arial", "helvetica", "system-ui", "ui-rounded", "segoe", "roboto",
                    "verdana", "tahoma", "inter", "-apple-system", "blinkmacsystemfont",
                    "trebuchet"})) {
            s.font_monospace = 0, s.font_serif = 0;
            // A sans face such as roboto leaves all three flags at 0, so the return value, not the
            // flags, tells that a face was recognised.
            s.font_arial = any(e, {"arial", "helvetica", "liberation sans", "arimo"}) ? 1 : 0;
            return true;
        }
        if (any(e, {"serif", "georgia", "times", "garamond", "palatino", "cambria", "charter",
                    "book"})) {
            s.font_monospace = 0, s.font_serif = 1, s.font_arial = 0;
            return true;
        }
        if (comma == std::string_view::npos) break;
        from = comma + 1;
    }
    return false;
}

}  // namespace ovex::userland::web
