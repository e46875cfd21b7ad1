// Answers requests to the document engine's readers as JSON, for the
// comparison tests and the benchmark: `docs_dump FILE` reads a JSON list of
// requests (each a list naming the operation first) and prints one JSON list
// of answers in the same order.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>

#include "docs/css/apply.h"
#include "docs/css/cascade.h"
#include "docs/css/collect.h"
#include "docs/css/color.h"
#include "docs/css/length.h"
#include "docs/css/media.h"
#include "docs/css/rule_match.h"
#include "docs/css/selector_match.h"
#include "docs/css/style.h"
#include "docs/css/stylesheet.h"
#include "docs/css/ua_sheet.h"
#include "docs/layout/layout.h"
#include "docs/layout/layout_lock.h"
#include "docs/markup/markup.h"
#include "docs/markup/url_resolve.h"
#include "hal/json.h"
#include "hal/self.h"
#include "text/markdown/markdown.h"
#include "ui/fonts/font_cache.h"
#include "ui/fonts/text_run.h"

namespace web = ovex::userland::web;
namespace md = ovex::userland::velth::markup;
using ovex::hal::JsonValue;

namespace {

// Integers, flags and enum codes all pass through here as doubles. A double holds each 32-bit
// integer exactly, so colours' hashes, counts and coordinates lose nothing.
JsonValue num(double d) {
    JsonValue v;
    v.kind = JsonValue::kNumber;
    v.number = d;
    return v;
}

JsonValue array() {
    JsonValue v;
    v.kind = JsonValue::kArray;
    return v;
}

// [kind, name, [[attribute, value]...], text, [children]], built without
// recursion so that the deepest tree the parser makes is no risk.
JsonValue tree(const web::Node& root) {
    // Makes the row of one node with an empty list in the place of its children. The loop below
    // fills that list, so a node's depth costs no stack.
    auto shell = [](const web::Node& n) {
        JsonValue v = array();
        v.push(num(n.kind));
        v.push(JsonValue::from_string(n.name));
        JsonValue attrs = array();
        for (const auto& [k, val] : n.attributes) {
            JsonValue pair = array();
            pair.push(JsonValue::from_string(k));
            pair.push(JsonValue::from_string(val));
            attrs.push(std::move(pair));
        }
        v.push(std::move(attrs));
        v.push(JsonValue::from_string(n.text));
        v.push(array());
        return v;
    };
    // Each stack entry pairs a node with its row, which already sits in its final place inside
    // out. Filling a row through the pointer therefore changes the answer directly, with nothing
    // to copy back.
    JsonValue out = shell(root);
    struct Frame {
        const web::Node* node;
        JsonValue* json;
    };
    std::vector<Frame> stack{{&root, &out}};
    while (!stack.empty()) {
        // Taken by value, as the pushes at the end of this loop may move the stack's storage.
        Frame f = stack.back();
        stack.pop_back();
        // Index 4 is the empty list shell() put last, after kind, name, attributes and text. A
        // change to the row's layout has to change this index too.
        JsonValue& kids = f.json->elements[4];
        kids.elements.reserve(f.node->children.size());
        // All children are added before an address is taken in the next loop. Taking addresses
        // while the list still grew could leave pointers into freed storage. Once a node is done
        // its list is not touched again, so the pointers hold until their turn comes.
        for (const auto& c : f.node->children) kids.push(shell(*c));
        for (size_t i = 0; i < f.node->children.size(); ++i)
            stack.push_back({f.node->children[i].get(), &kids.elements[i]});
    }
    return out;
}

// The three numbers come in the order that the "resolve" request reads them back, so an answer to
// "length" can be sent on as it is.
JsonValue length_json(const web::CssLength& l) {
    JsonValue v = array();
    v.push(num(l.kind));
    v.push(num(l.value));
    v.push(num(l.offset));
    return v;
}

// Writes the eight hex digits from the top four bits down, leading zeros included: 0x00ff8040
// becomes "#00ff8040".
std::string hex_color(uint32_t c) {
    static const char* digits = "0123456789abcdef";
    std::string s = "#";
    for (int shift = 28; shift >= 0; shift -= 4) s += digits[(c >> shift) & 0xF];
    return s;
}

// Keeps the order of the declarations and any repeated names, since a later one may override an
// earlier one and the comparison has to see both.
JsonValue declarations_json(const std::vector<web::Declaration>& decls) {
    JsonValue out = array();
    for (const web::Declaration& d : decls) {
        JsonValue row = array();
        row.push(JsonValue::from_string(d.name));
        row.push(JsonValue::from_string(d.value));
        row.push(JsonValue::from_bool(d.important != 0));
        out.push(std::move(row));
    }
    return out;
}

// {"rules": [[selector text, media, declarations]...], "keyframes": {name:
// [[offset, declarations, timing function]...]}}
JsonValue sheet_json(const web::Stylesheet& sheet) {
    JsonValue rules = array();
    for (const web::StyleRule& r : sheet.rules) {
        JsonValue row = array();
        row.push(JsonValue::from_string(r.selector_text));
        row.push(JsonValue::from_string(r.media));
        row.push(declarations_json(r.declarations));
        rules.push(std::move(row));
    }
    JsonValue frames = JsonValue::object();
    // The name becomes the key and its frames a list of rows, in the order the sheet holds them.
    for (const auto& [name, list] : sheet.keyframes) {
        JsonValue rows = array();
        for (const web::Keyframe& k : list) {
            JsonValue row = array();
            row.push(num(k.offset));
            row.push(declarations_json(k.declarations));
            row.push(JsonValue::from_string(k.timing_function));
            rows.push(std::move(row));
        }
        frames.set(name, std::move(rows));
    }
    JsonValue out = JsonValue::object();
    out.set("rules", std::move(rules));
    out.set("keyframes", std::move(frames));
    return out;
}

// The document's elements in document order: the ordinals the selector
// requests answer with.
std::vector<const web::Node*> elements_of(const web::Node& root) {
    std::vector<const web::Node*> out;
    std::vector<const web::Node*> stack{&root};
    while (!stack.empty()) {
        const web::Node* n = stack.back();
        stack.pop_back();
        if (n->kind == web::kNodeElement) out.push_back(n);
        // Children go on the stack last to first, so the first one comes off next. For a node with
        // children b and c, c is pushed, then b, and b with everything below it is visited before
        // c. Nodes that are not elements get no number, but their children are still visited.
        for (size_t i = n->children.size(); i-- > 0;) stack.push_back(n->children[i].get());
    }
    return out;
}

// One list of hits for each selector text, with elements numbered from 0. The numbers are indices
// into elements, whose plain pointers are good only while doc is alive.
JsonValue select_json(const std::string& markup, const JsonValue& lists) {
    auto doc = web::parse_markup(markup);
    const auto elements = elements_of(*doc);
    JsonValue out = array();
    for (const JsonValue& list : lists.elements) {
        JsonValue hits = array();
        for (size_t i = 0; i < elements.size(); ++i)
            if (web::match_selector_text(*elements[i], list.as_string())) hits.push(num(static_cast<double>(i)));
        out.push(std::move(hits));
    }
    return out;
}

// One row per element, also for elements no rule matches, whose list is then empty. The matches
// point at declarations inside sheet, so the sheet has to stay in place until the rows are
// written.
JsonValue match_json(const std::string& markup, const std::string& css, int32_t width) {
    auto doc = web::parse_markup(markup);
    web::Stylesheet sheet = web::parse_stylesheet(css);
    const auto elements = elements_of(*doc);
    JsonValue out = array();
    for (size_t i = 0; i < elements.size(); ++i) {
        std::vector<web::MatchedDecl> matched;
        // Starts again at 0 for each element, so an element's order numbers do not depend on how
        // many elements came before it.
        int32_t order = 0;
        web::match_rules(*elements[i], sheet, 2, width, order, matched);
        JsonValue decls = array();
        for (const web::MatchedDecl& m : matched) {
            JsonValue row = array();
            row.push(JsonValue::from_string(m.declaration->name));
            row.push(JsonValue::from_string(m.declaration->value));
            row.push(num(m.origin));
            row.push(num(m.specificity));
            row.push(num(m.order));
            decls.push(std::move(row));
        }
        JsonValue row = array();
        row.push(num(static_cast<double>(i)));
        row.push(std::move(decls));
        out.push(std::move(row));
    }
    return out;
}

// [collected sheet, [the URLs the loader was asked for]]; the loader answers
// from the map and fails on any other URL.
JsonValue collect_json(const std::string& markup, const std::string& base, const JsonValue& bodies) {
    auto doc = web::parse_markup(markup);
    JsonValue asked = array();
    const web::ResourceLoader loader = [&](const std::string& url,
                                           const web::ResourceRequest&) -> ovex::Result<web::ResourceResponse> {
        // The URL is noted before the lookup, so requests that fail are in the answer too, in the
        // order they were made and with repeats.
        asked.push(JsonValue::from_string(url));
        if (!bodies.has(url)) return ovex::Error(ovex::error_kind::not_found, url);
        const JsonValue& v = bodies.get(url);
        // A list in the map gives both strings of the response. A plain string gives the first and
        // leaves the second empty.
        if (v.kind == JsonValue::kArray) return web::ResourceResponse{v.at(0).as_string(), v.at(1).as_string()};
        return web::ResourceResponse{v.as_string(), ""};
    };
    JsonValue out = array();
    // This call is what fills asked through the loader, so it has to run before asked is moved
    // into the answer on the next line.
    out.push(sheet_json(web::collect_stylesheets(*doc, base, loader)));
    out.push(std::move(asked));
    return out;
}

// The best of `runs` passes of match_rules over every element, as one
// layout pass styles them (ancestor filters cached); parsing is not timed.
double time_match(const JsonValue& req, int64_t runs, size_t& sink) {
    auto doc = web::parse_markup(req.at(1).as_string());
    web::Stylesheet sheet = web::parse_stylesheet(req.at(2).as_string());
    const auto elements = elements_of(*doc);
    const auto width = static_cast<int32_t>(req.at(3).as_int());
    // Larger than any real time, so the first pass replaces it. With runs at 0 or below the loop
    // does not run and this value is what comes back.
    double best = 1e300;
    std::vector<web::MatchedDecl> out;
    for (int64_t r = 0; r < runs; ++r) {
        // The cache is on only for the pass. It is switched off and the selector caches are
        // emptied after the clock is read, so the cleaning is not timed and the next pass does not
        // profit from this one.
        web::set_style_cache_enabled(true);
        const auto start = std::chrono::steady_clock::now();
        for (const web::Node* e : elements) {
            // clear() keeps the storage, so later elements mostly avoid allocating and the figure
            // is closer to the cost of matching alone.
            out.clear();
            int32_t order = 0;
            web::match_rules(*e, sheet, 2, width, order, out);
            // Uses the result, so the optimizer cannot treat the matching as work without effect.
            sink += out.size();
        }
        const std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - start;
        web::set_style_cache_enabled(false);
        web::reset_selector_caches();
        best = std::min(best, ms.count());
    }
    return best;
}

JsonValue floats_json(const float* v, size_t n) {
    JsonValue out = array();
    for (size_t i = 0; i < n; ++i) out.push(num(v[i]));
    return out;
}

// The cast to double makes byte-sized fields come out as numbers and not as characters. The caller
// has to give the right length, as nothing here can check it.
template <typename T>
JsonValue ints_json(const T* v, size_t n) {
    JsonValue out = array();
    for (size_t i = 0; i < n; ++i) out.push(num(static_cast<double>(v[i])));
    return out;
}

// Every field of a computed style under its own name, in declaration order.
JsonValue style_json(const web::Style& s) {
    // The short helpers below differ only in how a value is written: plain numbers and flags,
    // strings, lengths as three numbers, and colours as hex text. Enum fields go through code_of
    // first. A new field in the style shows up in the comparison only once it is added here.
    JsonValue o = JsonValue::object();
    auto n = [&](const char* k, double v) { o.set(k, num(v)); };
    auto str = [&](const char* k, const std::string& v) { o.set(k, JsonValue::from_string(v)); };
    auto len = [&](const char* k, const web::CssLength& l) { o.set(k, length_json(l)); };
    auto col = [&](const char* k, uint32_t c) { o.set(k, JsonValue::from_string(hex_color(c))); };
    n("display", web::code_of(s.display));
    n("display_inline", s.display_inline);
    n("flex_column", s.flex_column);
    n("flex_none", s.flex_none);
    n("flex_grow", s.flex_grow);
    n("flex_shrink", s.flex_shrink);
    len("flex_basis", s.flex_basis);
    n("order", s.order);
    n("flex_reverse", s.flex_reverse);
    n("flex_wrap_reverse", s.flex_wrap_reverse);
    n("align_content", web::code_of(s.align_content));
    str("grid_template_columns", s.grid_template_columns);
    str("grid_template_rows", s.grid_template_rows);
    str("grid_template_areas", s.grid_template_areas);
    str("grid_area", s.grid_area);
    str("grid_column", s.grid_column);
    str("grid_row", s.grid_row);
    n("flex_wrap", s.flex_wrap);
    n("align_items", web::code_of(s.align_items));
    n("align_self", web::code_of(s.align_self));
    n("justify_items", web::code_of(s.justify_items));
    n("line_height_factor", s.line_height_factor);
    str("mask_image", s.mask_image);
    n("flow_root", s.flow_root);
    n("float_side", web::code_of(s.float_side));
    n("vertical_align", web::code_of(s.vertical_align));
    len("vertical_align_length", s.vertical_align_length);
    n("clear", web::code_of(s.clear));
    n("justify_self", web::code_of(s.justify_self));
    n("justify_content", web::code_of(s.justify_content));
    len("min_width", s.min_width);
    len("min_height", s.min_height);
    len("max_width", s.max_width);
    len("max_height", s.max_height);
    n("column_gap", s.column_gap);
    n("row_gap", s.row_gap);
    col("color", s.color);
    col("background_color", s.background_color);
    n("has_background", s.has_background);
    n("font_size", s.font_size);
    n("bold", s.bold);
    n("italic", s.italic);
    n("underline", s.underline);
    n("line_through", s.line_through);
    n("font_monospace", s.font_monospace);
    n("font_serif", s.font_serif);
    n("font_arial", s.font_arial);
    n("text_align", web::code_of(s.text_align));
    n("white_space", web::code_of(s.white_space));
    n("text_ellipsis", s.text_ellipsis);
    n("break_inside_avoid", s.break_inside_avoid);
    o.set("margin", ints_json(s.margin, 4));
    o.set("margin_auto", ints_json(s.margin_auto, 4));
    o.set("padding", ints_json(s.padding, 4));
    o.set("border_width", ints_json(s.border_width, 4));
    col("border_color", s.border_color);
    n("border_radius", s.border_radius);
    n("border_box", s.border_box);
    n("has_shadow", s.has_shadow);
    n("shadow_x", s.shadow_x);
    n("shadow_y", s.shadow_y);
    n("shadow_blur", s.shadow_blur);
    n("shadow_spread", s.shadow_spread);
    col("shadow_color", s.shadow_color);
    str("content_text", s.content_text);
    n("has_content", s.has_content);
    len("translate_x", s.translate_x);
    len("translate_y", s.translate_y);
    n("has_translate", s.has_translate);
    // Each transform is written in full, its three lengths, 6 parameters and 16 matrix entries,
    // whatever its kind. A value left over in a field that the kind does not use would therefore
    // show as a difference.
    JsonValue ops = array();
    for (const web::TransformOp& t : s.transforms) {
        JsonValue row = array();
        row.push(num(t.kind));
        row.push(length_json(t.tx));
        row.push(length_json(t.ty));
        row.push(length_json(t.tz));
        row.push(floats_json(t.params, 6));
        row.push(floats_json(t.matrix, 16));
        ops.push(std::move(row));
    }
    o.set("transforms", std::move(ops));
    n("rotate", s.rotate);
    n("scale_x", s.scale_x);
    n("scale_y", s.scale_y);
    len("transform_origin_x", s.transform_origin_x);
    len("transform_origin_y", s.transform_origin_y);
    n("backface_hidden", s.backface_hidden);
    len("perspective", s.perspective);
    len("perspective_origin_x", s.perspective_origin_x);
    len("perspective_origin_y", s.perspective_origin_y);
    n("preserve_3d", s.preserve_3d);
    n("opacity", s.opacity);
    n("effective_opacity", s.effective_opacity);
    n("letter_spacing", s.letter_spacing);
    n("text_transform", web::code_of(s.text_transform));
    len("width", s.width);
    len("height", s.height);
    n("line_height", s.line_height);
    n("appearance_none", s.appearance_none);
    col("accent_color", s.accent_color);
    n("list_marker", s.list_marker);
    n("position", web::code_of(s.position));
    JsonValue inset = array();
    for (const web::CssLength& l : s.inset) inset.push(length_json(l));
    o.set("inset", std::move(inset));
    n("z_index", s.z_index);
    n("has_z_index", s.has_z_index);
    n("overflow_x", web::code_of(s.overflow_x));
    n("overflow_y", web::code_of(s.overflow_y));
    n("hidden", s.hidden);
    n("aspect_ratio", s.aspect_ratio);
    n("object_fit", web::code_of(s.object_fit));
    n("object_position_x", s.object_position_x);
    n("object_position_y", s.object_position_y);
    str("bg_image", s.bg_image);
    n("bg_repeat", web::code_of(s.bg_repeat));
    n("bg_size_mode", web::code_of(s.bg_size_mode));
    len("bg_size_x", s.bg_size_x);
    len("bg_size_y", s.bg_size_y);
    n("bg_pos_x_pct", s.bg_pos_x_pct);
    n("bg_pos_y_pct", s.bg_pos_y_pct);
    n("bg_pos_x_px", s.bg_pos_x_px);
    n("bg_pos_y_px", s.bg_pos_y_px);
    n("gradient_kind", web::code_of(s.gradient_kind));
    col("gradient_from", s.gradient_from);
    col("gradient_to", s.gradient_to);
    n("gradient_angle", s.gradient_angle);
    // Stays null when the style has no custom properties, which keeps that case apart from a set
    // that is there but empty.
    JsonValue props;
    if (s.custom_props) {
        props = array();
        // A list of pairs and not an object, so the order in which flattened() gives the
        // properties is part of the answer.
        for (const auto& [k, v] : s.custom_props->flattened()) {
            JsonValue pair = array();
            pair.push(JsonValue::from_string(k));
            pair.push(JsonValue::from_string(v));
            props.push(std::move(pair));
        }
    }
    o.set("custom_props", std::move(props));
    // Null for no animation declarations, a list otherwise, as with the custom properties above.
    JsonValue anims;
    if (s.anim_decls) {
        anims = array();
        for (const std::string& t : s.anim_decls->texts) anims.push(JsonValue::from_string(t));
    }
    o.set("anim_decls", std::move(anims));
    return o;
}

// Reads a row of the shape declarations_json writes: name, value, and true for an important
// declaration.
web::Declaration declaration_of(const JsonValue& row) {
    return {row.at(0).as_string(), row.at(1).as_string(), static_cast<uint8_t>(row.at(2).bool_value ? 1 : 0)};
}

// The declarations applied in order to a style whose parent was built the
// same way from parent_declarations over a default style.
JsonValue apply_json(const JsonValue& decls, const JsonValue& parent_decls) {
    // The parent's own declarations are applied against a default style, so relative values in
    // them have the defaults to refer to.
    web::Style parent;
    for (const JsonValue& row : parent_decls.elements) web::apply_property(parent, declaration_of(row), web::Style{});
    web::Style s;
    // Inheriting comes before the element's declarations. The other way round it would overwrite
    // what they set.
    web::copy_inherited(s, parent);
    for (const JsonValue& row : decls.elements) web::apply_property(s, declaration_of(row), parent);
    return style_json(s);
}

// Styles every element from the root down, each under its parent's style,
// and hands each element and its style to `visit`.
template <typename Visit>
void style_tree(const web::Node& root, web::Stylesheet& ua, web::Stylesheet& author, int32_t width, Visit visit) {
    // The parent's style is shared by all its children's entries, so it lives until the last of
    // them has been taken off the stack. Nothing else holds on to it after the visit.
    struct Frame {
        const web::Node* node;
        std::shared_ptr<const web::Style> parent;
    };
    std::vector<Frame> stack{{&root, std::make_shared<web::Style>()}};
    while (!stack.empty()) {
        // Moved out before the pop, since the pushes below may reuse or move the slot it came
        // from.
        Frame f = std::move(stack.back());
        stack.pop_back();
        // A node that is not an element has no style of its own and passes its parent's on, so the
        // children of the document node start from the default style.
        auto own = f.parent;
        if (f.node->kind == web::kNodeElement) {
            auto s = std::make_shared<web::Style>();
            // The parent's style is complete by now, as a node's children are pushed only after
            // the node itself was styled.
            web::compute_style(*s, *f.node, *f.parent, ua, author, width);
            visit(*f.node, *s);
            own = s;
        }
        // Pushed last to first, so elements are visited in document order. The rows of a "style"
        // answer thus line up with the numbers elements_of gives.
        for (size_t i = f.node->children.size(); i-- > 0;) stack.push_back({f.node->children[i].get(), own});
    }
}

// The document's own sheets (nothing is fetched) followed by `css`.
web::Stylesheet author_sheet(const web::Node& doc, const std::string& css) {
    // Refuses each URL, so linked sheets stay out and the result depends on the request alone, not
    // on a network or a disk.
    const web::ResourceLoader none = [](const std::string& url,
                                        const web::ResourceRequest&) -> ovex::Result<web::ResourceResponse> {
        return ovex::Error(ovex::error_kind::not_found, url);
    };
    web::Stylesheet author = web::collect_stylesheets(doc, "", none);
    // Added after the document's sheets, so the rules of css come later in the cascade's order
    // than the document's own.
    author.append(web::parse_stylesheet(css));
    return author;
}

// One layout pass's styling: counters zeroed, caches reset and on.
void begin_style_pass() {
    // The counters and the caches belong to the whole process and not to one pass. The two callers
    // in this program take layout_lock before they call this and hold it past end_style_pass.
    web::style_time_ms = web::match_time_ms = 0;
    web::style_calls = web::match_misses = 0;
    web::reset_style_caches();
    web::set_style_cache_enabled(true);
}

// Switches the cache off and empties it, so no entry from this document is left for the next
// request.
void end_style_pass() {
    web::set_style_cache_enabled(false);
    web::reset_style_caches();
}

// Every element's style and its ::before and ::after styles (null for no
// box), with the theme's default sheet, and the pass's counters.
JsonValue style_doc_json(const std::string& markup, const std::string& css, int32_t width, bool light) {
    auto doc = web::parse_markup(markup);
    web::Stylesheet author = author_sheet(*doc, css);
    web::Stylesheet& ua = web::ua_stylesheet(light);
    // Held until the function returns, so another thread's pass can neither reset the caches in
    // the middle of this one nor add to the counters before they are read below.
    std::lock_guard<std::recursive_mutex> hold(web::layout_lock());
    begin_style_pass();
    JsonValue elements = array();
    style_tree(*doc, ua, author, width, [&](const web::Node& e, const web::Style& s) {
        JsonValue row = JsonValue::object();
        row.set("style", style_json(s));
        // Round 0 asks for ::before and round 1 for ::after. Both are computed from the element's
        // finished style s.
        for (int after = 0; after < 2; ++after) {
            web::Style box;
            JsonValue v;
            // When the element has no such box the call answers false, v keeps its default, and
            // the answer shows null.
            if (web::compute_pseudo_style(e, s, ua, author, width, after != 0, &box)) v = style_json(box);
            row.set(after ? "after" : "before", std::move(v));
        }
        elements.push(std::move(row));
    });
    // Read before end_style_pass and still under the lock, so the figures are those of this pass
    // alone.
    JsonValue counters = JsonValue::object();
    counters.set("style_time_ms", num(web::style_time_ms));
    counters.set("style_calls", num(web::style_calls));
    counters.set("match_time_ms", num(web::match_time_ms));
    counters.set("match_misses", num(web::match_misses));
    end_style_pass();
    JsonValue out = JsonValue::object();
    out.set("elements", std::move(elements));
    out.set("counters", std::move(counters));
    return out;
}

// The best of `runs` styling passes over every element; parsing is not
// timed, and every pass starts from empty caches.
double time_style(const JsonValue& req, int64_t runs, size_t& sink) {
    auto doc = web::parse_markup(req.at(1).as_string());
    web::Stylesheet author = author_sheet(*doc, req.at(2).as_string());
    web::Stylesheet& ua = web::ua_stylesheet(false);
    const auto width = static_cast<int32_t>(req.at(3).as_int());
    double best = 1e300;
    // Taken once, outside the timed part, and kept for all the runs, so waiting for another thread
    // does not count as styling time.
    std::lock_guard<std::recursive_mutex> hold(web::layout_lock());
    for (int64_t r = 0; r < runs; ++r) {
        // Emptying the caches comes before the clock starts and end_style_pass after it is read,
        // so only the styling itself is measured.
        begin_style_pass();
        const auto start = std::chrono::steady_clock::now();
        style_tree(*doc, ua, author, width,
                   [&](const web::Node&, const web::Style& s) { sink += web::code_of(s.display); });
        const std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - start;
        end_style_pass();
        best = std::min(best, ms.count());
    }
    return best;
}


// The font callbacks a layout request names: the built-in fonts, or a fixed
// font of 10 px per character, line height 18 and ascent 14 whose figures
// tests can work out by hand.
web::FontCallbacks font_callbacks(const std::string& which) {
    web::FontCallbacks f;
    if (which == "fixed") {
        // Counts characters by skipping UTF-8 continuation bytes, those whose top bits are 10. "é"
        // is the two bytes C3 A9, of which only the first counts, so "aé" is 20 px wide. The font
        // key is ignored, so bold or larger text has the same width.
        f.advance = [](std::string_view text, const web::FontKey&) {
            int n = 0;
            for (char c : text) n += (static_cast<uint8_t>(c) & 0xC0) != 0x80;
            return n * 10;
        };
        f.line_height = [](const web::FontKey&) { return 18; };
        f.ascent = [](const web::FontKey&) { return 14; };
        return f;
    }
    namespace fonts = ovex::userland::velth;
    // The built-in choice, also taken for any name other than "fixed". All three callbacks work
    // from the same key, so width, line height and ascent belong to one font.
    f.advance = [](std::string_view text, const web::FontKey& k) { return fonts::measure_text_width(text, k); };
    f.line_height = [](const web::FontKey& k) { return fonts::text_line_height(k); };
    f.ascent = [](const web::FontKey& k) {
        // Sizes below 1 px get no ascent, and the font lookups are not tried for them.
        if (k.px < 1) return 0;
        int slot = 0;
        fonts::VMetrics vm;
        // The outline font is used if the key names one and its metrics can be had. Otherwise the
        // code falls through to the baked font. Adding 0.5 before the cast rounds to the nearest
        // pixel.
        if (k.truetype_slot(slot) && fonts::slot_vmetrics(slot, k.px, vm)) return static_cast<int>(vm.ascent + 0.5f);
        const fonts::BakedChoice c = fonts::baked_font_for(k);
        // A baked font exists at set sizes, so its ascent is scaled to the one wanted. An ascent
        // of 11 at size 16, asked for at 20 px, is 11 * 20 / 16 = 13.75 and becomes 14.
        return static_cast<int>(c.font->ascent * k.px / static_cast<float>(c.size) + 0.5f);
    };
    return f;
}

// The braces take doubles only, and C++ does not allow an integer variable to narrow to double
// there. That is why callers write double(...) around their integer fields.
JsonValue ints(std::initializer_list<double> values) {
    JsonValue v = array();
    for (double d : values) v.push(num(d));
    return v;
}

JsonValue font_json(const web::FontKey& k) {
    JsonValue o = JsonValue::object();
    o.set("size", num(k.px));
    o.set("bold", num(k.bold));
    o.set("italic", num(k.italic));
    o.set("monospace", num(k.mono));
    o.set("serif", num(k.serif));
    o.set("document_font", num(k.document));
    o.set("letter_spacing", num(k.letter_spacing));
    return o;
}

JsonValue item_json(const web::DisplayItem& it, const std::unordered_map<const web::Node*, int>& ordinal) {
    // Gives a node's number in document order, or 0 for a pointer that is not in the map, such as
    // an item without an element. Real numbers start at 1, so 0 cannot be mistaken for one.
    auto ord = [&](const web::Node* n) {
        auto f = ordinal.find(n);
        return f == ordinal.end() ? 0 : f->second;
    };
    JsonValue o = JsonValue::object();
    o.set("kind", num(it.kind));
    o.set("x", num(it.x));
    o.set("y", num(it.y));
    o.set("width", num(it.width));
    o.set("height", num(it.height));
    o.set("color", JsonValue::from_string(hex_color(it.color)));
    // For a border the text field holds widths, one per byte, and not characters. They are written
    // as numbers, and the cast to uint8_t keeps a width of 200 from coming out as -56 where char
    // is signed.
    if (it.kind == web::kItemBorder) {
        JsonValue widths = array();
        for (char c : it.text) widths.push(num(static_cast<uint8_t>(c)));
        o.set("text", std::move(widths));
    } else {
        o.set("text", JsonValue::from_string(it.text));
    }
    o.set("font", font_json(it.font));
    o.set("underline", num(it.underline));
    o.set("line_through", num(it.line_through));
    o.set("link", num(it.link));
    o.set("mask", num(it.mask));
    o.set("object_fit", num(it.object_fit));
    o.set("object_position_x", num(it.object_position_x));
    o.set("object_position_y", num(it.object_position_y));
    o.set("tiled", num(it.tiled));
    o.set("repeat", num(web::code_of(it.repeat)));
    o.set("size_mode", num(web::code_of(it.size_mode)));
    o.set("size_width_px", num(it.size_width_px));
    o.set("size_height_px", num(it.size_height_px));
    o.set("size_width_pct", num(it.size_width_pct));
    o.set("size_height_pct", num(it.size_height_pct));
    o.set("position", ints({it.position[0], it.position[1], it.position[2], it.position[3]}));
    o.set("mask_color", JsonValue::from_string(hex_color(it.mask_color)));
    o.set("shadow", num(it.shadow));
    o.set("shadow_box", ints({double(it.shadow_box.x), double(it.shadow_box.y), double(it.shadow_box.width),
                              double(it.shadow_box.height)}));
    o.set("src", JsonValue::from_string(it.src));
    o.set("alt", JsonValue::from_string(it.alt));
    o.set("poster", JsonValue::from_string(it.poster));
    o.set("title", JsonValue::from_string(it.title));
    o.set("controls", num(it.controls));
    o.set("node", num(ord(it.node)));
    o.set("z_value", num(it.z_value));
    o.set("context", num(it.context));
    o.set("order", num(it.order));
    o.set("clip", ints({double(it.clip.x), double(it.clip.y), double(it.clip.width), double(it.clip.height)}));
    o.set("clipped", num(it.clipped));
    o.set("radius", num(it.radius));
    o.set("opacity", num(it.opacity));
    o.set("blur", num(it.blur));
    o.set("scroller", num(it.scroller));
    o.set("transform", num(it.transform));
    o.set("pinned_box", num(it.pinned_box));
    return o;
}

// ["layout", markup, css, width, height, options]: the laid-out document
// with nodes named by their element's number in document order (1 first).
JsonValue layout_json(const JsonValue& req) {
    // doc owns the node tree, and the boxes, items and scrollers filled in by the layout point
    // into it. It has to outlive the JSON building below.
    web::LaidOutDocument doc;
    doc.root = web::parse_markup(req.at(1).as_string());
    web::Stylesheet author = author_sheet(*doc.root, req.at(2).as_string());
    const JsonValue& options = req.at(5);
    std::string fonts = "built-in";
    // Without an options object the built-in fonts and no image sizes are used.
    if (options.kind == JsonValue::kObject) {
        const JsonValue& f = options.get("fonts");
        if (f.kind == JsonValue::kString) fonts = f.as_string();
        // Each row is a string, a width and a height. They have to be in place before the layout
        // call, which is given doc with these sizes already in it.
        for (const JsonValue& row : options.get("image_sizes").elements)
            doc.image_sizes.push_back({row.at(0).as_string(), static_cast<int32_t>(row.at(1).as_int()),
                                       static_cast<int32_t>(row.at(2).as_int())});
    }
    web::lay_out_document(doc, author, font_callbacks(fonts), static_cast<int>(req.at(3).as_int()),
                          static_cast<int>(req.at(4).as_int()));
    // The same walk as in elements_of, but counted from 1: the element that "select" calls 0 is
    // number 1 here.
    std::unordered_map<const web::Node*, int> ordinal;
    {
        std::vector<const web::Node*> stack{doc.root.get()};
        int n = 0;
        while (!stack.empty()) {
            const web::Node* node = stack.back();
            stack.pop_back();
            if (node->kind == web::kNodeElement) ordinal[node] = ++n;
            for (size_t i = node->children.size(); i-- > 0;) stack.push_back(node->children[i].get());
        }
    }
    auto ord = [&](const web::Node* n) {
        auto f = ordinal.find(n);
        return f == ordinal.end() ? 0 : f->second;
    };
    JsonValue out = JsonValue::object();
    out.set("width", num(doc.width));
    out.set("height", num(doc.height));
    out.set("background", JsonValue::from_string(hex_color(doc.background)));
    out.set("title", JsonValue::from_string(doc.title));
    out.set("dropped", num(static_cast<double>(doc.dropped)));
    JsonValue boxes = array();
    for (const web::ElementBox& b : doc.boxes) boxes.push(ints({double(ord(b.node)), double(b.x), double(b.y), double(b.width), double(b.height)}));
    out.set("boxes", std::move(boxes));
    JsonValue items = array();
    for (const web::DisplayItem& it : doc.items) items.push(item_json(it, ordinal));
    out.set("items", std::move(items));
    JsonValue links = array();
    for (const web::DocumentLink& l : doc.links) {
        JsonValue row = array();
        row.push(JsonValue::from_string(l.href));
        row.push(JsonValue::from_string(l.text));
        for (int32_t v : {l.x, l.y, l.width, l.height}) row.push(num(v));
        links.push(std::move(row));
    }
    out.set("links", std::move(links));
    JsonValue pinned = array();
    for (const web::PinnedBox& p : doc.pinned) {
        JsonValue o = JsonValue::object();
        o.set("node", num(ord(p.node)));
        o.set("container", num(ord(p.container)));
        o.set("box", ints({double(p.x), double(p.y), double(p.width), double(p.height)}));
        o.set("container_top", num(p.container_top));
        o.set("container_height", num(p.container_height));
        o.set("fixed", num(p.fixed));
        o.set("has_top", num(p.has_top));
        o.set("has_bottom", num(p.has_bottom));
        o.set("top", num(p.top));
        o.set("bottom", num(p.bottom));
        pinned.push(std::move(o));
    }
    out.set("pinned", std::move(pinned));
    JsonValue scrollers = array();
    for (const web::ScrollBox& s : doc.scrollers)
        scrollers.push(ints({double(ord(s.node)), double(s.x), double(s.y), double(s.width), double(s.height), double(s.content_height)}));
    out.set("scrollers", std::move(scrollers));
    JsonValue transforms = array();
    for (const web::TransformRecord& t : doc.transforms) {
        // Ranges and origin, then the parent, the mapping and the full matrix.
        JsonValue row = ints({double(t.first_item), double(t.end_item), double(t.first_link), double(t.end_link),
                              t.origin_x, t.origin_y, double(t.parent), t.a, t.b, t.c, t.d, t.e, t.f, t.g, t.h,
                              t.determinant});
        // The matrix goes in as a list of its own at index 16, after the sixteen plain numbers of
        // the row.
        JsonValue m = array();
        for (float v : t.matrix) m.push(num(v));
        row.push(std::move(m));
        transforms.push(std::move(row));
    }
    out.set("transforms", std::move(transforms));
    JsonValue images = array();
    for (const web::RasterImage& im : doc.images) {
        JsonValue row = array();
        row.push(JsonValue::from_string(im.key));
        row.push(num(im.width));
        row.push(num(im.height));
        // The pixels' FNV-1a hash: both builds must draw the same marks.
        uint32_t h = 2166136261u;
        // Each pixel is hashed byte by byte, lowest byte first, by shifting and not by reading
        // memory, so the result does not depend on the machine's byte order. The 32-bit product
        // wraps, as the hash intends.
        for (uint32_t px : im.pixels)
            for (int k = 0; k < 4; ++k) h = (h ^ ((px >> (8 * k)) & 0xFF)) * 16777619u;
        row.push(num(h));
        images.push(std::move(row));
    }
    out.set("images", std::move(images));
    return out;
}

// The best of `runs` layouts of one parsed document; parsing and the
// answer's JSON are not timed.
double time_layout(const JsonValue& req, int64_t runs, size_t& sink) {
    // One document is laid out again and again, with sheet and fonts prepared once outside the
    // clock. Each pass writes its result into the same doc as the one before.
    web::LaidOutDocument doc;
    doc.root = web::parse_markup(req.at(1).as_string());
    web::Stylesheet author = author_sheet(*doc.root, req.at(2).as_string());
    const JsonValue& options = req.at(5);
    const web::FontCallbacks fonts =
        font_callbacks(options.get("fonts").kind == JsonValue::kString ? options.get("fonts").as_string() : "built-in");
    double best = 1e300;
    for (int64_t r = 0; r < runs; ++r) {
        const auto start = std::chrono::steady_clock::now();
        web::lay_out_document(doc, author, fonts, static_cast<int>(req.at(3).as_int()),
                              static_cast<int>(req.at(4).as_int()));
        const std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - start;
        best = std::min(best, ms.count());
        // Added after the clock is read. The item count ties each layout to the exit code, so the
        // work cannot be optimized away.
        sink += doc.items.size();
    }
    return best;
}

// Declared ahead because threads_json calls answer, and answer calls threads_json for a "threads"
// request.
JsonValue answer(const JsonValue& req, size_t& sink);

// ["threads", request, n, k]: the request k times on each of n threads at
// once; true when every answer equals the first.
JsonValue threads_json(const JsonValue& req) {
    const JsonValue& inner = req.at(1);
    // Missing numbers count as 1. The thread count is held between 1 and 64, so a request for 0
    // still runs one thread and one for 1000 runs 64. The repeats have a lower bound only.
    const int64_t n = std::clamp<int64_t>(req.at(2).as_int(1), 1, 64);
    const int64_t k = std::max<int64_t>(req.at(3).as_int(1), 1);
    size_t sink = 0;
    // The reference answer is made on this thread before the others start. Comparing the written
    // JSON covers the whole answer, down to the order of its fields.
    const std::string first = answer(inner, sink).write();
    // One int per thread, not vector<bool>: that packs several flags into one byte, so threads
    // writing to neighbouring flags would race.
    std::vector<int> same(static_cast<size_t>(n), 1);
    std::vector<std::thread> pool;
    for (int64_t t = 0; t < n; ++t) {
        // t is captured by value because the loop changes it while the threads run. The rest is
        // captured by reference, which holds because all the threads are joined before this
        // function returns.
        pool.emplace_back([&, t] {
            // Each thread has its own sum, since adding to the caller's sink from several threads
            // would be a data race.
            size_t local = 0;
            for (int64_t r = 0; r < k; ++r)
                if (answer(inner, local).write() != first) same[static_cast<size_t>(t)] = 0;
        });
    }
    // All the threads must be finished before the flags are read below.
    for (std::thread& th : pool) th.join();
    return JsonValue::from_bool(std::all_of(same.begin(), same.end(), [](int v) { return v != 0; }));
}

// Runs one request; `sink` keeps results of benchmarked runs alive.
JsonValue answer(const JsonValue& req, size_t& sink) {
    const std::string& op = req.at(0).as_string();
    const JsonValue& a1 = req.at(1);
    if (op == "markup") {
        auto doc = web::parse_markup(a1.as_string());
        sink += doc->children.size();
        return tree(*doc);
    }
    if (op == "entity") {
        uint32_t code = 0;
        // Null stands for a name that is not an entity, so it cannot be confused with a code
        // number.
        if (!web::html_entity_code(a1.as_string(), code)) return JsonValue();
        return num(code);
    }
    if (op == "url") return JsonValue::from_string(web::resolve_url(a1.as_string(), req.at(2).as_string()));
    if (op == "color") {
        uint32_t c = 0;
        // Null for text that is not a colour, again apart from each valid result.
        if (!web::parse_style_color(a1.as_string(), c)) return JsonValue();
        return JsonValue::from_string(hex_color(c));
    }
    if (op == "length") {
        return length_json(web::parse_length(a1.as_string(), static_cast<float>(req.at(2).number),
                                              static_cast<int32_t>(req.at(3).as_int())));
    }
    if (op == "resolve") {
        // Rebuilds the length from the three numbers that length_json writes, narrowed back to the
        // types of its fields.
        web::CssLength l;
        l.kind = static_cast<uint8_t>(a1.at(0).as_int());
        l.value = static_cast<float>(a1.at(1).number);
        l.offset = static_cast<float>(a1.at(2).number);
        return num(web::resolve_length(l, static_cast<int32_t>(req.at(2).as_int()),
                                       static_cast<int32_t>(req.at(3).as_int())));
    }
    if (op == "media") return JsonValue::from_bool(web::media_matches(a1.as_string(), static_cast<int32_t>(req.at(2).as_int())));
    if (op == "sheet") return sheet_json(web::parse_stylesheet(a1.as_string()));
    if (op == "ua") return sheet_json(web::ua_stylesheet(a1.bool_value));
    if (op == "specificity") return num(web::selector_specificity(web::parse_complex_selector(a1.as_string())));
    if (op == "select") return select_json(a1.as_string(), req.at(2));
    if (op == "match") return match_json(a1.as_string(), req.at(2).as_string(), static_cast<int32_t>(req.at(3).as_int()));
    if (op == "collect") return collect_json(a1.as_string(), req.at(2).as_string(), req.at(3));
    if (op == "apply") return apply_json(a1, req.at(2));
    if (op == "style")
        return style_doc_json(a1.as_string(), req.at(2).as_string(), static_cast<int32_t>(req.at(3).as_int()),
                              req.at(4).bool_value);
    if (op == "layout") return layout_json(req);
    if (op == "threads") return threads_json(req);
    if (op == "markdown") return JsonValue::from_string(md::markdown_to_html(md::parse_markdown(a1.as_string())));
    // ["bench", request, n] answers with milliseconds. For "match", "style" and "layout" that is
    // the best single pass of n, while for other operations it is the total of all n runs, so the
    // two kinds of figure cannot be compared directly.
    if (op == "bench") {
        const int64_t n = req.at(2).as_int(1);
        const auto start = std::chrono::steady_clock::now();
        // These get the inner request and keep a clock of their own, so the start taken above is
        // not used for them.
        if (a1.at(0).as_string() == "match") return num(time_match(a1, n, sink));
        if (a1.at(0).as_string() == "style") return num(time_style(a1, n, sink));
        if (a1.at(0).as_string() == "layout") return num(time_layout(a1, n, sink));
        for (int64_t i = 0; i < n; ++i) {
            // Parses without building the JSON tree, so the figure is for the parser alone. The
            // other operations in this loop are timed together with making their answer.
            if (a1.at(0).as_string() == "markup") {
                sink += web::parse_markup(a1.at(1).as_string())->children.size();
            } else {
                sink += answer(a1, sink).elements.size();
            }
        }
        const std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - start;
        return num(ms.count());
    }
    // An unknown operation gets null and not an error, so each later answer keeps the place of its
    // request.
    return JsonValue();
}

}  // namespace

