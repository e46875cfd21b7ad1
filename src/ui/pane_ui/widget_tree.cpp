// Widget values become face widget trees: options as texts, functions as
// named actions, pictures as shared bitmaps and bulky data as named face
// values; lazy lists build only the rows near the visible part.
#include <algorithm>

#include "core/decimal/decimal.h"
#include "core/vm/vm.h"
#include "text/markup_values.h"
#include "ui/canvas/canvas.h"
#include "ui/pane_ui/face_pane.h"
#include "ui/pane_ui/widget_values.h"

namespace ovex::userland::velth {

namespace {

constexpr int kMaxNesting = 200;
constexpr int kMaxMarkupDepth = 512;
constexpr int64_t kMaxLazyRows = 1000000;
const char kQ = '"';

bool is_event_key(const std::string& k) {
    return k == "on_change" || k == "on_click" || k == "on_close" || k == "on_drag" || k == "on_hold" ||
           k == "on_swipe" || k == "on_swipe_right";
}

std::string quoted(const std::string& s) { return kQ + s + kQ; }

// "a,b,c" of the display texts, nil as `nil_text` when given.
std::string joined(const Value& list, const char* nil_text) {
    std::string out;
    for (const Value& e : list.as_list()) {
        if (!out.empty()) out += ',';
        out += nil_text && e.is_nil() ? std::string(nil_text) : e.to_text();
    }
    return out;
}

std::shared_ptr<face::Bitmap> bitmap_of(int32_t w, int32_t h, const std::vector<uint32_t>& pixels) {
    auto b = std::make_shared<face::Bitmap>();
    b->width = w;
    b->height = h;
    b->pixels = pixels;
    return b;
}

// What the page writes as a widget of its own rather than as markup text.
bool is_widget_map(const Value& v) { return v.tag == ValueTag::Map && v.map_obj() && v.map_obj()->find("widget"); }

// Lists inside lists are looked into as deep as the page's markup writer
// goes; the column built from them then stops at the widgets' own depth.
bool holds_widget(const Value& list, int level) {
    if (level > kMaxMarkupDepth) return false;
    for (const Value& e : list.as_list()) {
        if (is_widget_map(e)) return true;
        if (e.tag == ValueTag::List && holds_widget(e, level + 1)) return true;
    }
    return false;
}

}  // namespace

// A list that holds widgets shows as the page shows it: its items one below
// the other, the texts between two widgets run together into one text.
std::shared_ptr<face::Widget> FacePane::build_list_column(const Value& list, std::string& err, int depth) {
    if (depth > kMaxNesting) {
        err = "the widgets nest more than 200 deep";
        return nullptr;
    }
    auto column = std::make_shared<face::Widget>();
    column->kind = "column";
    std::vector<Value> run;
    auto flush = [&] {
        if (run.empty()) return;
        auto text = std::make_shared<face::Widget>();
        text->kind = "text";
        text->label = markup_text(make_list(std::move(run)));
        run.clear();
        if (!text->label.empty()) column->children.push_back(std::move(text));
    };
    for (const Value& e : list.as_list()) {
        if (!is_widget_map(e) && !(e.tag == ValueTag::List && holds_widget(e, 0))) {
            run.push_back(e);
            continue;
        }
        flush();
        auto built = build_widgets(e, err, depth + 1);
        if (!built) return nullptr;
        column->children.push_back(std::move(built));
    }
    flush();
    return column;
}

int64_t number_as_int(const Value& v, int64_t def, bool* ok) {
    if (ok) *ok = true;
    if (v.tag == ValueTag::Int) return v.as_int();
    if (v.tag == ValueTag::Real) return v.to_int();
    if (v.tag == ValueTag::Decimal) return decimal_to_int(v);
    if (ok) *ok = false;
    return def;
}

bool widget_option_text(const std::string& name, const Value& v, std::string& out, std::string& err) {
    if (v.tag == ValueTag::Bool) {
        out = v.as_bool() ? "true" : "false";
    } else if (v.is_number()) {
        out = v.to_text();
    } else if (v.tag == ValueTag::String) {
        out = v.as_string();
    } else {
        err = "the option " + quoted(name) + " wants a string, a number or true/false, got a " + type_name(v.tag);
        return false;
    }
    return true;
}

face::Value to_face_value(const Value& v, int depth) {
    if (depth > 64) return face::Value::make_text(v.to_text());
    switch (v.tag) {
        case ValueTag::Nil:
            return face::Value();
        case ValueTag::Bool:
            return face::Value::make_bool(v.as_bool());
        case ValueTag::Int:
        case ValueTag::Real:
            return face::Value::make_number(v.to_real());
        case ValueTag::String:
            return face::Value::make_text(v.as_string());
        case ValueTag::List: {
            face::Value out = face::Value::make_list();
            out.list->reserve(v.as_list().size());
            for (const Value& e : v.as_list()) out.list->push_back(to_face_value(e, depth + 1));
            return out;
        }
        case ValueTag::Map: {
            face::Value out = face::Value::make_record();
            if (const MapObj* m = v.map_obj())
                for (const MapEntry& e : m->entries) out.record->emplace_back(e.key, to_face_value(e.value, depth + 1));
            return out;
        }
        default:
            return face::Value::make_text(v.to_text());
    }
}

std::shared_ptr<face::Widget> FacePane::build_widgets(const Value& value, std::string& err, int depth) {
    if (value.tag == ValueTag::List && holds_widget(value, 0)) return build_list_column(value, err, depth);
    if (is_markup_value(value) || value.tag == ValueTag::String || value.tag == ValueTag::List) {
        auto w = std::make_shared<face::Widget>();
        w->kind = "text";
        w->label = markup_text(value);
        return w;
    }
    const MapObj* map = as_map(value);
    const Value* kind_v = map ? map->find("widget") : nullptr;
    if (!kind_v || kind_v->tag != ValueTag::String) {
        err = std::string("a widget (ui.column, ui.text, ...) is expected, got a ") + type_name(value.tag);
        return nullptr;
    }
    if (depth > kMaxNesting) {
        err = "the widgets nest more than 200 deep";
        return nullptr;
    }
    if (kind_v->as_string() == "lazy") return build_lazy(value, err, depth);
    auto w = std::make_shared<face::Widget>();
    w->kind = kind_v->as_string() == "card" ? std::string("panel") : kind_v->as_string();
    const std::string& kind = w->kind;
    auto add = [&](std::string name, std::string text) { w->opts.emplace_back(std::move(name), std::move(text)); };
    auto find = [&](const char* key) { return map->find(key); };
    const Value* id_v = find("id");
    const std::string id_text = id_v ? id_v->to_text() : std::string();
    const Value* opts_v = find("opts");
    const MapObj* opts = opts_v ? as_map(*opts_v) : nullptr;

    if (opts) {
        for (const MapEntry& e : opts->entries) {
            const std::string& k = e.key;
            const Value& v = e.value;
            if (k == "on_enter" || k == "on_commit" || k == "on_cancel") continue;
            if (is_event_key(k) && is_callable_value(v)) continue;
            if (k == "badges" && v.tag == ValueTag::Map) {
                std::string text;
                for (const MapEntry& b : v.map_obj()->entries) {
                    if (!text.empty()) text += ',';
                    text += b.key + "=" + b.value.to_text();
                }
                add("badges", std::move(text));
                continue;
            }
            if (kind == "table" && v.tag == ValueTag::List && (k == "columns" || k == "cols")) {
                add(k, column_spec_text(v));
                continue;
            }
            if (v.tag == ValueTag::List || v.tag == ValueTag::Map) continue;
            std::string text, oerr;
            if (!widget_option_text(k, v, text, oerr)) {
                err = "ui." + kind + "(): " + oerr;
                return nullptr;
            }
            add(k, std::move(text));
        }
        struct Event {
            const char* key;
            const char* option;
            int scope;  // 0 every kind, 1 flyouts only, 2 all but files, 3 plots and canvases
            std::string origin;
        };
        const Event events[] = {
            {"on_enter", "enter", 0, "the field " + quoted(id_text) + "'s on_enter"},
            {"on_commit", "enter", 0, "the editable " + quoted(id_text) + "'s on_commit"},
            {"on_cancel", "cancel", 0, "the editable " + quoted(id_text) + "'s on_cancel"},
            {"on_click", "action", 0, "the " + kind + "'s on_click"},
            {"on_hold", "hold", 0, "the " + kind + "'s on_hold"},
            {"on_swipe", "swipe", 0, "the " + kind + "'s on_swipe"},
            {"on_swipe_right", "swipe_right", 0, "the " + kind + "'s on_swipe_right"},
            {"on_close", "action", 1, "the flyout's on_close"},
            {"on_change", "action", 2, "the " + kind + " " + quoted(id_text) + "'s on_change"},
            {"on_drag", "dragaction", 3, "the " + kind + " " + quoted(id_text) + "'s on_drag"},
        };
        for (const Event& ev : events) {
            const Value* f = opts->find(ev.key);
            if (!f || !is_callable_value(*f)) continue;
            if (ev.scope == 1 && kind != "flyout") continue;
            if (ev.scope == 2 && kind == "file") continue;
            if (ev.scope == 3 && kind != "plot" && kind != "canvas") continue;
            add(ev.option, action_id(*f, ev.origin));
        }
    }
    if (const Value* l = find("label")) w->label = l->to_text();
    if (id_v) add("id", id_v->tag == ValueTag::String ? id_v->as_string() : std::string());
    if (const Value* click = find("on_click")) {
        const std::string id = action_id(*click, "the button " + quoted(w->label));
        add("action", id);
        if (kind == "button" && opts) {
            if (const Value* href = opts->find("href")) {
                const std::string link = href->to_text();
                if (is_allowed_link(link)) action_links[id] = link;
            }
        }
    }
    if (const Value* v = find("value")) add("value", v->to_text());

    if (kind == "menu") {
        std::string items, icons, danger, acts;
        const Value* list = find("items");
        if (list && list->tag == ValueTag::List) {
            bool first = true;
            for (const Value& item : list->as_list()) {
                const MapObj* im = as_map(item);
                auto text_of = [&](const char* key) {
                    const Value* v = im ? im->find(key) : nullptr;
                    return v ? v->to_text() : std::string();
                };
                const std::string s = first ? "" : "\n";
                first = false;
                const std::string label = text_of("label");
                items += s + label;
                icons += s + text_of("icon");
                const Value* d = im ? im->find("danger") : nullptr;
                danger += s + (d && truthy(*d) ? "1" : "0");
                acts += s;
                if (const Value* pick = im ? im->find("on_pick") : nullptr)
                    acts += action_id(*pick, "the menu " + quoted(id_text) + "'s " + quoted(label));
            }
        }
        add("items", std::move(items));
        add("icons", std::move(icons));
        add("danger", std::move(danger));
        add("acts", std::move(acts));
    }

    const std::string id_name = id_v && id_v->tag == ValueTag::String ? id_v->as_string() : std::string();
    if (kind == "canvas") {
        const Value* c = find("canvas");
        if (!c) return nullptr;
        int32_t cw = 0, ch = 0;
        std::vector<uint32_t>* px = nullptr;
        if (!canvas_pixels_arg(*c, cw, ch, px, err, "ui.canvas")) return nullptr;
        const std::string name = "velth-canvas:" + id_name;
        runtime.set_shared(name, bitmap_of(cw, ch, *px));
        add("src", name);
    } else if (kind == "plot") {
        if (const Value* s = find("shapes"); s && s->tag == ValueTag::String) add("shapes", s->as_string());
    } else if (kind == "photo") {
        if (const Value* src = find("src")) {
            if (src->tag == ValueTag::String) {
                add("src", src->as_string());
            } else {
                int32_t pw = 0, ph = 0;
                std::vector<uint32_t>* px = nullptr;
                if (!canvas_pixels_arg(*src, pw, ph, px, err, "ui.photo")) return nullptr;
                const std::string name = "velth-photo:" + id_name;
                const uint64_t h = pixels_hash(static_cast<uint32_t>(pw), static_cast<uint32_t>(ph), *px);
                auto it = photo_hashes.find(name);
                if (it == photo_hashes.end() || it->second != h) {
                    photo_hashes[name] = h;
                    runtime.set_shared(name, bitmap_of(pw, ph, *px));
                }
                add("src", name);
            }
        }
        for (const char* key : {"points", "links", "warn", "labels", "marks"})
            if (const Value* v = find(key); v && v->tag == ValueTag::String) add(key, v->as_string());
    }

    for (const char* key : {"min", "max"})
        if (const Value* v = find(key); v && v->is_number()) add(key, v->to_text());
    if (const Value* o = find("options"); o && o->tag == ValueTag::List) add("options", joined(*o, nullptr));
    if (const Value* d = find("data")) {
        if (kind == "sparkline" || kind == "chart") {
            add("data", d->tag == ValueTag::List ? joined(*d, "0") : std::string());
            if (kind == "chart" && !w->has_opt("height")) add("height", "120");
        } else {
            ++rows_counter;
            const std::string name = "velth_rows_" + std::to_string(rows_counter);
            runtime.set_value(name, to_face_value(*d, 0));
            w->words.push_back(name);
        }
    }
    if (const Value* c = find("children"); c && c->tag == ValueTag::List) {
        for (const Value& child : c->as_list()) {
            auto built = build_widgets(child, err, depth + 1);
            if (!built) return nullptr;
            w->children.push_back(std::move(built));
        }
    }
    return w;
}

// ------------------------------------------------------------ lazy lists

void add_spacer(face::Widget& widget, int64_t n) {
    auto s = std::make_shared<face::Widget>();
    s->kind = "spacer";
    s->opts.emplace_back("size", std::to_string(std::max<int64_t>(n, 0)));
    widget.children.push_back(std::move(s));
}

namespace {

int64_t lazy_count(const Value& value) {
    const MapObj* m = as_map(value);
    const Value* c = m ? m->find("count") : nullptr;
    return c ? std::max<int64_t>(number_as_int(*c, 0), 0) : 0;
}

Value lazy_row_fn(const Value& value) {
    const MapObj* m = as_map(value);
    const Value* r = m ? m->find("row") : nullptr;
    return r ? *r : make_nil();
}

std::string lazy_id(const Value& value) {
    const MapObj* m = as_map(value);
    const Value* id = m ? m->find("id") : nullptr;
    return id ? id->to_text() : std::string();
}

Value call_row(Vm* vm, const Value& fn, int64_t i, std::string& err) {
    if (!vm) {
        err = "ui.lazy() row " + std::to_string(i) + ": the pane has not been drawn yet";
        return make_nil();
    }
    std::string call_err;
    Value r = vm->call(fn, {make_int(i)}, call_err);
    if (!call_err.empty()) {
        err = "ui.lazy() row " + std::to_string(i) + ": " + call_err;
        return make_nil();
    }
    return r;
}

}  // namespace

std::shared_ptr<face::Widget> FacePane::build_lazy(const Value& value, std::string& err, int depth) {
    const std::string id = lazy_id(value);
    const int64_t count = std::min(lazy_count(value), kMaxLazyRows);
    const Value row_fn = lazy_row_fn(value);
    bool is_num = false;
    int64_t gap = 10;
    if (const Value* g = widget_opt(value, "gap")) {
        const int64_t n = number_as_int(*g, 10, &is_num);
        if (is_num) gap = n < 1 ? 0 : n;
    }
    LazyListState& state = lazy_lists[id];
    state.heights.resize(static_cast<size_t>(count), -1);
    int64_t estimate = 0, measured = 0, sum = 0;
    for (int32_t h : state.heights)
        if (h >= 0) {
            sum += h;
            ++measured;
        }
    if (measured > 0) {
        estimate = sum / measured;
    } else {
        estimate = 72;
        if (const Value* e = widget_opt(value, "estimate")) {
            const int64_t n = number_as_int(*e, 72, &is_num);
            if (is_num) estimate = std::max<int64_t>(n, 1);
        }
    }
    const int64_t V = std::max<int64_t>(height, 1), H = V / 2, T = state.top;
    const int64_t lower = -(T + H), upper = V + H - T;
    int64_t y = 0, first = -1, last = -1, first_top = 0, last_bottom = 0;
    auto row_height = [&](int64_t j) {
        const int32_t h = state.heights[static_cast<size_t>(j)];
        return h >= 0 ? static_cast<int64_t>(h) : estimate;
    };
    for (int64_t j = 0; j < count; ++j) {
        const int64_t b = y + row_height(j);
        if (first == -1 && b >= lower) {
            first = j;
            first_top = y;
        }
        if (first != -1 && y <= upper) {
            last = j;
            last_bottom = b;
        }
        y = b + gap;
    }
    const int64_t total = count > 0 ? y - gap : 0;
    if (count > 0 && first == -1) {
        first = last = count - 1;
        last_bottom = total;
        first_top = total - row_height(count - 1);
    }
    auto column = std::make_shared<face::Widget>();
    column->kind = "column";
    column->opts.emplace_back("gap", std::to_string(gap));
    column->opts.emplace_back("measure", "lazy-list:" + id);
    if (count == 0) return column;
    if (first > 0) add_spacer(*column, first_top - gap);
    for (int64_t i = first; i <= last; ++i) {
        Value row = call_row(vm, row_fn, i, err);
        if (!err.empty()) return nullptr;
        auto built = build_widgets(row, err, depth + 1);
        if (!built) return nullptr;
        auto wrap = std::make_shared<face::Widget>();
        wrap->kind = "column";
        wrap->opts.emplace_back("gap", "0");
        wrap->opts.emplace_back("measure", "lazy-row:" + std::to_string(i) + ":" + id);
        wrap->children.push_back(std::move(built));
        column->children.push_back(std::move(wrap));
    }
    if (last < count - 1) add_spacer(*column, total - last_bottom - gap);
    return column;
}

Value lazy_rows(FacePane& pane, const Value& value, std::string& err) {
    const int64_t count = lazy_count(value);
    const Value row_fn = lazy_row_fn(value);
    std::vector<Value> rows;
    rows.reserve(static_cast<size_t>(std::min<int64_t>(count, 1 << 16)));
    for (int64_t i = 0; i < count; ++i) {
        Value r = call_row(pane.vm, row_fn, i, err);
        if (!err.empty()) return make_nil();
        rows.push_back(std::move(r));
    }
    int64_t gap = 10;
    if (const Value* g = widget_opt(value, "gap")) gap = number_as_int(*g, 10);
    Value opts = make_map_value();
    opts.map_obj()->set("gap", make_int(gap));
    Value out = make_map_value();
    out.map_obj()->set("widget", make_string("column"));
    out.map_obj()->set("opts", opts);
    out.map_obj()->set("children", make_list(std::move(rows)));
    return out;
}

}  // namespace ovex::userland::velth
