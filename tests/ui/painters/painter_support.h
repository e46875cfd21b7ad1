// Calling the painters directly on small canvases, and reading pixels back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/vm/vm.h"
#include "support/script.h"
#include "ui/canvas/canvas.h"
#include "ui/painters/painter_kit.h"

namespace painter_test {

using namespace ovex::userland::velth;

// Puts a small in-memory canvas under a native painter and lets a test read the pixels back. Board
// makes the canvas and the script handle to it; paint puts that handle in front of the other
// arguments and goes through call, which returns the painter's result beside its error text. Board
// b starts filled, so pixels compare against a known colour, and what one paint leaves stays for
// the next.
struct Board {
    std::shared_ptr<VelthCanvas> canvas;
    Value handle;
    Board(int w, int h, uint32_t fill = 0xff000000u) {
        canvas = make_canvas();
        canvas->width = w, canvas->height = h;
        canvas->pixels.assign(static_cast<size_t>(w) * static_cast<size_t>(h), fill);
        handle = make_canvas_handle(canvas);
    }
    // Rows lie one after another: on a board 10 wide, (3, 2) is index 23. Nothing is checked, so x
    // and y must lie on the canvas.
    uint32_t at(int x, int y) const { return canvas->pixels[static_cast<size_t>(y * canvas->width + x)]; }
    // Pixels of exactly `color` in row y between x0 and x1 (exclusive).
    int count_row(int y, uint32_t color, int x0 = 0, int x1 = -1) const {
        if (x1 < 0) x1 = canvas->width;
        int n = 0;
        for (int x = x0; x < x1; ++x) n += at(x, y) == color;
        return n;
    }
    int count_col(int x, uint32_t color, int y0 = 0, int y1 = -1) const {
        if (y1 < 0) y1 = canvas->height;
        int n = 0;
        for (int y = y0; y < y1; ++y) n += at(x, y) == color;
        return n;
    }
    bool any(uint32_t color, int x0, int y0, int x1, int y1) const {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                if (at(x, y) == color) return true;
        return false;
    }
};

inline Value str(const char* s) { return make_string(s); }
inline Value num(double v) { return make_real(v); }
inline Value list(std::vector<Value> v) { return make_list(std::move(v)); }
inline Value map(std::initializer_list<std::pair<const char*, Value>> kv) {
    auto m = new_map();
    for (const auto& [k, v] : kv) m->set(k, v);
    return make_map_value(m);
}

struct Call {
    Value result;
    std::string err;
};

inline Call call(NativeFn fn, std::vector<Value> args) {
    // Built on the first call and kept until the program ends, so later calls in the same test
    // binary share its state.
    static velth_test::ScriptVm vm;
    Call c;
    c.result = fn(*vm.vm, args, c.err);
    return c;
}

// Calls with the board's canvas in front of `rest`.
inline Call paint(NativeFn fn, const Board& b, std::vector<Value> rest) {
    rest.insert(rest.begin(), b.handle);
    return call(fn, std::move(rest));
}

}  // namespace painter_test
