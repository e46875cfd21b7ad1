/*
 * Reads background values out of text and into Style fields or plain outputs. A value is first cut
 * at its top-level commas to isolate one layer, then at white space outside parentheses, and the
 * size, repeat and position readers work on the resulting tokens. The shorthand reader runs that
 * whole path itself: it resets the fields, takes the url, sorts the remaining tokens into repeat,
 * size and position lists and hands each list to the reader the single properties use. Nothing is
 * kept between calls.
 */
#include "docs/css/background.h"

#include "docs/css/color.h"
#include "docs/css/css_text.h"

namespace ovex::userland::web {

namespace {

// Calls top(i) for each character outside quotes and parentheses (the
// parentheses themselves excluded); depth never drops below 0.
template <typename Top>
void scan_top_level(std::string_view text, Top top) {
    char quote = 0;
    int depth = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // While a quote is open, only the same quote character matters, so a parenthesis or comma
        // inside a quoted string changes neither depth nor the layers.
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (depth > 0) --depth;
        } else if (depth == 0) {
            top(i);
        }
    }
}

// Positions of the commas that separate layers.
std::vector<size_t> layer_commas(std::string_view text) {
    // Positions come out in ascending order, which lets the first layer end at front() and the
    // last one start after back(). For "url(a,b), red" only position 8 is returned, as the comma
    // at 5 lies inside parentheses.
    std::vector<size_t> out;
    scan_top_level(text, [&](size_t i) {
        if (text[i] == ',') out.push_back(i);
    });
    return out;
}

bool is_repeat_keyword(const std::string& t) {
    return t == "repeat" || t == "no-repeat" || t == "repeat-x" || t == "repeat-y" || t == "space" || t == "round";
}

bool is_ignored_keyword(const std::string& t) {
    return t == "scroll" || t == "fixed" || t == "local" || t == "border-box" || t == "padding-box" ||
           t == "content-box" || t == "none";
}

bool is_position_keyword(const std::string& t) {
    return t == "left" || t == "right" || t == "top" || t == "bottom" || t == "center";
}

// One axis of a position during the three and four token forms. set marks an axis a keyword has
// already claimed, so a second claim can be refused.
struct Axis {
    bool set = false;
    float pct = 50, px = 0;
};

}  // namespace