int main(int argc, char** argv) {
    // The exit code is 2 for a wrong call and 1 for a file that cannot be read or does not hold a
    // JSON list. In both cases nothing goes to stdout.
    if (argc != 2) {
        std::fprintf(stderr, "usage: docs_dump FILE (a JSON list of requests)\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "docs_dump: cannot read %s\n", argv[1]);
        return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    auto parsed = ovex::hal::parse_json(text.str());
    // ok is tested first, as the parsed value is looked at only after a successful parse. The
    // message below makes the same distinction between broken JSON and JSON that is not a list.
    if (!parsed.ok || parsed->kind != JsonValue::kArray) {
        std::fprintf(stderr, "docs_dump: %s is not a JSON list: %s\n", argv[1],
                     parsed.ok ? "not a list" : parsed.error.message.c_str());
        return 1;
    }
    ovex::hal::set_binary_stdio();  // the same bytes on every build
    JsonValue answers = array();
    size_t sink = 0;
    // The requests run one after another, and each adds exactly one answer, so the two lists line
    // up by index.
    for (const JsonValue& req : parsed->elements) answers.push(answer(req, sink));
    // The whole answer is built as one string and written at once, after the last request has
    // finished.
    const std::string out = answers.write() + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    // Making the exit code depend on sink keeps the benchmarked results in use. The code 3 would
    // need the sum to land exactly on the largest size_t.
    return sink == static_cast<size_t>(-1) ? 3 : 0;
}
