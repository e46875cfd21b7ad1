// The browser's page of a ui.pane as JSON: every widget value with its
// options, the script functions named by stable action ids, the notices and
// the level. The pane script builds the widgets from it.
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/decimal/decimal.h"
#include "text/markup_values.h"
#include "ui/canvas/canvas.h"
#include "ui/face/face.h"
#include "ui/pane_ui/face_pane.h"
#include "ui/pane_ui/web_page.h"
#include "ui/pane_ui/widget_values.h"

namespace ovex::userland::velth {

namespace {

// widget_json and write_widget_map call each other once per level, so this bounds the stack they
// use.
constexpr int kMaxWidgetDepth = 200;
// A separate limit for plain values such as options and data, counted from 0 again for each value,
// however deep its widget sits.
constexpr int kMaxValueDepth = 32;

bool is_fn(const Value& v) { return v.tag == ValueTag::Fn || v.tag == ValueTag::Native; }

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string display_text(const MapObj& m, const char* key) {
    const Value* v = m.find(key);
    return v ? v->to_text() : std::string();
}

// Members of the "acts" and "fns" objects: name, then action id.
void add_member(std::string& list, const std::string& key, const std::string& id) {
    // The list is kept without its braces, so an empty text means no members, and a comma is
    // needed only from the second one on.
    if (!list.empty()) list += ',';
    list += face::json_text(key);
    list += ':';
    list += face::json_text(id);
}

// The base64 payload of a canvas's or photo's picture, "" when there is none.
bool picture_payload(FacePane& pane, const MapObj& m, const std::string& kind, std::string& payload,
                     std::string& err) {
    const bool canvas = kind == "canvas";
    const Value* src = m.find(canvas ? "canvas" : "src");
    // A missing picture is no error: payload stays empty and the caller leaves out the png member.
    if (!src) return true;
    std::string uri;
    if (src->tag == ValueTag::String) {
        // A string names a picture file. When the lookup gives null, uri stays empty and the
        // widget is still written, without a picture.
        if (PictureFile* f = picture_file_uri(pane, src->as_string())) uri = f->uri;
    } else {
        int32_t w = 0, h = 0;
        std::vector<uint32_t>* pixels = nullptr;
        const char* name = canvas ? "ui.canvas" : "ui.photo";
        if (!canvas_pixels_arg(*src, w, h, pixels, err, name)) {
            err = std::string(name) + "() expects a canvas handle as first argument";
            return false;
        }
        // The kind is part of the key so that a canvas and a photo with the same id keep separate
        // cached pictures.
        const std::string key = (canvas ? "canvas:" : "photo:") + display_text(m, "id");
        uri = pane.picture_uri(key, static_cast<uint32_t>(w), static_cast<uint32_t>(h), *pixels, false, 0);
    }
    // A data URI has the form data:type;base64,payload, and the page gets only what follows the
    // first comma.
    const size_t comma = uri.find(',');
    if (comma != std::string::npos) payload = uri.substr(comma + 1);
    return true;
}

// Keys that write_widget_map writes in its own way or leaves out; without this list some would
// appear twice in the object. The remaining ones, such as a slider's min and max, go out as they
// are.
bool is_skipped_key(const std::string& key) {
    static const char* const kKeys[] = {"widget", "label", "opts",   "children", "on_click", "id",
                                        "value",  "data",  "canvas", "src",      "points"};
    for (const char* k : kKeys)
        if (key == k) return true;
    return false;
}

// Writes one widget as a JSON object and goes back through widget_json for its children. value
// must hold a map. On failure out keeps a half-written object, so the caller must not use it.
bool write_widget_map(FacePane& pane, const Value& value, const std::string& kind, std::string& out,
                      std::string& err, int depth) {
    const MapObj& m = *value.map_obj();
    const Value* label_v = m.find("label");
    const std::string label = label_v ? label_v->to_text() : std::string();
    const std::string id = display_text(m, "id");
    // "the button \"Save\"'s on_tap": what a failing function's message starts with.
    const std::string owner = "the " + kind + (label_v ? " " + quoted(label) : std::string()) + "'s ";
    out += "{\"widget\":";
    out += face::json_text(kind);
    if (label_v) {
        out += ",\"label\":";
        out += face::json_text(label);
    }
    const Value* opts_v = m.find("opts");
    const MapObj* opts = opts_v && opts_v->tag == ValueTag::Map ? opts_v->map_obj() : nullptr;
    // Functions are gathered here while other members are written, because acts and fns are
    // objects of their own and can only follow once opts is closed.
    std::string acts, fns;
    out += ",\"opts\":{";
    bool first = true;
    if (opts) {
        for (const MapEntry& e : opts->entries) {
            if (is_fn(e.value)) {
                add_member(acts, e.key, pane.action_id(e.value, owner + e.key));
                continue;
            }
            // The comma depends on what has been written, not on the entry's index, since function
            // entries write nothing here.
            if (!first) out += ',';
            first = false;
            out += face::json_text(e.key);
            out += ':';
            value_json(e.value, out, 0);
        }
    }
    out += '}';
    if (kind == "canvas" || kind == "photo") {
        std::string payload;
        if (!picture_payload(pane, m, kind, payload, err)) return false;
        if (!payload.empty()) {
            out += ",\"png\":";
            out += face::json_text(payload);
        }
    }
    if (kind == "photo") {
        // Points kept in web_fields under this id win over the script's own, even when the kept
        // text is empty.
        auto it = pane.web_fields.find(id);
        out += ",\"points\":";
        out += face::json_text(it != pane.web_fields.end() ? it->second : display_text(m, "points"));
    }
    for (const MapEntry& e : m.entries) {
        if (is_skipped_key(e.key)) continue;
        if (is_fn(e.value)) {
            add_member(fns, e.key, pane.action_id(e.value, owner + e.key));
            continue;
        }
        out += ',';
        out += face::json_text(e.key);
        out += ':';
        value_json(e.value, out, 0);
    }
    if (!acts.empty()) out += ",\"acts\":{" + acts + "}";
    if (!fns.empty()) out += ",\"fns\":{" + fns + "}";
    // These three kinds write their id further down, even when it is empty, so it is left out here
    // to avoid a second id member.
    const bool input = kind == "file" || kind == "field" || kind == "datepicker";
    if (m.find("id") && !input) {
        out += ",\"id\":";
        out += face::json_text(id);
    }
    if (const Value* click = m.find("on_click")) {
        out += ",\"act\":";
        out += face::json_text(pane.action_id(*click, "the button " + quoted(label)));
    }
    auto opt_fn = [&](const char* name) -> const Value* {
        const Value* v = opts ? opts->find(name) : nullptr;
        return v && is_fn(*v) ? v : nullptr;
    };
    if (kind == "file") {
        out += ",\"id\":" + face::json_text(id);
        if (const Value* f = opt_fn("on_change"))
            out += ",\"act\":" + face::json_text(pane.action_id(*f, "the file " + quoted(id) + "'s on_change"));
    } else if (kind == "field" || kind == "datepicker") {
        out += ",\"id\":" + face::json_text(id);
        std::string text;
        auto it = pane.web_fields.find(id);
        // Kept text is used only while the id is in held_fields; otherwise the value option
        // decides, and without one the text is empty. With "abc" kept and "x" as the option, the
        // field gets "abc" while held and "x" when not.
        if (it != pane.web_fields.end() && pane.held_fields.count(id)) {
            text = it->second;
        } else if (const Value* v = opts ? opts->find("value") : nullptr) {
            text = v->to_text();
        }
        out += ",\"value\":" + face::json_text(text);
        if (const Value* f = opt_fn("on_enter"))
            out += ",\"enter\":" + face::json_text(pane.action_id(*f, "the field " + quoted(id) + "'s on_enter"));
        if (const Value* f = opt_fn("on_change"))
            out += ",\"act\":" +
                   face::json_text(pane.action_id(*f, "the datepicker " + quoted(id) + "'s on_change"));
    } else if (const Value* v = m.find("value")) {
        out += ",\"value\":";
        value_json(*v, out, 0);
    }
    if (const Value* d = m.find("data")) {
        out += ",\"data\":";
        value_json(*d, out, 0);
    }
    if (const Value* children = m.find("children"); children && children->tag == ValueTag::List) {
        out += ",\"children\":[";
        // The prefix is this widget's path, and each child is written with its index added: the
        // third child of the view's second child has /1/2. It is put back on both ways out, or the
        // widgets written next would carry a wrong path.
        const std::string path = pane.action_prefix;
        const auto& items = children->as_list();
        for (size_t i = 0; i < items.size(); ++i) {
            if (i > 0) out += ',';
            pane.action_prefix = path + "/" + std::to_string(i);
            if (!widget_json(pane, items[i], out, err, depth + 1)) {
                pane.action_prefix = path;
                return false;
            }
        }
        pane.action_prefix = path;
        out += ']';
    }
    out += '}';
    return true;
}

// A pinned part under its path; the prefix names it in a failure.
bool part_json(FacePane& pane, const Value& widget, const char* path, const char* prefix, std::string& out,
               std::string& err, int depth) {
    // The path holds for the whole part and is cleared afterwards, also on failure. The failing
    // part is named in front of the message, as in "header(): the widgets nest more than 200
    // deep".
    pane.action_prefix = path;
    const bool ok = widget_json(pane, widget, out, err, depth);
    pane.action_prefix.clear();
    if (!ok) err = prefix + err;
    return ok;
}

std::string level_number(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.4f", v);
    return buf;
}

}  // namespace

// The tag is tested before map_obj() is used, so a value of any kind may be passed in.
bool is_lazy_widget(const Value& v) {
    if (v.tag != ValueTag::Map) return false;
    const Value* k = v.map_obj()->find("widget");
    return k && k->tag == ValueTag::String && k->as_string() == "lazy";
}

bool widget_json(FacePane& pane, const Value& value, std::string& out, std::string& err, int depth) {
    if (is_lazy_widget(value)) {
        // A lazy list is replaced by a column of its rows and written at the same depth. Failure
        // shows only in err, so err must be empty when widget_json is called, or a good list would
        // be taken for a failed one.
        Value column = lazy_rows(pane, value, err);
        if (!err.empty()) return false;
        return widget_json(pane, column, out, err, depth);
    }
    const Value* kind = value.tag == ValueTag::Map ? value.map_obj()->find("widget") : nullptr;
    const bool widget = kind && kind->tag == ValueTag::String;
    // A map with a text under widget is a widget, even if it could pass for markup. Markup,
    // strings and lists become one html widget; what is none of these ends in the error below.
    if (!widget && (is_markup_value(value) || value.tag == ValueTag::List || value.tag == ValueTag::String)) {
        std::string html;
        if (!pane.markup_html(value, html, err, depth)) return false;
        out += "{\"widget\":\"html\",\"html\":";
        out += face::json_text(html);
        out += '}';
        return true;
    }
    if (!widget) {
        err = std::string("a widget (ui.column, ui.text, ...) is expected, got a ") + type_name(value.tag);
        return false;
    }
    if (depth > kMaxWidgetDepth) {
        err = "the widgets nest more than 200 deep";
        return false;
    }
    return write_widget_map(pane, value, kind->as_string(), out, err, depth);
}

void value_json(const Value& value, std::string& out, int depth) {
    // Too deep a value is cut off, not refused: depth 32 is still written and anything at 33
    // becomes null, which keeps the JSON well formed.
    if (depth > kMaxValueDepth) {
        out += "null";
        return;
    }
    switch (value.tag) {
        case ValueTag::Nil: out += "null"; return;
        case ValueTag::Bool: out += value.as_bool() ? "true" : "false"; return;
        case ValueTag::Int: out += std::to_string(value.as_int()); return;
        case ValueTag::Real: {
            const double r = value.as_real();
            // JSON has no NaN or infinity. The size test catches infinity, and also turns finite
            // values beyond 1e308 into null.
            if (std::isnan(r) || std::fabs(r) > 1e308) {
                out += "null";
            } else {
                out += value.to_text();
            }
            return;
        }
        case ValueTag::Decimal: out += decimal_to_text(value); return;
        case ValueTag::String: out += face::json_text(value.as_string()); return;
        case ValueTag::List: {
            out += '[';
            bool first = true;
            for (const Value& e : value.as_list()) {
                if (!first) out += ',';
                first = false;
                value_json(e, out, depth + 1);
            }
            out += ']';
            return;
        }
        case ValueTag::Map: {
            const MapObj* m = value.map_obj();
            out += '{';
            bool first = true;
            if (m) {
                for (const MapEntry& e : m->entries) {
                    // A function in a map is dropped with its key. One in a list takes the default
                    // case and is written as its display text, so the other elements keep their
                    // index.
                    if (is_fn(e.value)) continue;
                    if (!first) out += ',';
                    first = false;
                    out += face::json_text(e.key);
                    out += ':';
                    value_json(e.value, out, depth + 1);
                }
            }
            out += '}';
            return;
        }
        default: out += face::json_text(value.to_text()); return;
    }
}

bool FacePane::page_json(Vm& machine, std::string& out, std::string& err) {
    Value results[4];
    if (!begin_page(*this, machine, results, err)) return false;
    out.clear();
    const Value &view_w = results[0], &header_w = results[1], &footer_w = results[2], &fly = results[3];
    // One pinned part is enough to need a wrapping column, and the parts then start at depth 1.
    // Their paths differ, so the header's first child is h/0 and the view's is /0; the view has
    // the same paths with or without pinned parts.
    if (!header_w.is_nil() || !footer_w.is_nil() || !fly.is_nil()) {
        out += "{\"widget\":\"column\",\"opts\":{\"gap\":8},\"children\":[";
        if (!header_w.is_nil()) {
            if (!part_json(*this, header_w, "h", "header(): ", out, err, 1)) return false;
            out += ',';
        }
        if (!part_json(*this, view_w, "", "view(): ", out, err, 1)) return false;
        if (!footer_w.is_nil()) {
            out += ',';
            if (!part_json(*this, footer_w, "f", "footer(): ", out, err, 1)) return false;
        }
        if (!fly.is_nil()) {
            out += ',';
            if (!part_json(*this, fly, "o", "flyout(): ", out, err, 1)) return false;
        }
        out += "]}";
    } else if (!part_json(*this, view_w, "", "view(): ", out, err, 0)) {
        return false;
    }
    // One clock reading serves the notices and the level, so the remaining times in a page agree
    // with each other.
    const double now = face_clock_ms();
    expire_notices(now);
    std::string extra;
    if (!notices.empty()) {
        extra += ",\"notices\":[";
        for (size_t i = 0; i < notices.size(); ++i) {
            const WebNotice& n = notices[i];
            if (i > 0) extra += ',';
            extra += "{\"text\":" + face::json_text(n.text) + ",\"kind\":" + face::json_text(n.kind) +
                     ",\"seconds\":" + format_6(remaining_seconds(n.expires_ms, now)) + "}";
        }
        extra += ']';
    }
    // The level is written only while it has time left: with expires_ms at 5000 and now at 3500,
    // 1.5 seconds remain.
    if (level.expires_ms > now)
        extra += ",\"level\":{\"value\":" + level_number(level.value) + ",\"icon\":" + face::json_text(level.icon) +
                 ",\"label\":" + face::json_text(level.label) +
                 ",\"seconds\":" + format_6((level.expires_ms - now) / 1000) + "}";
    // extra begins with a comma and goes in before the last closing brace, so the notices and the
    // level become members of the outermost widget object. The comma is valid because that object
    // already has its widget member.
    if (!extra.empty() && !out.empty() && out.back() == '}') out.insert(out.size() - 1, extra);
    return true;
}

}  // namespace ovex::userland::velth