std::vector<std::string> split_css_tokens(std::string_view text) {
    std::vector<std::string> out;
    std::string cur;
    int depth = 0;
    for (char c : text) {
        if (c == '(') ++depth;
        else if (c == ')' && depth > 0) --depth;
        // Inside parentheses white space is an ordinary character, so "rgb(1, 2, 3) red" gives two
        // tokens and not four.
        if (depth == 0 && css_space(c)) {
            if (!cur.empty()) out.push_back(std::move(cur));
            // A moved-from string has an unspecified value; clearing it guarantees that the next
            // token starts empty.
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(std::move(cur));
    return out;
}

std::string first_css_layer(std::string_view text) {
    const auto commas = layer_commas(text);
    return std::string(commas.empty() ? text : text.substr(0, commas.front()));
}

std::string last_css_layer(std::string_view text) {
    const auto commas = layer_commas(text);
    return std::string(commas.empty() ? text : text.substr(commas.back() + 1));
}

std::vector<std::string> first_layer_tokens(std::string_view text) {
    auto tokens = split_css_tokens(first_css_layer(text));
    // The whole token is lowered, url() text included, so an address whose case matters has to
    // come from the original text, as extract_css_url takes it.
    for (std::string& t : tokens) t = css_lower(t);
    return tokens;
}

bool extract_css_url(std::string_view text, std::string& url) {
    size_t at = std::string_view::npos;
    // The bound keeps text[i + 3] in range, and texts shorter than four characters skip the loop.
    // Setting bit 0x20 folds upper-case letters to lower case, so "URL(" matches too.
    for (size_t i = 0; i + 3 < text.size(); ++i) {
        if ((text[i] | 0x20) == 'u' && (text[i + 1] | 0x20) == 'r' && (text[i + 2] | 0x20) == 'l' &&
            text[i + 3] == '(') {
            at = i + 4;
            break;
        }
    }
    if (at == std::string_view::npos) return false;
    while (at < text.size() && css_space(text[at])) ++at;
    if (at >= text.size()) return false;
    // A quoted address runs to the matching quote, so it may contain a closing parenthesis.
    // Without that quote the result is false and url stays as it was.
    if (text[at] == '\'' || text[at] == '"') {
        const size_t end = text.find(text[at], at + 1);
        if (end == std::string_view::npos) return false;
        url = std::string(text.substr(at + 1, end - at - 1));
        return true;
    }
    const size_t close = text.find(')', at);
    if (close == std::string_view::npos) return false;
    // Trailing white space is dropped from an unquoted address. The end > at test stops the walk
    // at the start, so "url( )" succeeds with an empty url.
    size_t end = close;
    while (end > at && css_space(text[end - 1])) --end;
    url = std::string(text.substr(at, end - at));
    return true;
}

bool parse_angle(std::string_view text, float& radians) {
    constexpr float kPi = 3.1415927f;
    size_t p = 0;
    while (p < text.size() && text[p] == ' ') ++p;
    float n = 0;
    if (!parse_css_number(text, p, n)) return false;
    std::string_view unit = text.substr(p);
    while (!unit.empty() && unit.back() == ' ') unit.remove_suffix(1);
    // A quarter turn can be written 90deg, 100grad or 0.25turn, each giving about 1.5708. A number
    // without a unit is accepted only when it is zero; a failed read leaves radians untouched.
    if (unit == "deg") radians = n * kPi / 180.0f;
    else if (unit == "rad") radians = n;
    else if (unit == "grad") radians = n * kPi / 200.0f;
    else if (unit == "turn") radians = n * 2.0f * kPi;
    else if (unit.empty() && n == 0) radians = 0;
    else return false;
    return true;
}

void parse_background_size(Style& style, const std::vector<std::string>& tokens, float em, int32_t rem) {
    if (tokens.empty()) return;
    if (tokens[0] == "cover") {
        style.bg_size_mode = BgSize::kCover;
    } else if (tokens[0] == "contain") {
        style.bg_size_mode = BgSize::kContain;
    } else if (tokens.size() == 1 && tokens[0] == "auto") {
        // Only a lone auto means automatic sizing; with a second token, auto goes through the
        // length branch like other values.
        style.bg_size_mode = BgSize::kAuto;
    } else {
        style.bg_size_mode = BgSize::kLengths;
        style.bg_size_x = parse_length(tokens[0], em, rem);
        // A single length leaves the second axis at the default CssLength instead of repeating the
        // first.
        style.bg_size_y = tokens.size() > 1 ? parse_length(tokens[1], em, rem) : CssLength{};
    }
}

BgRepeat parse_bg_repeat(const std::vector<std::string>& tokens, BgRepeat fallback) {
    if (tokens.empty()) return fallback;
    const std::string& a = tokens[0];
    if (a == "repeat-x") return BgRepeat::kX;
    if (a == "repeat-y") return BgRepeat::kY;
    // space and round count as repeating, since BgRepeat records only which axes repeat. repeat-x
    // and repeat-y were answered above because each settles both axes alone.
    if (a != "repeat" && a != "no-repeat" && a != "space" && a != "round") return fallback;
    // One keyword holds for both axes, two are x then y.
    const bool x = a != "no-repeat";
    // "no-repeat repeat" gives x false and y true, hence kY; a lone "no-repeat" holds for both
    // axes and gives kNone.
    const bool y = (tokens.size() == 1 ? a : tokens[1]) != "no-repeat";
    return x ? (y ? BgRepeat::kBoth : BgRepeat::kX) : (y ? BgRepeat::kY : BgRepeat::kNone);
}

bool parse_bg_position_item(std::string_view token, float em, int32_t rem, float& pct, float& px, bool& horizontal,
                            bool& vertical) {
    // All outputs are cleared before anything is read, even when the token then fails. left and
    // top rely on this for their 0 percent. The returns below assign and yield true in one
    // expression.
    pct = 0, px = 0, horizontal = false, vertical = false;
    if (token == "left") return horizontal = true;
    if (token == "right") return pct = 100, horizontal = true;
    if (token == "top") return vertical = true;
    if (token == "bottom") return pct = 100, vertical = true;
    // center raises neither direction flag, so the caller may place it on either axis.
    if (token == "center") return pct = 50, true;
    const CssLength l = parse_length(token, em, rem);
    if (l.kind == kLengthPercent) return pct = l.value, true;
    if (l.kind == kLengthPx) return px = l.value + l.offset, true;
    return false;
}

void parse_bg_position(const std::vector<std::string>& tokens, float em, int32_t rem, float& x_pct, float& y_pct,
                       float& x_px, float& y_px) {
    if (tokens.size() == 1 || tokens.size() == 2) {
        float p1 = 0, o1 = 0;
        bool h1 = false, v1 = false;
        if (!parse_bg_position_item(tokens[0], em, rem, p1, o1, h1, v1)) return;
        if (tokens.size() == 1) {
            // With one token the other axis is centred: "top" gives x 50% and y 0%, while "20px"
            // gives x 20px and y 50%.
            if (v1) x_pct = 50, x_px = 0, y_pct = p1, y_px = o1;
            else x_pct = p1, x_px = o1, y_pct = 50, y_px = 0;
            return;
        }
        float p2 = 0, o2 = 0;
        bool h2 = false, v2 = false;
        if (!parse_bg_position_item(tokens[1], em, rem, p2, o2, h2, v2)) return;
        // Tokens are taken as x then y unless the first is vertical or the second horizontal. "top
        // left" and "center left" are therefore swapped, and "10px 20px" keeps its order.
        if (!v1 && !h2) x_pct = p1, x_px = o1, y_pct = p2, y_px = o2;
        else x_pct = p2, x_px = o2, y_pct = p1, y_px = o1;
        return;
    }
    if (tokens.size() != 3 && tokens.size() != 4) return;
    struct Group {
        std::string keyword;
        const std::string* offset = nullptr;
    };
    std::vector<Group> groups;
    for (size_t i = 0; i < tokens.size();) {
        if (!is_position_keyword(tokens[i])) return;
        Group g{tokens[i]};
        ++i;
        // A keyword takes the next token as its offset unless that is a keyword too: "right 10px
        // top" becomes right with 10px, and top alone. The pointer refers into tokens, which
        // outlives the groups.
        if (i < tokens.size() && !is_position_keyword(tokens[i])) g.offset = &tokens[i++];
        groups.push_back(g);
    }
    if (groups.size() != 2) return;
    Axis x, y;
    // Side keywords claim their axes in the first pass and center takes what is left in the
    // second. In one pass, "center left 10px" would give x to center and then refuse left.
    for (int pass = 0; pass < 2; ++pass) {
        for (const Group& g : groups) {
            const bool center = g.keyword == "center";
            if (center != (pass == 1)) continue;
            const bool far = g.keyword == "right" || g.keyword == "bottom";
            float pct = center ? 50.0f : far ? 100.0f : 0.0f, px = 0;
            if (g.offset) {
                const CssLength l = parse_length(*g.offset, em, rem);
                // Offsets from right and bottom count inwards: "right 10%" becomes 90%, and
                // "bottom 20px" becomes 100% with -20 px.
                if (l.kind == kLengthPercent) pct = far ? 100 - l.value : l.value;
                else if (l.kind != kLengthNone) px = far ? -(l.value + l.offset) : l.value + l.offset;
            }
            Axis* axis = nullptr;
            if (g.keyword == "left" || g.keyword == "right") axis = &x;
            else if (g.keyword == "top" || g.keyword == "bottom") axis = &y;
            else axis = x.set ? &y : &x;
            if (axis->set) return;
            *axis = {true, pct, px};
        }
    }
    // Outputs are written only once both groups have been placed, so the refusals above leave the
    // previous position whole.
    x_pct = x.pct, x_px = x.px, y_pct = y.pct, y_px = y.px;
}

void parse_background_shorthand(Style& style, std::string_view text, float em, int32_t rem) {
    const std::string layer = first_css_layer(text);
    // A shorthand also resets the parts it does not mention, so the defaults go in before reading.
    // The colour is left to h_background.
    style.bg_image.clear();
    style.bg_repeat = BgRepeat::kBoth;
    style.bg_size_mode = BgSize::kAuto;
    style.bg_pos_x_pct = style.bg_pos_y_pct = style.bg_pos_x_px = style.bg_pos_y_px = 0;
    std::string url;
    if (extract_css_url(layer, url)) style.bg_image = url;
    // A top-level '/' stands alone as a token: what follows it is the size.
    std::string spaced = layer;
    std::vector<size_t> slashes;
    scan_top_level(layer, [&](size_t i) {
        if (layer[i] == '/') slashes.push_back(i);
    });
    // Replacing from the last slash backwards keeps the earlier positions valid, as each
    // replacement lengthens the string by two. "center/cover" becomes "center / cover"; slashes
    // within url() were not collected.
    for (size_t k = slashes.size(); k-- > 0;) spaced.replace(slashes[k], 1, " / ");
    std::vector<std::string> repeats, sizes, positions;
    bool after_slash = false;
    for (const std::string& raw : split_css_tokens(spaced)) {
        const std::string t = css_lower(raw);
        if (t == "/") {
            after_slash = true;
        } else if ((t.size() >= 4 && t.compare(0, 4, "url(") == 0) ||
                   (t.size() > 8 && t.find("gradient(") != std::string::npos)) {
            // Images are not positions: the url was taken above from text in its original case,
            // and gradients are read by h_background.
            continue;
        } else if (is_repeat_keyword(t)) {
            // Repeat keywords are sorted out before the slash is considered, so "center / cover
            // no-repeat" gives the size list only "cover".
            repeats.push_back(t);
        } else if (is_ignored_keyword(t)) {
            continue;
        } else if (after_slash) {
            sizes.push_back(t);
        } else {
            uint32_t c = 0;
            // A colour is recognised only to keep it out of the position list, where an extra
            // token would change which form is read.
            if (!parse_style_color(t, c)) positions.push_back(t);
        }
    }
    // Only repeat keywords were gathered, so the fallback stands for none.
    style.bg_repeat = parse_bg_repeat(repeats, BgRepeat::kBoth);
    parse_background_size(style, sizes, em, rem);
    // An empty position list makes the reader return without writing, so the zeros set above
    // stand.
    parse_bg_position(positions, em, rem, style.bg_pos_x_pct, style.bg_pos_y_pct, style.bg_pos_x_px,
                      style.bg_pos_y_px);
}

}  // namespace ovex::userland::web
