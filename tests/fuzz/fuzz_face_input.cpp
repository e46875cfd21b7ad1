// Random widget trees of the tappable kinds fed random press, move,
// release, click, wheel, pinch, key and text events between layout passes.
// Besides the boxes the layout records, each pass adds boxes of its own over
// random widgets and fills the overlay, view and table records with random
// rows, so every branch of the input code meets hostile geometry.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ui/face/face.h"
#include "ui/face/layout.h"

namespace face = ovex::userland::face;

namespace {

// Turns the input into choices, one byte for each. Once the bytes run out byte() keeps giving 0,
// so whatever is being built can still be finished, with the first entry of each table.
struct Reader {
    const std::uint8_t* p;
    std::size_t n;
    std::uint8_t byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    int number() {
        // The divisor below is the length of this table, so the two must change together. Byte 28
        // picks entry 12, which is 2000000000; two of those added exceed a 32-bit int.
        static const int kNumbers[] = {0,  1,   -1,  3,   8,          12,          40, 100,
                                       -7, 300, 132, 500, 2000000000, -2000000000, 24, 1000};
        return kNumbers[byte() % 16];
    }
    double real() {
        // 1e300 fits neither an int nor a float, and 1e-300 is close to zero without being zero.
        static const double kReals[] = {0, 1, -1, 0.5, 2, 1e300, -1e300, 1e-300, 400, 7.25, 16, 1e9};
        return kReals[byte() % 12];
    }
    // N comes from the array itself, so a list can grow without a change here, up to the 256
    // entries one byte can reach.
    template <std::size_t N>
    const char* pick(const char* const (&list)[N]) {
        return list[byte() % N];
    }
};

const char* const kKinds[] = {"button",   "checkbox", "check",     "switch",  "toggle",     "tabs",     "segmented",
                              "select",   "dropdown", "menu",      "slider",  "rating",     "stars",    "datepicker",
                              "scrubber", "timeline", "tree",      "table",   "plot",       "canvas",   "photo",
                              "field",    "input",    "editor",    "paint",   "editable",   "text",     "label",
                              "heading",  "panel",    "row",       "column",  "accordion",  "details",  "chips",
                              "flyout",   "image"};
const char* const kOptions[] = {"id",  "name",   "action", "on",         "value",      "min",   "max",   "step",
                                "options", "tabs", "label", "mode",      "acts",       "hold",  "swipe", "swipe_right",
                                "dragaction", "src", "live", "needs", "open", "select", "password", "noclear",
                                "height", "width"};
// One pool serves as labels, option values, expressions, box ids, keys and typed text, so each use
// also meets texts meant for another. It holds an unfinished expression and a date range that ends
// before it starts.
const char* const kTexts[] = {"a",         "b",    "1 > 0",    "1 >",   "true",  "false", "range", "A,B,C",
                              "first\n\nthird", "",  "2024-12-31", "2024-01-01..2023-12-31", "pic", "x", "0.25",
                              "-5",        "1e308", "nan",   "open",  "yes"};
const char* const kWords[] = {"select", "password", "noclear", "backdrop", "live", "off", "grow"};
const char* const kCells[] = {"prev", "next", "2024-02-29", "2023-12-01", "0", "1", "2", "7", "-1", "x", ""};

// Builds a widget and its subtree depth first and lists every widget in all, parents before
// children. The list holds plain pointers: the tree's shared pointers are what keep the widgets
// alive.
std::shared_ptr<face::Widget> tree(Reader& r, int depth, std::vector<const face::Widget*>& all) {
    auto w = std::make_shared<face::Widget>();
    w->kind = r.pick(kKinds);
    w->label = r.byte() % 3 ? "" : r.pick(kTexts);
    const int opts = r.byte() % 6;
    for (int i = 0; i < opts; ++i) {
        const std::string name = r.pick(kOptions);
        std::string value = r.byte() % 2 ? std::to_string(r.number()) : r.pick(kTexts);
        w->opts.push_back({name, value});
    }
    // The parse error is dropped on purpose of nothing but the tree: a broken text such as "1 >"
    // is bound with whatever tree the parser gave.
    if (r.byte() % 4 == 0) w->bound.emplace_back(r.pick(kOptions), face::parse_expr(r.pick(kTexts)).expr);
    const int words = r.byte() % 3;
    for (int i = 0; i < words; ++i) w->words.push_back(r.pick(kWords));
    all.push_back(w.get());
    // Widgets at depth 31 get no children, which bounds the recursion however long the input is.
    // When the input has run out the count is 0 as well.
    const int kids = depth > 30 ? 0 : r.byte() % 4;
    for (int i = 0; i < kids; ++i) w->children.push_back(tree(r, depth + 1, all));
    return w;
}

// An id option wins even when its value is empty. Widgets with neither id nor name share the empty
// key, and so share the state stored under it.
std::string key_of(const face::Widget& w) {
    if (w.has_opt("id")) return w.opt("id", "");
    return w.opt("name", "");
}

// Random records as a layout pass might leave them, over the widgets of the
// tree.
void scatter(Reader& r, face::Runtime& rt, const std::vector<const face::Widget*>& all) {
    face::Runtime::Impl& st = *rt.impl;
    const int boxes = r.byte() % 6;
    for (int i = 0; i < boxes && !all.empty(); ++i) {
        face::HitBox b;
        // One byte value in eight leaves the box without a widget, so the input code must cope
        // with null. The index is a single byte, so only the first 256 widgets can be chosen.
        b.widget = r.byte() % 8 ? all[r.byte() % all.size()] : nullptr;
        b.x = r.number(), b.y = r.number(), b.w = r.number(), b.h = r.number();
        b.whole = r.byte() % 4 ? 1 : 0;
        b.id = r.pick(kTexts);
        // Added behind the boxes the layout recorded, which stay in place, so real and made-up
        // boxes can overlap.
        rt.hit_boxes.push_back(b);
    }
    auto cell = [&] {
        // Values in braces are evaluated left to right, so the same input always fills a cell the
        // same way.
        return face::Runtime::Impl::OverlayCell{r.number(), r.number(), r.number(), r.number(), r.pick(kCells)};
    };
    if (r.byte() % 3 == 0) {
        st.menu_rows.clear();
        for (int i = r.byte() % 4; i > 0; --i) st.menu_rows.push_back(cell());
        st.menu_rect = {r.number(), r.number(), r.number(), r.number()};
        st.menu_scroll_max = r.number();
    }
    if (r.byte() % 3 == 0) {
        st.picker_cells.clear();
        for (int i = r.byte() % 4; i > 0; --i) st.picker_cells.push_back(cell());
        // The month is not kept to 1..12: it can be 0, -7 or 500.
        st.picker_month = r.number();
        st.picker_year = r.number();
    }
    if (r.byte() % 4 == 0) {
        face::Runtime::Impl::Toast t;
        t.x = r.number(), t.y = r.number(), t.w = r.number(), t.h = r.number();
        t.dismissed = r.byte() % 2 ? 0 : r.real();
        st.toasts.push_back(t);
    }
    if (r.byte() % 4 == 0) {
        face::LayoutMemory& mem = face::layout_memory(st);
        mem.jump_x = r.number(), mem.jump_y = r.number(), mem.jump_size = r.number();
    }
    if (!all.empty() && r.byte() % 2) {
        const face::Widget& w = *all[r.byte() % all.size()];
        // All the records below go under one key, so a widget can meet odd sizes, zones and editor
        // state together.
        const std::string id = key_of(w);
        st.content_sizes[id] = {r.number(), r.number()};
        st.visible_parts[id] = {r.real(), r.real(), r.real(), r.real()};
        st.plot_dots[id] = {{r.pick(kCells), r.real(), r.real()}};
        face::PlotShapeList& L = st.plot_shapes[id];
        // Each bound is picked on its own, so a range can be empty or run backwards, such as 400
        // to -1.
        L.min_x = r.real(), L.max_x = r.real(), L.min_y = r.real(), L.max_y = r.real();
        st.fields[id] = r.byte() % 2 ? "1,2;x;300,40" : r.pick(kTexts);
        auto& z = st.table_zones[id];
        z.first = {{r.pick(kCells), r.number(), r.number(), r.number(), r.number()}};
        z.second = {{r.pick(kCells), r.number(), r.number(), r.number(), r.number()}};
        face::EditorState& ed = st.editors[id];
        ed.lines = {"one", "", "three"};
        ed.char_width = r.number(), ed.line_height = r.number(), ed.gutter = r.number();
        // The editor has three lines, yet its top line can be negative or 2000000000.
        ed.top_line = r.number(), ed.left_column = r.number();
    }
    if (r.byte() % 4 == 0) {
        auto pic = std::make_shared<face::Bitmap>();
        // Only the size is set here, and it can be zero, negative or huge. The name "pic" is also
        // in kTexts, so an option can refer to it.
        pic->width = r.number();
        pic->height = r.number();
        st.pictures["pic"] = pic;
    }
    if (r.byte() % 3 == 0) {
        face::PaintCmd c;
        static const std::uint8_t kKindsOfShape[] = {1, 2, 3, 6, 4};
        c.kind = kKindsOfShape[r.byte() % 5];
        c.x = r.real(), c.y = r.real(), c.a = r.real(), c.b = r.real();
        for (int i = r.byte() % 8; i > 0; --i) c.points.push_back(static_cast<float>(r.real()));
        c.hit = r.pick(kTexts);
        c.action = r.byte() % 2 ? "" : "painted";
        rt.paint_cmds.push_back(c);
    }
    // Nothing checks that a widget goes by this text, so a menu can be marked open with no owner
    // in the tree.
    if (r.byte() % 3 == 0) st.open_menu = r.byte() % 2 ? "" : r.pick(kTexts);
    if (r.byte() % 3 == 0) st.open_picker = r.byte() % 2 ? "" : r.pick(kTexts);
    if (r.byte() % 4 == 0) st.flyout_since = r.byte() % 2 ? -1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader r{data, size};
    face::FaceSpec spec;
    std::vector<const face::Widget*> all;
    const int roots = 1 + r.byte() % 3;
    for (int i = 0; i < roots; ++i) spec.roots.push_back(tree(r, 0, all));
    face::Runtime rt;
    rt.set_action_handler([](const std::string&) { return true; });
    // Moving the spec moves the shared pointers and not the widgets, so the addresses in all stay
    // good as long as rt keeps the tree.
    rt.load(std::move(spec));
    // The added 1 keeps both sides above zero: the width runs from 1 to 1021 and the height from 1
    // to 766.
    const int w = 1 + r.byte() * 4, h = 1 + r.byte() * 3;
    rt.layout(16, w, h);
    int events = 0;
    // Stops when the bytes run out or after 200 events, so a long input cannot make a run endless.
    while (r.n > 0 && events++ < 200) {
        // The added byte shifts a table value by 0..255, which reaches points between the table's
        // entries; even 2000000000 + 255 still fits an int.
        const int x = r.number() + r.byte(), y = r.number() + r.byte();
        switch (r.byte() % 12) {
            case 0: rt.press(x, y); break;
            case 1: rt.pointer_move(x, y, r.number(), r.number(), r.number()); break;
            case 2: rt.release(); break;
            case 3: rt.click(x, y); break;
            case 4:
                rt.release();
                rt.wheel(r.number(), r.number());
                break;
            case 5: rt.pinch(r.byte() % 3, x, y, r.real()); break;
            case 6:
                // Moves the press back in time, so the hold can be tried without waiting.
                rt.press_time -= 1000;
                rt.fire_hold();
                break;
            case 7: rt.key(r.pick(kTexts), r.byte() % 2); break;
            case 8: rt.type_text(r.pick(kTexts)); break;
            // The scattered records stay for the events that follow, until a layout pass or
            // another scatter replaces them.
            case 9: scatter(r, rt, all); break;
            case 10:
                // The layout rebuilds the boxes: pointers into the last
                // pass must not outlive it.
                rt.layout(16, w, h);
                break;
            default: {
                if (all.empty()) break;
                const face::Widget* target = all[r.byte() % all.size()];
                // These calls take the widget directly, with no hit test before them, so a target
                // may be of a kind that cannot slide, pan or be drawn on.
                rt.slide_to(target, x);
                rt.drag_view(target, x, y);
                rt.drag_plot_dot(target, x, y);
                rt.canvas_drag(target, "move", x, y);
                break;
            }
        }
    }
    return 0;
}
