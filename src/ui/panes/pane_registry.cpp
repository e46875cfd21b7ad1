// Making panes, finding them, sizing them and reading their timing.
#include <algorithm>
#include <string>

#include "core/vm/vm.h"
#include "ui/panes/pane.h"
#include "ui/panes/pane_builtins.h"

namespace ovex::userland::velth {

namespace {

// Keys are tried in the order given and the first one present wins: with both "width" and "w" in
// the map, "w" is ignored.
const Value* pane_option(MapObj& m, std::initializer_list<const char*> keys) {
    for (const char* k : keys)
        if (const Value* v = m.find(k)) return v;
    return nullptr;
}

// Anything but a number gives 0, which callers then replace or clamp. Large values stop at the
// limit instead of wrapping: 5,000,000,000 becomes 2,147,483,647.
int32_t to_i32(const Value& v) {
    int64_t i = v.is_number() ? v.to_int() : 0;
    return static_cast<int32_t>(std::clamp<int64_t>(i, INT32_MIN, INT32_MAX));
}

// Only nil and false are off, so 0 turns an option on, as with the flags of scripted events.
bool truth(const Value& v) {
    return !(v.is_nil() || (v.tag == ValueTag::Bool && !v.as_bool()));
}

// Width and height must already be at least 1, since the canvas is made from them. The canvas
// comes before add_pane so that a registered pane has one. The default title comes after it
// because it needs the id, which the register functions do not set.
void finish_pane(const PanePtr& p) {
    p->canvas = blank_pane_canvas(p->width, p->height);
    add_pane(p);
    if (p->title.empty()) p->title = "Velth Pane " + std::to_string(p->id);
}

// An absent option leaves the field as the caller prepared it. Sizes are taken raw, and
// bi_register_pane replaces those below 1 afterwards.
void read_options(VelthPane& p, MapObj& m) {
    if (auto* v = pane_option(m, {"title", "name"})) p.title = v->as_string();
    if (auto* v = pane_option(m, {"width", "w"})) p.width = to_i32(*v);
    if (auto* v = pane_option(m, {"height", "h"})) p.height = to_i32(*v);
    if (auto* v = pane_option(m, {"x"})) p.x = to_i32(*v);
    if (auto* v = pane_option(m, {"y"})) p.y = to_i32(*v);
    // Out-of-range values are pulled in, not refused: 9 becomes 4, and a non-number, read as 0,
    // becomes 1.
    if (auto* v = pane_option(m, {"density"})) p.density = std::clamp(to_i32(*v), 1, 4);
    if (auto* v = pane_option(m, {"layer"})) p.layer = std::clamp(to_i32(*v), -100, 100);
    if (auto* v = pane_option(m, {"vsync"})) p.vsync = truth(*v);
    if (auto* v = pane_option(m, {"keep_size"})) p.keep_size = truth(*v);
    if (auto* v = pane_option(m, {"fit_screen"})) p.fit_screen = truth(*v);
    // Callbacks are stored as given, with no check here that they can be called.
    if (auto* v = pane_option(m, {"on_draw", "draw", "render"})) p.on_draw = *v;
    if (auto* v = pane_option(m, {"on_event", "event"})) p.on_event = *v;
    if (auto* v = pane_option(m, {"on_click", "click"})) p.on_click = *v;
    if (auto* v = pane_option(m, {"on_key", "key"})) p.on_key = *v;
    if (auto* v = pane_option(m, {"data"})) p.data = *v;
}

// Changes the canvas in place, so p->canvas remains the same object. Added pixels start at 0.
void resize_canvas(VelthCanvas& c, int32_t w, int32_t h) {
    c.width = w;
    c.height = h;
    // Multiplied as size_t because two int32_t sides can overflow: 50,000 by 50,000 is
    // 2,500,000,000.
    c.pixels.resize(static_cast<size_t>(w) * static_cast<size_t>(h), 0u);
}

}  // namespace

Value bi_register_pane(Vm& vm, PaneArgs& args, std::string& err) {
    if (args.empty()) {
        err =
            "register_pane(): expects options map or (title, [width, height], draw_cb, "
            "[event_cb])";
        return make_nil();
    }
    auto p = std::make_shared<VelthPane>();
    p->owner = vm.id();
    // Set before the options are read, so that x and y in the map override it.
    p->x = 50, p->y = 50;
    if (args[0].tag == ValueTag::Map && args[0].map_obj()) {
        read_options(*p, *args[0].map_obj());
    } else {
        // `i` walks past each optional part found. For ("Notes", 300, 200, draw, event) it goes
        // from 1 to 3, so on_draw is args[3] and on_event args[4]. Without a title and size,
        // args[0] is the draw callback. The size counts only if both values are numbers.
        size_t i = 0;
        if (args[0].tag == ValueTag::String) p->title = args[0].as_string(), i = 1;
        if (i + 1 < args.size() && args[i].is_number() && args[i + 1].is_number()) {
            p->width = to_i32(args[i]);
            p->height = to_i32(args[i + 1]);
            i += 2;
        }
        if (i < args.size()) p->on_draw = args[i++];
        if (i < args.size()) p->on_event = args[i];
    }
    // Covers sizes that were left out as well as zero, negative and non-numeric ones.
    if (p->width < 1) p->width = 800;
    if (p->height < 1) p->height = 600;
    finish_pane(p);
    return make_map_value(pane_info_map(p));
}

// The same registration for a pane run by a PaneDriver: no callbacks are set, and the pane takes
// over the caller's reference to the driver.
Value register_driver_pane(Vm& vm, const std::string& title, int width, int height,
                           std::shared_ptr<PaneDriver> driver) {
    auto p = std::make_shared<VelthPane>();
    p->owner = vm.id();
    p->title = title;
    p->width = width < 1 ? 800 : width;
    p->height = height < 1 ? 600 : height;
    p->driver = std::move(driver);
    finish_pane(p);
    return make_map_value(pane_info_map(p));
}

Value bi_unregister_pane(Vm& vm, PaneArgs& args, std::string& err) {
    if (args.empty()) {
        err = "unregister_pane(): wants pane ID or map";
        return make_bool(false);
    }
    auto p = pane_from_value(vm, args[0]);
    if (!p) {
        err = "unregister_pane(): pane not found";
        return make_bool(false);
    }
    // False can also come from remove_pane, in which case no message is set here.
    return make_bool(remove_pane(p));
}

Value bi_list_panes(Vm& vm, PaneArgs&, std::string&) {
    std::vector<Value> out;
    for (const auto& p : vm_panes(vm)) out.push_back(make_map_value(pane_info_map(p)));
    return make_list(std::move(out));
}

Value bi_pane_get(Vm& vm, PaneArgs& args, std::string& err) {
    if (args.empty()) {
        err = "pane_get(): wants pane";
        return make_nil();
    }
    auto p = pane_from_value(vm, args[0]);
    if (!p) {
        err = "pane_get(): pane not found";
        return make_nil();
    }
    return make_map_value(pane_info_map(p));
}

Value bi_pane_get_canvas(Vm& vm, PaneArgs& args, std::string& err) {
    if (args.empty()) {
        err = "pane_get_canvas(): wants pane";
        return make_nil();
    }
    auto p = pane_from_value(vm, args[0]);
    if (!p) {
        err = "pane_get_canvas(): pane not found";
        return make_nil();
    }
    // A pane without a canvas gives nil with no error text, unlike a pane that was not found.
    return p->canvas ? make_canvas_handle(p->canvas) : make_nil();
}

Value bi_pane_set_bounds(Vm& vm, PaneArgs& args, std::string& err) {
    if (args.size() < 3) {
        err = "pane_set_bounds(): wants (pane, w, h) or (pane, x, y, w, h)";
        return make_nil();
    }
    auto p = pane_from_value(vm, args[0]);
    if (!p) {
        err = "pane_set_bounds(): pane not found";
        return make_nil();
    }
    // The argument count alone picks the form, so a call with four arguments is read as (pane, w,
    // h) and the fourth is ignored.
    const bool moves = args.size() >= 5;
    const int32_t w = to_i32(args[moves ? 3 : 1]), h = to_i32(args[moves ? 4 : 2]);
    // The pane's canvas is a canvas, held to a canvas's largest side.
    if (w > kMaxCanvasSide || h > kMaxCanvasSide) {
        err = "pane_set_bounds(): a width or height is at most " + std::to_string(kMaxCanvasSide);
        return make_nil();
    }
    if (moves) {
        p->x = to_i32(args[1]);
        p->y = to_i32(args[2]);
    }
    // Sizes of 0 or less become 100 here, not the 800 by 600 used at registration. The canvas
    // below is sized from the corrected fields, not from w and h.
    p->width = w <= 0 ? 100 : w;
    p->height = h <= 0 ? 100 : h;
    if (p->canvas) resize_canvas(*p->canvas, p->width, p->height);
    return make_map_value(pane_info_map(p));
}

// The second argument has two uses: a number sets timing_ms, held to 0 through 60000, so 90000 is
// stored as 60000; a map is filled with the figures and returned in place of a new one.
Value bi_pane_timing(Vm& vm, PaneArgs& args, std::string& err) {
    auto p = args.empty() ? nullptr : pane_from_value(vm, args[0]);
    if (!p) {
        err = "pane_timing() wants a pane (create_pane's)";
        return make_nil();
    }
    if (args.size() > 1 && args[1].is_number())
        p->timing_ms = std::clamp(to_i32(args[1]), 0, 60000);
    Value out = args.size() > 1 && args[1].tag == ValueTag::Map && args[1].map_obj()
                    ? args[1]
                    : make_map_value(new_map());
    MapObj& m = *out.map_obj();
    m.set("drawn_ms", make_real(p->drawn_ms));
    m.set("shown_ms", make_real(p->shown_ms));
    m.set("draw_ms", make_real(p->draw_ms));
    m.set("copy_ms", make_real(p->copy_ms));
    m.set("post_ms", make_real(p->post_ms));
    m.set("wait_ms", make_real(p->wait_ms));
    m.set("period_ms", make_real(p->period_ms));
    m.set("frames", make_int(p->frames));
    m.set("allocs", make_int(p->allocs));
    return out;
}

}  // namespace ovex::userland::velth
