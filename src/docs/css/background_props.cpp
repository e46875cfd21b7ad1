// The background and replaced-content properties: the background
// shorthand and its parts, mask images, object fit and position, and the
// aspect ratio.
#include <algorithm>
#include <string>
#include <vector>

#include "docs/css/apply.h"
#include "docs/css/background.h"
#include "docs/css/color.h"
#include "docs/css/css_text.h"
#include "docs/css/property_family.h"

namespace ovex::userland::web {

namespace {

// Serves background, background-image and background-color. After the resets that depend on the
// name, all three look for a linear gradient first and for a plain colour second. background-color
// has no reset, so an image or gradient from an earlier declaration survives the start of the
// call.
void h_background(PropertyInput& c) {
    Style& s = c.style;
    const std::string& name = c.declaration.name;
    if (name == "background") {
        s.has_background = 0;
        s.gradient_kind = GradientKind::kNone;
        parse_background_shorthand(s, c.value, c.em, kRem);
    } else if (name == "background-image") {
        s.gradient_kind = GradientKind::kNone;
        s.bg_image.clear();
        std::string url;
        if (extract_css_url(c.value, url)) s.bg_image = url;
    }
    const std::string& lower = c.lower();
    const size_t g = lower.find("linear-gradient(");
    if (g != std::string::npos) {
        // 16 is the length of "linear-gradient(", so from points at the first character of the
        // arguments.
        const size_t from = g + 16;
        const size_t close = lower.find(')', from);
        if (close != std::string::npos) {
            std::string inner = lower.substr(from, close - from);
            // The tokenizer splits only at white space, so commas become spaces first. "to right,
            // red, blue" yields four tokens, and only the two that read as colours become stops.
            std::replace(inner.begin(), inner.end(), ',', ' ');
            std::vector<uint32_t> stops;
            for (const std::string& t : split_css_tokens(inner)) {
                uint32_t col = 0;
                if (parse_style_color(t, col) && colour_shows(col)) stops.push_back(col);
            }
            // A gradient needs two visible stops, of which only the first and last are stored.
            // With fewer, control falls through to the colour search.
            if (stops.size() >= 2) {
                s.gradient_kind = GradientKind::kLinear;
                s.gradient_from = stops.front();
                s.gradient_to = stops.back();
                s.background_color = stops.front();
                s.has_background = 1;
                // Returning here keeps the colour search from replacing the background_color just
                // taken from the first stop.
                return;
            }
        }
    }
    // CSS allows a colour only in the final background layer, so that one is searched. The first
    // token that reads as a colour settles the matter; other tokens are passed over.
    for (const std::string& t : split_css_tokens(last_css_layer(c.value))) {
        uint32_t col = 0;
        if (css_lower(css_trim(t)) == "currentcolor")
            col = s.color;
        else if (!read_colour(t, col))
            continue;
        if (colour_shows(col)) {
            s.background_color = col;
            s.has_background = 1;
        } else {
            // A colour that does not show only lowers the flag; background_color keeps its earlier
            // value, which plain_colour has to allow for.
            s.has_background = 0;
        }
        return;
    }
    if (lower == "none" || lower == "transparent") s.has_background = 0;
}

void h_background_repeat(PropertyInput& c) {
    // An unknown keyword resets the repeat to both axes, whereas the position handler below leaves
    // its fields alone when it cannot read the value.
    c.style.bg_repeat = parse_bg_repeat(first_layer_tokens(c.value), BgRepeat::kBoth);
}

void h_background_size(PropertyInput& c) {
    parse_background_size(c.style, first_layer_tokens(c.value), c.em, kRem);
}

void h_background_position(PropertyInput& c) {
    parse_bg_position(first_layer_tokens(c.value), c.em, kRem, c.style.bg_pos_x_pct,
                      c.style.bg_pos_y_pct, c.style.bg_pos_x_px, c.style.bg_pos_y_px);
}

void h_object_position(PropertyInput& c) {
    // The pixel parts land in locals and are dropped; only the percentages reach the style. "right
    // 10px top" therefore stores 100 and 0.
    float x_px = 0, y_px = 0;
    parse_bg_position(first_layer_tokens(c.value), c.em, kRem, c.style.object_position_x,
                      c.style.object_position_y, x_px, y_px);
}

void h_mask_image(PropertyInput& c) {
    // Clearing first means that none, or a value without a complete url(), removes an earlier
    // mask.
    c.style.mask_image.clear();
    const size_t at = c.value.find("url(");
    if (at == std::string_view::npos) return;
    const size_t close = c.value.find(')', at + 4);
    if (close == std::string_view::npos) return;
    std::string_view url = css_trim(c.value.substr(at + 4, close - at - 4));
    // The size test keeps a lone quote character from being taken as both the opening and the
    // closing one.
    if (url.size() > 1 && (url.front() == '\'' || url.front() == '"') && url.back() == url.front())
        url = url.substr(1, url.size() - 2);
    c.style.mask_image = std::string(url);
}

void h_object_fit(PropertyInput& c) {
    const std::string& v = c.lower();
    using enum ObjectFit;
    // fill and unknown words alike end up as kFill, so this handler always writes the field.
    c.style.object_fit = v == "contain"      ? kContain
                         : v == "cover"      ? kCover
                         : v == "none"       ? kNone
                         : v == "scale-down" ? kScaleDown
                                             : kFill;
}

// Gives 0 when there is no number. Both uses below demand a value above 0, so unreadable and zero
// parts are turned away by the same test.
double ratio_part(std::string_view text) {
    double n = 0;
    leading_decimal(css_trim(text), n);
    return n;
}

void h_aspect_ratio(PropertyInput& c) {
    const std::string& v = c.lower();
    const size_t slash = v.find('/');
    if (slash != std::string::npos) {
        const double a = ratio_part(std::string_view(v).substr(0, slash));
        const double b = ratio_part(std::string_view(v).substr(slash + 1));
        // "16 / 9" gives about 1.778, the spaces being trimmed from each part. Requiring both
        // parts above 0 also rules out a division by zero.
        if (a > 0 && b > 0) c.style.aspect_ratio = static_cast<float>(a / b);
        return;
    }
    const double a = ratio_part(v);
    if (a > 0) c.style.aspect_ratio = static_cast<float>(a);
}

constexpr auto copy_bg_color = copy_fields<&Style::background_color, &Style::has_background>;
constexpr auto copy_bg_image =
    copy_fields<&Style::bg_image, &Style::gradient_kind, &Style::gradient_from, &Style::gradient_to,
                &Style::gradient_angle>;
constexpr auto copy_bg_position = copy_fields<&Style::bg_pos_x_pct, &Style::bg_pos_x_px,
                                              &Style::bg_pos_y_pct, &Style::bg_pos_y_px>;
constexpr auto copy_bg_repeat = copy_fields<&Style::bg_repeat>;
constexpr auto copy_bg_size =
    copy_fields<&Style::bg_size_mode, &Style::bg_size_x, &Style::bg_size_y>;

// Built from the copiers of the single properties, so a field added to one of those is covered by
// the shorthand as well.
void copy_background(Style& to, const Style& from) {
    copy_bg_color(to, from);
    copy_bg_image(to, from);
    copy_bg_position(to, from);
    copy_bg_repeat(to, from);
    copy_bg_size(to, from);
}

// A plain visible colour; a gradient also writes the gradient's fields,
// and var() or revert may bring one.
bool plain_colour(std::string_view v) {
    // Has to follow the same search as h_background, with the same layer and the same first
    // readable colour, or an earlier declaration could be dropped wrongly. currentcolor fails
    // because it reads another field, and an invisible colour fails because it leaves
    // background_color unwritten.
    if (css_lower(v).find("gradient(") != std::string::npos) return false;
    for (const std::string& t : split_css_tokens(last_css_layer(v))) {
        uint32_t col = 0;
        if (css_lower(css_trim(t)) == "currentcolor") return false;
        if (read_colour(t, col)) return colour_shows(col);
    }
    return false;
}

bool may_add_gradient(std::string_view v) {
    // These are plain substring tests on the lowered value; a needless match only means that the
    // declaration is applied although it is overridden.
    const std::string t = css_lower(v);
    return t.find("gradient(") != std::string::npos || t.find("var(") != std::string::npos ||
           t.find("revert") != std::string::npos;
}

}  // namespace

// currentcolor reads the colour set so far.
const std::vector<FamilyProperty>& background_properties() {
    // Built on the first call and shared by later ones. Short rows depend on the member order
    // name, handler, copier. The -x and -y rows have no handler, only a copier for their own axis.
    static const std::vector<FamilyProperty> list = {
        {.name = "background",
         .handler = h_background,
         .copier = copy_background,
         .reads = "color"},
        {.name = "background-color",
         .handler = h_background,
         .copier = copy_bg_color,
         .overrides = plain_colour,
         .kept = may_add_gradient,
         .reads = "color"},
        {.name = "background-image",
         .handler = h_background,
         .copier = copy_bg_image,
         .reads = "color"},
        {"background-position", h_background_position, copy_bg_position},
        {"background-position-x", nullptr, copy_fields<&Style::bg_pos_x_pct, &Style::bg_pos_x_px>},
        {"background-position-y", nullptr, copy_fields<&Style::bg_pos_y_pct, &Style::bg_pos_y_px>},
        {"background-repeat", h_background_repeat, copy_bg_repeat},
        {"background-size", h_background_size, copy_bg_size},
        {"mask-image", h_mask_image},
        {"-webkit-mask-image", h_mask_image},
        {"object-fit", h_object_fit},
        {"object-position", h_object_position},
        {"aspect-ratio", h_aspect_ratio},
    };
    return list;
}

}  // namespace ovex::userland::web
