// Constructors of canvases, photos and plots: the structured lists a
// script gives are checked once here and written as compact texts.
#include "core/decimal/decimal.h"
#include "core/lang/builtin_args.h"
#include "ui/canvas/canvas.h"
#include "ui/pane_ui/widget_values.h"

namespace ovex::userland::velth {

namespace {

bool is_canvas(const Value& v, std::string& err, const char* name) {
    int32_t w = 0, h = 0;
    std::vector<uint32_t>* px = nullptr;
    return canvas_pixels_arg(v, w, h, px, err, name);
}

// A list of `least`..`most` elements whose first `numbers` are numbers.
bool number_list(const Value& v, size_t least, size_t most, size_t numbers) {
    if (v.tag != ValueTag::List) return false;
    const std::vector<Value>& items = v.as_list();
    if (items.size() < least || items.size() > most) return false;
    for (size_t i = 0; i < numbers; ++i)
        if (!items[i].is_number()) return false;
    return true;
}

int64_t whole(const Value& v) { return v.tag == ValueTag::Decimal ? decimal_to_int(v) : v.to_int(); }

const std::vector<Value>* opt_list(const MapObj* opts, const char* key) {
    if (!opts) return nullptr;
    const Value* v = opts->find(key);
    return v && v->tag == ValueTag::List ? &v->as_list() : nullptr;
}

}  // namespace

Value ui_canvas(Vm&, UiArgs& args, std::string& err) {
    if (!want_string_arg(args[0], err, "ui.canvas")) return make_nil();
    if (args[0].as_string().empty()) {
        err = "ui.canvas() wants an id: the field a tap on it is written to";
        return make_nil();
    }
    if (!is_canvas(args[1], err, "ui.canvas")) return make_nil();
    Value opts = arg_at(args, 2);
    if (!want_opts_arg(opts, err, "ui.canvas")) return make_nil();
    Value w = make_widget("canvas", opts);
    w.map_obj()->set("id", args[0]);
    w.map_obj()->set("canvas", args[1]);
    return w;
}

Value ui_photo(Vm&, UiArgs& args, std::string& err) {
    if (!want_string_arg(args[0], err, "ui.photo")) return make_nil();
    if (args[1].tag != ValueTag::String && !is_canvas(args[1], err, "ui.photo")) {
        err = std::string("ui.photo() wants a picture: a file's path or a canvas, got a ") +
              type_name(args[1].tag);
        return make_nil();
    }
    if (args[0].as_string().empty()) {
        err = "ui.photo() wants an id: the name its points are kept under";
        return make_nil();
    }
    Value opts = arg_at(args, 2);
    if (!want_opts_arg(opts, err, "ui.photo")) return make_nil();
    Value w = make_widget("photo", opts);
    MapObj* m = w.map_obj();
    m->set("id", args[0]);
    m->set("src", args[1]);
    const MapObj* o = as_map(opts);

    std::string points;
    if (const auto* list = opt_list(o, "points")) {
        for (size_t i = 0; i < list->size(); ++i) {
            const Value& p = (*list)[i];
            if (!number_list(p, 2, 2, 2)) {
                err = "ui.photo(): each point is [x, y]";
                return make_nil();
            }
            if (i) points += ';';
            points += p.as_list()[0].to_text() + "," + p.as_list()[1].to_text();
        }
    }
    m->set("points", make_string(points));

    if (const auto* list = opt_list(o, "lines")) {
        std::string links;
        for (size_t i = 0; i < list->size(); ++i) {
            const Value& p = (*list)[i];
            if (!number_list(p, 2, 2, 2)) {
                err = "ui.photo(): each line is [i, j], two handles' numbers";
                return make_nil();
            }
            if (i) links += ';';
            links += std::to_string(whole(p.as_list()[0])) + "-" + std::to_string(whole(p.as_list()[1]));
        }
        m->set("links", make_string(links));
    }

    for (auto [name, key] : {std::pair{"amber", "warn"}, std::pair{"labels", "labels"}}) {
        const auto* list = opt_list(o, name);
        if (!list) continue;
        std::string joined;
        for (size_t i = 0; i < list->size(); ++i) {
            const std::string text = (*list)[i].to_text();
            if (text.find(',') != std::string::npos) {
                err = std::string("ui.photo(): a value in ") + name + " cannot hold a comma";
                return make_nil();
            }
            if (i) joined += ',';
            joined += text;
        }
        m->set(key, make_string(joined));
    }

    if (const auto* list = opt_list(o, "marks")) {
        std::string marks;
        for (size_t i = 0; i < list->size(); ++i) {
            const Value& mk = (*list)[i];
            if (!number_list(mk, 4, 5, 4)) {
                err = "ui.photo(): each mark is [x1, y1, x2, y2] or [x1, y1, x2, y2, text]";
                return make_nil();
            }
            const std::vector<Value>& parts = mk.as_list();
            const std::string text = parts.size() == 5 ? parts[4].to_text() : std::string();
            if (text.find_first_of(";|") != std::string::npos) {
                err = "ui.photo(): a mark's text cannot hold ; or |";
                return make_nil();
            }
            if (i) marks += ';';
            for (size_t k = 0; k < 4; ++k) marks += parts[k].to_text() + "|";
            marks += text;
        }
        m->set("marks", make_string(marks));
    }
    return w;
}

namespace {

// One field of a shape record; the record separators never survive inside.
std::string plot_field_text(const Value* v) {
    if (!v || v->is_nil()) return "";
    if (v->tag == ValueTag::Bool) return v->as_bool() ? "1" : "";
    std::string text = v->to_text();
    std::erase_if(text, [](char c) { return c == '\x1E' || c == '\x1F'; });
    return text;
}

bool number_entry(const MapObj& m, const char* key) {
    const Value* v = m.find(key);
    return v && v->is_number();
}

}  // namespace

bool plot_shapes(const Value& shapes, std::string& out, std::string& err) {
    if (shapes.tag != ValueTag::List) {
        err = "ui.plot() wants a list of shapes";
        return false;
    }
    static const char* const kFields[] = {"key",   "x",   "y",     "x2",    "y2",   "r",
                                          "fill",  "stroke", "width", "dash", "alpha", "label",
                                          "zoom",  "size", "bold",  "units"};
    static const std::pair<const char*, char> kKinds[] = {{"dot", 'd'},  {"line", 'l'},   {"text", 't'},
                                                         {"area", 'a'}, {"circle", 'c'}, {"rect", 'r'}};
    out.clear();
    const std::vector<Value>& list = shapes.as_list();
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string at = std::to_string(i);
        const MapObj* m = as_map(list[i]);
        if (!m) {
            err = "ui.plot(): shape " + at + " is not a map";
            return false;
        }
        const Value* k = m->find("kind");
        const std::string kind = k ? k->to_text() : "dot";
        char letter = 0;
        for (const auto& [word, l] : kKinds)
            if (kind == word) letter = l;
        if (!letter) {
            err = "ui.plot(): shape " + at +
                  "'s kind is \"dot\", \"line\", \"text\", \"area\", \"circle\" or \"rect\"";
            return false;
        }
        if (letter == 'c') {
            const Value* r = m->find("r");
            const double radius = !r ? 0 : r->tag == ValueTag::Decimal ? decimal_to_real(*r) : r->to_real();
            if (!r || !r->is_number() || radius < 0) {
                err = "ui.plot(): circle " + at + " wants a radius \"r\" (in the plot's units), 0 or more";
                return false;
            }
        }
        if (const Value* u = m->find("units"); u && !u->is_nil()) {
            const std::string units = u->to_text();
            if (units != "px" && units != "map") {
                err = "ui.plot(): shape " + at + "'s units is \"px\" or \"map\"";
                return false;
            }
        }
        for (const char* key : {"x", "y"}) {
            if (!number_entry(*m, key)) {
                err = "ui.plot(): shape " + at + " wants a number \"" + key + "\"";
                return false;
            }
        }
        if (letter == 'l' || letter == 'a' || letter == 'r') {
            for (const char* key : {"x2", "y2"}) {
                if (!number_entry(*m, key)) {
                    err = "ui.plot(): line " + at + " wants a number \"" + key + "\"";
                    return false;
                }
            }
        }
        if (!out.empty()) out += '\x1E';
        out += letter;
        for (const char* field : kFields) {
            out += '\x1F';
            out += plot_field_text(m->find(field));
        }
    }
    return true;
}

Value ui_plot(Vm&, UiArgs& args, std::string& err) {
    if (!want_string_arg(args[0], err, "ui.plot")) return make_nil();
    if (args[0].as_string().empty()) {
        err = "ui.plot() wants an id: the field a tap on a dot is written to";
        return make_nil();
    }
    Value opts = arg_at(args, 2);
    if (!want_opts_arg(opts, err, "ui.plot")) return make_nil();
    std::string text;
    if (!plot_shapes(args[1], text, err)) return make_nil();
    Value w = make_widget("plot", opts);
    w.map_obj()->set("id", args[0]);
    w.map_obj()->set("shapes", make_string(text));
    return w;
}

}  // namespace ovex::userland::velth
