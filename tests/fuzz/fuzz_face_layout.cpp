// Random widget trees (every container kind word, random options and flag
// words, deep nesting) laid out and rendered at random sizes and scales;
// the damage repaint of a second frame must equal a full repaint.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ui/face/face.h"
#include "ui/face/layout.h"

namespace face = ovex::userland::face;

namespace {

// Turns the input into one to three widget trees, a window size, a scale and a scroll offset, all
// drawn in order from a single Reader. One Runtime renders two frames into the same buffer, the
// second after a small scroll. A second Runtime then paints the same draw list into an empty
// buffer, and the two results are compared. Since the bytes are read in sequence, adding or moving
// a read changes the meaning of the bytes after it.
struct Reader {
    const std::uint8_t* p;
    std::size_t n;
    std::uint8_t byte() {
        // Running out yields zeros rather than an error. A zero child count makes a leaf, so trees
        // stop growing once the input is used up.
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    int number() {
        // Two of the large entries added together pass the 32-bit limit, so sums of sizes are put
        // under strain too.
        static const int kNumbers[] = {0, 1, -1, 3, 8, 12, 40, 100, 150, 300, 2000000000, -2000000000, 7, 20, 60, 1000};
        return kNumbers[byte() % 16];
    }
};

const char* const kKinds[] = {"row",    "column",  "col",       "grid",  "scroll", "toolbar", "spacer",
                              "divider", "rule",   "separator", "panel", "text",   "button",  "bogus"};
const char* const kOptions[] = {"pad",  "gap",     "max_width", "size",   "height", "max_height", "width",
                                "align", "columns", "min_cell", "stretch", "fr",    "min_width",  "dot",
                                "key",  "land",    "moving",    "pin",    "follow", "anchor",     "if",
                                "above", "edge",   "action",    "measure", "id"};
const char* const kWords[] = {"rail", "fit", "grow", "fill", "optional", "follow", "moving",
                              "3",    "1fr", "2fr",  "200px", "40",      "scroll"};
const char* const kTexts[] = {"right", "center", "bottom", "none", "spring", "top", "scroll", "1 == 1", "false",
                              "red",   "#123",   "x",      "",     "end"};

std::shared_ptr<face::Widget> tree(Reader& r, int depth) {
    auto w = std::make_shared<face::Widget>();
    w->kind = kKinds[r.byte() % 14];
    w->label = r.byte() % 3 ? "" : "Label text";
    const int opts = r.byte() % 5;
    for (int i = 0; i < opts; ++i) {
        const std::string name = kOptions[r.byte() % 26];
        // About half the values are numbers and the rest come from kTexts, whatever the option is,
        // so an option such as "columns" may well receive "spring".
        std::string value = r.byte() % 2 ? std::to_string(r.number()) : kTexts[r.byte() % 14];
        w->opts.push_back({name, value});
    }
    const int words = r.byte() % 3;
    for (int i = 0; i < words; ++i) w->words.push_back(kWords[r.byte() % 13]);
    // Deep chains as well as bushy trees.
    const int kids = depth > 60 ? 0 : r.byte() % 4;
    // Every node reads at least four bytes while input lasts, so the node count is bounded by the
    // input size, and nodes deeper than 60 get no children.
    for (int i = 0; i < kids; ++i) w->children.push_back(tree(r, depth + 1));
    return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader r{data, size};
    face::FaceSpec spec;
    spec.title = r.byte() % 2 ? "Title" : "";
    const int roots = 1 + r.byte() % 3;
    for (int i = 0; i < roots; ++i) spec.roots.push_back(tree(r, 0));
    face::Runtime rt;
    rt.load(std::move(spec));
    // Width runs from 1 to 1021 and height from 1 to 766, so neither is ever zero.
    const int w = 1 + r.byte() * 4, h = 1 + r.byte() * 3;
    const double scales[] = {1.0, 1.5, 2.0, 0.5};
    const double scale = scales[r.byte() % 4];
    rt.scroll = r.number();
    rt.layout(16, w, h);
    // Scaling can round down to nothing: a width of 1 at scale 0.5 becomes 0, which max lifts back
    // to 1 pixel.
    const int pw = std::max(1, static_cast<int>(w * scale)), ph = std::max(1, static_cast<int>(h * scale));
    std::vector<std::uint32_t> px;
    rt.render(px, pw, ph, scale);
    // The shift makes the second frame differ from the first, while px still holds the first
    // frame's pixels for the damage repaint to build on.
    rt.scroll += 5;
    rt.layout(33, w, h);
    rt.render(px, pw, ph, scale);
    std::vector<std::uint32_t> full;
    face::Runtime again;
    again.width = rt.width;
    again.height = rt.height;
    // Copying the draw list instead of laying out again means both buffers come from identical
    // draw commands, so a difference can only come from painting.
    again.impl->draw_list = rt.impl->draw_list;
    again.render(full, pw, ph, scale);
    // Text runs may reach past their boxes; only lists without them must
    // repaint exactly.
    bool text = false;
    for (const auto& d : rt.impl->draw_list) text = text || d.kind == 4;
    if (!text && px != full) std::abort();
    return 0;
}
