/*
 * Writes the transform family of CSS declarations into a Style. Control enters through the table
 * at the bottom: its entries share one handler, which passes the declaration to
 * apply_transform_property, and that picks a branch by name. A transform value ends up in one of
 * two forms, an ordered list of operations in transforms, or, when it holds nothing beyond plain
 * two-dimensional translations, the translate_x and translate_y pair marked by has_translate. The
 * translate property writes the same pair, so the two properties share that state.
 */
#include "docs/css/transform_props.h"

#include <string>
#include <vector>

#include "docs/css/background.h"
#include "docs/css/css_text.h"
#include "docs/css/length.h"
#include "docs/css/property_family.h"

namespace ovex::userland::web {

namespace {

float number_or_zero(const std::string& token) {
    size_t p = 0;
    float n = 0;
    return parse_css_number(token, p, n) ? n : 0.0f;
}

float angle_or_zero(const std::string& token) {
    float r = 0;
    return parse_angle(token, r) ? r : 0.0f;
}

// Reads the function list; true when it holds anything besides plain
// two-dimensional translations.
bool read_function_list(std::string_view v, float own_em, std::vector<TransformOp>& list) {
    // Becomes true once a function appears that the translate_x and translate_y pair cannot
    // express. The list is filled even when this stays false, and the caller then drops it.
    bool keep = false;
    size_t pos = 0;
    while (pos < v.size()) {
        const size_t open = v.find('(', pos);
        // A missing bracket ends the reading, but the operations gathered so far stay in the list.
        if (open == std::string_view::npos) break;
        const size_t close = v.find(')', open);
        if (close == std::string_view::npos) break;
        const std::string name(css_trim(v.substr(pos, open - pos)));
        std::string args(v.substr(open + 1, close - open - 1));
        // Commas become spaces so that "10px, 20px" and "10px 20px" split into the same two
        // tokens.
        for (char& ch : args)
            if (ch == ',') ch = ' ';
        const std::vector<std::string> a = split_css_tokens(args);
        // A missing argument gives a default CssLength, so callers need no bounds check of their
        // own.
        auto len = [&](size_t i) { return i < a.size() ? parse_length(a[i], own_em, kRem) : CssLength{}; };
        TransformOp op;
        bool add = false;
        if (name == "translate" || name == "translatex" || name == "translatey" || name == "translate3d") {
            op.kind = kTransformTranslate;
            if (name == "translatey") {
                op.ty = len(0);
            } else {
                if (!a.empty()) op.tx = len(0);
                if (name != "translatex" && a.size() >= 2) op.ty = len(1);
                if (name == "translate3d" && a.size() >= 3) {
                    op.tz = len(2);
                    // The pair has no place for a z offset, so three arguments force the list
                    // form, even when z is zero. With fewer, translate3d counts as a plain
                    // translation.
                    keep = true;
                }
            }
            add = true;
        } else if (name == "scale" || name == "scalex" || name == "scaley" || name == "scale3d") {
            op.kind = kTransformScale;
            const float x = a.empty() ? 1.0f : parse_scale_factor(a[0]);
            // A single factor serves both axes: scale(2) gives 2, 2, 1 and scale(2, 3) gives 2, 3,
            // 1, while scalex(2) gives 2, 1, 1. An absent z factor is 1.
            const float y = a.size() >= 2 ? parse_scale_factor(a[1]) : x;
            if (name == "scalex") op.params[0] = x, op.params[1] = 1;
            else if (name == "scaley") op.params[0] = 1, op.params[1] = x;
            else op.params[0] = x, op.params[1] = y;
            op.params[2] = name == "scale3d" && a.size() >= 3 ? parse_scale_factor(a[2]) : 1.0f;
            add = keep = true;
        } else if (name == "rotate" || name == "rotatez") {
            op.kind = kTransformRotate;
            op.params[0] = a.empty() ? 0.0f : angle_or_zero(a[0]);
            add = keep = true;
        } else if (name == "rotatex" || name == "rotatey" || name == "rotate3d") {
            // The first three params are the axis and the fourth is the angle, so rotatex(45deg)
            // is stored as the x axis with 45 degrees, in the same layout that rotate3d(1, 0, 0,
            // 45deg) gives.
            op.kind = kTransformRotate3d;
            if (name == "rotate3d") {
                for (size_t i = 0; i < 3; ++i) op.params[i] = i < a.size() ? number_or_zero(a[i]) : 0.0f;
                op.params[3] = a.size() >= 4 ? angle_or_zero(a[3]) : 0.0f;
            } else {
                op.params[name == "rotatex" ? 0 : 1] = 1;
                op.params[3] = a.empty() ? 0.0f : angle_or_zero(a[0]);
            }
            add = keep = true;
        } else if (name == "skew" || name == "skewx" || name == "skewy") {
            op.kind = kTransformSkew;
            const float first = a.empty() ? 0.0f : angle_or_zero(a[0]);
            if (name == "skewx") op.params[0] = first;
            else if (name == "skewy") op.params[1] = first;
            else op.params[0] = first, op.params[1] = a.size() >= 2 ? angle_or_zero(a[1]) : 0.0f;
            add = keep = true;
        } else if (name == "matrix" && a.size() == 6) {
            op.kind = kTransformMatrix;
            for (size_t i = 0; i < 6; ++i) op.params[i] = number_or_zero(a[i]);
            add = keep = true;
        } else if (name == "matrix3d" && a.size() == 16) {
            op.kind = kTransformMatrix3d;
            for (size_t i = 0; i < 16; ++i) op.matrix[i] = number_or_zero(a[i]);
            add = keep = true;
        } else if (name == "perspective") {
            const CssLength d = len(0);
            // Only a positive pixel distance is accepted. For perspective(0px) or a percentage
            // nothing is added, and keep stays as the other functions left it.
            if (d.kind == kLengthPx && d.value > 0) {
                op.kind = kTransformPerspective;
                op.params[0] = d.value;
                add = keep = true;
            }
        }
        // Operations are stored in the order written, which matters because transforms do not
        // commute: a rotation before a translation turns the direction of the move.
        if (add) list.push_back(op);
        pos = close + 1;
    }
    return keep;
}

void apply_transform_or_translate(Style& s, bool is_transform, std::string_view value, float em, float own_em) {
    const std::string v(css_trim(css_lower(value)));
    if (v.empty() || v == "none") {
        // Clearing the flag is enough to switch the pair off, so the old lengths are left in
        // place. "translate: none" does not touch the transforms list.
        s.has_translate = 0;
        if (is_transform) s.transforms.clear();
        return;
    }
    if (is_transform) {
        std::vector<TransformOp> list;
        if (read_function_list(v, own_em, list)) {
            s.transforms = std::move(list);
            // The list already carries any translations among its operations, so the pair is
            // switched off. For "translate(10px) rotate(45deg)" both operations are in the list
            // and has_translate is 0.
            s.has_translate = 0;
            return;
        }
        // A list left by an earlier declaration must not stay beside the pair that is written
        // below.
        s.transforms.clear();
    }
    // Each call searches for its own function name and does nothing when it is absent, so
    // "translatex(10px) translatey(5px)" fills x from the first call and y from the second.
    apply_translate_function(s, v, "translatex", 0, em);
    apply_translate_function(s, v, "translatey", 1, em);
    apply_translate_function(s, v, "translate3d", 2, em);
    if (v.find("translate(") != std::string::npos) apply_translate_function(s, v, "translate", 2, em);
    // The translate property takes bare lengths such as "10px 20px". A single length sets x and
    // leaves translate_y as it was.
    if (!is_transform && v.find('(') == std::string::npos) {
        const std::vector<std::string> t = split_css_tokens(v);
        if (!t.empty()) {
            s.translate_x = parse_length(t[0], em, kRem);
            s.has_translate = 1;
        }
        if (t.size() >= 2) s.translate_y = parse_length(t[1], em, kRem);
    }
}

void apply_origin(CssLength& x, CssLength& y, std::string_view value, float own_em) {
    const std::vector<std::string> t = split_css_tokens(css_trim(css_lower(value)));
    // Both axes start at the centre, so an empty value gives 50% 50% and a lone "top" gives 50%
    // 0%.
    x = CssLength{kLengthPercent, 50, 0};
    y = CssLength{kLengthPercent, 50, 0};
    auto read = [&](const std::string& token, bool& vertical) {
        CssLength l;
        vertical = false;
        // origin_keyword leaves its outputs alone when it fails, which is why vertical is reset
        // before the call.
        if (!origin_keyword(token, l, vertical)) l = parse_length(token, own_em, kRem);
        return l;
    };
    if (t.empty()) return;
    // The first token chooses its axis and the second takes the other one. In "top right" the
    // first is vertical, so y becomes 0% and x becomes 100%.
    bool first_vertical = false, unused = false;
    const CssLength a = read(t[0], first_vertical);
    (first_vertical ? y : x) = a;
    if (t.size() >= 2) {
        const CssLength b = read(t[1], unused);
        (first_vertical ? x : y) = b;
    }
}

}  // namespace

void apply_translate_function(Style& s, std::string_view v, std::string_view function, int mode, float em) {
    // The bracket is part of the search, so looking for "translate" does not stop at "translatex("
    // or "translate3d(".
    const size_t at = v.find(std::string(function) + "(");
    if (at == std::string_view::npos) return;
    const size_t open = v.find('(', at);
    const size_t close = v.find(')', open);
    if (close == std::string_view::npos) return;
    const std::string_view inside = v.substr(open + 1, close - open - 1);
    const size_t comma = inside.find(',');
    const std::string_view first = css_trim(comma == std::string_view::npos ? inside : inside.substr(0, comma));
    // For "translate(10px, 20px)" first is "10px" and second is "20px". Without a comma second is
    // empty, and mode 2 then leaves translate_y unchanged.
    const std::string_view second = comma == std::string_view::npos ? std::string_view() : css_trim(inside.substr(comma + 1));
    if (mode == 1) {
        s.translate_y = parse_length(first, em, kRem);
    } else {
        s.translate_x = parse_length(first, em, kRem);
        if (mode == 2 && !second.empty()) s.translate_y = parse_length(second, em, kRem);
    }
    s.has_translate = 1;
}

bool origin_keyword(std::string_view token, CssLength& length, bool& is_vertical) {
    float v = 0;
    if (token == "left" || token == "top") v = 0;
    else if (token == "center") v = 50;
    else if (token == "right" || token == "bottom") v = 100;
    else return false;
    length = CssLength{kLengthPercent, v, 0};
    // "center" fits either axis but is reported as not vertical, so as the first token of an
    // origin it lands on x.
    is_vertical = token == "top" || token == "bottom";
    return true;
}

float parse_scale_factor(std::string_view token) {
    size_t p = 0;
    float n = 0;
    if (!parse_css_number(token, p, n)) return 1.0f;
    // After a successful read p stands just past the number, so "150%" finds the sign there and
    // gives 1.5, while "1.5" gives 1.5 directly.
    return p < token.size() && token[p] == '%' ? n / 100.0f : n;
}

bool apply_transform_property(Style& s, std::string_view name, std::string_view value, float em, float own_em) {
    if (name == "transform" || name == "translate") {
        apply_transform_or_translate(s, name == "transform", value, em, own_em);
    } else if (name == "rotate") {
        float r = 0;
        // A value that does not read as an angle, "none" included, resets the rotation to 0.
        s.rotate = parse_angle(std::string(css_trim(css_lower(value))), r) ? r : 0.0f;
    } else if (name == "scale") {
        const std::vector<std::string> t = split_css_tokens(css_trim(css_lower(value)));
        // Resetting first makes "none" and an empty value mean no scaling. "2" then sets both axes
        // to 2, and "2 3" sets x to 2 and y to 3.
        s.scale_x = s.scale_y = 1;
        if (!t.empty() && t[0] != "none") {
            s.scale_x = s.scale_y = parse_scale_factor(t[0]);
            if (t.size() >= 2) s.scale_y = parse_scale_factor(t[1]);
        }
    } else if (name == "transform-origin") {
        apply_origin(s.transform_origin_x, s.transform_origin_y, value, own_em);
    } else if (name == "perspective-origin") {
        apply_origin(s.perspective_origin_x, s.perspective_origin_y, value, own_em);
    } else if (name == "perspective") {
        const std::string v(css_trim(css_lower(value)));
        if (v == "none") {
            s.perspective = CssLength{};
        } else {
            const CssLength l = parse_length(v, own_em, kRem);
            // Values of other kinds, percentages for example, are ignored and the earlier
            // perspective stays.
            if (l.kind == kLengthPx || l.kind == kLengthVw || l.kind == kLengthVh) s.perspective = l;
        }
    } else if (name == "transform-style") {
        s.preserve_3d = css_lower(value) == "preserve-3d" ? 1 : 0;
    } else if (name == "backface-visibility") {
        s.backface_hidden = css_lower(value) == "hidden" ? 1 : 0;
    } else {
        return false;
    }
    return true;
}

namespace {

void transform_handler(PropertyInput& c) {
    // The result can be dropped because the names registered below all have a branch in
    // apply_transform_property.
    apply_transform_property(c.style, c.declaration.name, c.value, c.em, c.own_em());
}

}  // namespace

// Pairs each name with the handler and with the Style fields its branch writes. The two must be
// kept in step: "transform" names the list as well as the pair because it can end in either form.
// The table is built on the first call and the same one is returned afterwards.
const std::vector<FamilyProperty>& transform_properties() {
    static const std::vector<FamilyProperty> list = {
        {"transform", transform_handler,
         copy_fields<&Style::transforms, &Style::translate_x, &Style::translate_y,
                     &Style::has_translate>},
        {"translate", transform_handler,
         copy_fields<&Style::translate_x, &Style::translate_y, &Style::has_translate>},
        {"rotate", transform_handler, copy_fields<&Style::rotate>},
        {"scale", transform_handler, copy_fields<&Style::scale_x, &Style::scale_y>},
        {"transform-origin", transform_handler,
         copy_fields<&Style::transform_origin_x, &Style::transform_origin_y>},
        {"perspective-origin", transform_handler,
         copy_fields<&Style::perspective_origin_x, &Style::perspective_origin_y>},
        {"perspective", transform_handler, copy_fields<&Style::perspective>},
        {"transform-style", transform_handler, copy_fields<&Style::preserve_3d>},
        {"backface-visibility", transform_handler, copy_fields<&Style::backface_hidden>},
    };
    return list;
}

}  // namespace ovex::userland::web
