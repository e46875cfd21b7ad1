// Random widget value trees (every kind the renderer knows and a few it does
// not, options of every value type, hostile and broken-UTF-8 texts, plot
// shape texts cut by the fuzzer's 0x1E and 0x1F bytes, small canvases, deep
// nesting and lazy lists) written as browser HTML. A tree either renders or
// fails with a message; a render never crashes or runs away, and no script
// text closes an attribute in what it writes.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/families.h"
#include "core/compiler/compile.h"
#include "core/vm/vm.h"
#include "docs/markup/markup.h"
#include "ui/canvas/canvas.h"
#include "ui/pane_ui/face_pane.h"
#include "ui/web/widget_html.h"

using namespace ovex::userland::velth;

namespace {

struct Reader {
    const std::uint8_t* p;
    std::size_t n;
    std::uint8_t byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    bool more() const { return n > 0; }
    // Up to a 0x00 byte or 63 bytes, whatever they are.
    std::string text() {
        std::string t;
        while (n > 0 && t.size() < 63) {
            const std::uint8_t b = byte();
            if (b == 0) break;
            t += static_cast<char>(b);
        }
        return t;
    }
};

const char* const kKinds[] = {"grid",     "column",   "row",      "card",  "divider", "text",      "button",
                              "field",    "photo",    "editable", "file",  "switch",  "checkbox",  "slider",
                              "tabs",     "menu",     "select",   "datepicker", "tile", "table",   "markdown",
                              "heading",  "icon",     "ring",     "signal", "badge",  "progress",  "gauge",
                              "sparkline", "chart",   "plot",     "canvas", "lazy",   "video",     "flyout"};
const char* const kTop[] = {"label", "id", "value", "data", "shapes", "children", "canvas", "count",
                            "row",   "rows", "items", "tabs", "points", "src",    "options", "tag"};
const char* const kOptions[] = {"height", "min",      "max",   "accent",  "prefix",  "class",   "cls",
                                "theme",  "shadow",   "gradient", "style", "background", "on_click", "on_drag",
                                "drag_data", "quality", "format", "label",  "size",    "color",   "text",
                                "href",   "gap",      "columns", "placeholder", "mode", "presets", "sub",
                                "step",   "on_change", "width", "dot",     "align",   "sort",    "accept"};
const char* const kWords[] = {"<b>&amp;\"' onx=\"1", "<!-- c -->", "caf\xe9 \x93q\x94", "\xc3\xa9\xe2\x80",
                              "ok",      "panel",     "jpeg",   "1e308",  "-0",  "",  "map", "#fff;x:1",
                              "https://x.example/\"a", "red,blue", "\x1e", "\x1f"};

struct Maker {
    Reader& r;
    const Value& callable;
    int budget = 4000;  // values made for one input

    Value scalar() {
        switch (r.byte() % 10) {
            case 0: return make_nil();
            case 1: return make_bool(r.byte() & 1);
            case 2: return make_int(static_cast<std::int8_t>(r.byte()) * 37);
            case 3: {
                static const double kReals[] = {0.5, -1e300, 1e300, 1e-300, 0.0 / 0.0, 1.0 / 0.0, -3.25, 150.0};
                return make_real(kReals[r.byte() % 8]);
            }
            case 4: return make_string(kWords[r.byte() % 16]);
            case 5: return callable;
            case 6: {
                const int w = r.byte() % 5, h = r.byte() % 5;
                std::vector<std::uint32_t> px(static_cast<std::size_t>(w * h), 0x80ff8000u);
                return make_canvas_value(w, h, std::move(px));
            }
            default: return make_string(r.text());
        }
    }

    Value list(int depth) {
        std::vector<Value> items;
        const int n = r.byte() % 6;
        for (int i = 0; i < n && r.more(); ++i) items.push_back(any(depth + 1));
        return make_list(std::move(items));
    }

    Value any(int depth) {
        if (--budget < 0 || depth > 260) return make_nil();
        const std::uint8_t pick = r.byte() % 8;
        if (pick == 0) return list(depth);
        if (pick <= 2) return widget(depth);
        return scalar();
    }

    // One widget map: a kind, a few top-level entries, a few options, and
    // most often children (a long chain of single children reaches the
    // depth limit).
    Value widget(int depth) {
        Value w = make_map_value();
        MapObj* m = w.map_obj();
        const std::uint8_t k = r.byte();
        m->set("widget", k == 255 ? make_string(r.text()) : make_string(kKinds[k % std::size(kKinds)]));
        Value opts = make_map_value();
        for (int i = r.byte() % 6; i > 0 && r.more(); --i)
            opts.map_obj()->set(kOptions[r.byte() % std::size(kOptions)], scalar());
        if (r.byte() % 16 != 0) m->set("opts", opts);
        for (int i = r.byte() % 4; i > 0 && r.more(); --i) {
            const char* key = kTop[r.byte() % std::size(kTop)];
            m->set(key, r.byte() & 1 ? list(depth) : scalar());
        }
        if (r.byte() & 1) m->set("children", list(depth));
        return w;
    }
};

// Whether an element at or below `node` carries an attribute `name`, as the
// document reader, which reads attributes as a browser does, finds them: a
// text that merely starts a quoted value with " onx=" is no attribute.
bool has_attribute(const ovex::userland::web::Node& node, std::string_view name) {
    if (node.has_attr(name)) return true;
    for (const auto& child : node.children)
        if (has_attribute(*child, name)) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One machine for all inputs: it runs lazy rows and gives the callable.
    static std::unique_ptr<Vm> vm = [] {
        auto made = std::make_unique<Vm>();
        velth_cli::register_program_builtins(*made);
        return made;
    }();
    static const Value callable = [] {
        auto compiled = compile("fn(i) { return ui.text(\"row\") }", "<fuzz>", true);
        return compiled.fn ? vm->run(compiled).value : make_nil();
    }();
    Reader r{data, size};
    Maker maker{r, callable};
    const int depth = r.byte() % 4 == 0 ? 199 : 0;
    Value root = maker.any(0);
    FacePane pane(make_nil(), 1, 1);
    pane.vm = vm.get();
    pane.web = r.byte() & 1;
    std::string out, err;
    if (render_widget_html(pane, root, out, err, depth) &&
        has_attribute(*ovex::userland::web::parse_markup(out), "onx"))
        __builtin_trap();
    return 0;
}
