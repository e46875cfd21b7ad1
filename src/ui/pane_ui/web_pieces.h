// Small writers the browser page and the widget HTML share: CSS filtering,
// the options every widget takes, link checks, icon masks and the words of
// a file field's accepted kinds.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/value/value.h"

namespace ovex::userland::velth {

class FacePane;

// ASCII letters, digits, the blank and # % ( ) , - . only.
std::string css_safe(const std::string& text);
// "var(--role)" for the theme roles, else the filtered colour; `def` for "".
std::string css_role_colour(const std::string& colour, const std::string& def);
std::string text_or(const std::string& text, const std::string& def);
// The pieces between commas, untrimmed; "" gives one empty piece.
std::vector<std::string> split_commas(const std::string& text);
// "class"/"cls", "theme", "shadow", "gradient" and "style" of every widget.
void widget_style_attrs(const Value& widget, std::string& classes, std::string& style);
// A site path or a tel:, sms:, mailto:, http:// or https:// link that can
// stand in an attribute.
bool link_scheme(const std::string& text);
std::string format_1(double x);
// The text posted for key in the pane's fields, else `def`.
std::string photo_opt(const FacePane& pane, const std::string& key, const std::string& def);

// An icon drawn at twice `size` as a PNG whose alpha is the drawing's
// coverage (masks read only alpha), coloured `argb`; its Base64 text.
std::string icon_png_base64(const std::string& name, int size, std::uint32_t argb);
// The span a menu entry shows its icon in, as a CSS mask.
std::string menu_icon_html(const std::string& name, int size);

struct PlotBounds {
    bool seen = false;
    double min_x = 0, max_x = 0, min_y = 0, max_y = 0;
};
void extend_bounds(PlotBounds& b, const std::string& x, const std::string& y);

// The shadow and visible line between photo points a and b.
void photo_link_svg(const std::vector<std::pair<double, double>>& points, std::string& out, std::int64_t quad,
                    const std::string& warn, const std::string& links, std::int64_t a, std::int64_t b);

void add_unique_text(std::vector<std::string>& words, const std::string& word);
// "a picture, PDF or JPEG" for "image/*, .PDF,image/jpeg,.jpg".
std::string file_accept_text(const std::string& accept);

// A markup element's "attrs"."bind" text, or "".
std::string element_bind(const Value& element);
// Binds and actions on markup elements inside a view: 1 written or left
// out, 0 write it plainly, -1 failed with err.
int markup_attr_hook(FacePane& pane, const Value& element, const std::string& tag, const std::string& name,
                     const Value& value, std::string& out, std::string& err);

}  // namespace ovex::userland::velth
