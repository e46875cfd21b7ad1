// Random trees of panels, dialogs, sections and components (random options,
// swipe and hover state, deep nesting) laid out and rendered twice; the
// second frame's damage repaint must equal a full repaint.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ui/face/face.h"
#include "ui/face/kinds_panels.h"
#include "ui/face/layout.h"

namespace face = ovex::userland::face;

namespace {

// Builds two components and one to three root trees from the input, sets swipe, hover and field
// state by hand, then renders two frames with the swipe moved in between. A fresh Runtime paints
// the final draw list from nothing for comparison. The tree function serves both component bodies
// and roots, and its last argument decides whether component kinds may appear. All choices come
// from one Reader in a fixed order, so the components use up bytes before the roots do.
struct Reader {
    const std::uint8_t* p;
    std::size_t n;
    std::uint8_t byte() {
        // Zeros after the end give no options, words or children, which ends the recursion in
        // tree.
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    int number() {
        static const int kNumbers[] = {0, 1, -1, 3, 8, 14, 40, 100, 300, 480, 2000000000, -2000000000, 7, 20, 60, 1000};
        return kNumbers[byte() % 16];
    }
};

const char* const kKinds[] = {"panel",  "modal", "dialog", "overlay", "accordion", "collapsible", "details",
                              "column", "row",   "spacer", "divider", "card",      "tile2"};
// The two component names must stay last in kKinds: tree leaves them out by taking the remainder
// by kKindCount - 2, which is 11 and reaches only "panel" to "divider".
constexpr int kKindCount = 13;
const char* const kOptions[] = {"pad",  "radius", "shadow",  "background", "border", "swipe",       "swipe_right",
                                "action", "hold", "fit",     "gap",        "side",   "accent",      "accent_width",
                                "show", "open",   "expanded", "width",     "title",  "id",          "name",
                                "if",   "size",   "label",   "swipe_label", "key"};
constexpr int kOptionCount = 26;
const char* const kTexts[] = {"right", "true", "false", "no", "none", "red", "#123", "x", "", "1 == 1", "s", "open"};
const char* const kWords[] = {"shadow", "fit", "open", "expanded", "scroll", "3", "'a'", "2 +", "x"};

std::shared_ptr<face::Widget> tree(Reader& r, int depth, bool components) {
    auto w = std::make_shared<face::Widget>();
    w->kind = kKinds[r.byte() % (components ? kKindCount : kKindCount - 2)];
    w->label = r.byte() % 3 ? "" : "Label";
    const int opts = r.byte() % 6;
    for (int i = 0; i < opts; ++i) {
        const std::string name = kOptions[r.byte() % kOptionCount];
        w->opts.push_back({name, r.byte() % 2 ? std::to_string(r.number()) : kTexts[r.byte() % 12]});
    }
    const int words = r.byte() % 3;
    for (int i = 0; i < words; ++i) w->words.push_back(kWords[r.byte() % 9]);
    // Component bodies start at depth 10, so they have fewer levels left before this cut-off than
    // the roots, which start at 0.
    const int kids = depth > 50 ? 0 : r.byte() % 4;
    for (int i = 0; i < kids; ++i) w->children.push_back(tree(r, depth + 1, components));
    return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader r{data, size};
    face::FaceSpec spec;
    // Component bodies hold no components: a body naming its own kind twice
    // would be laid out 2^40 times within the depth limit.
    for (const char* name : {"card", "tile2"}) {
        face::Component c;
        c.name = name;
        const int params = r.byte() % 4;
        // Parameter names come from the same table as widget options, so an option on a
        // component's use can match one of its parameters. Names may repeat, and about half have
        // no default expression.
        for (int i = 0; i < params; ++i)
            c.params.push_back({kOptions[r.byte() % kOptionCount], r.byte() % 2 ? face::parse_expr("1 + 2").expr : nullptr});
        const int parts = r.byte() % 3;
        for (int i = 0; i < parts; ++i) c.body.push_back(tree(r, 10, false));
        spec.components.push_back(std::move(c));
    }
    const int roots = 1 + r.byte() % 3;
    for (int i = 0; i < roots; ++i) spec.roots.push_back(tree(r, 0, true));
    face::Runtime rt;
    rt.load(std::move(spec));
    // Gives -1 to 2, so the index can lie before the first entry or beyond the last one in a small
    // tree.
    rt.impl->swipe_index = r.byte() % 4 - 1;
    // This state is set after load and before the first layout, so the first frame already shows
    // it. The offset may be as large as 2000000000 either way.
    rt.impl->swipe_offset = r.number();
    rt.impl->hover_box = {16, 16, r.number(), r.number()};
    // "s" is also one of the values in kTexts, so an option can carry this field's name while the
    // field holds another random text.
    rt.impl->fields["s"] = kTexts[r.byte() % 12];
    const int w = 1 + r.byte() * 4, h = 1 + r.byte() * 3;
    const double scales[] = {1.0, 1.5, 2.0, 0.5};
    const double scale = scales[r.byte() % 4];
    rt.layout(16, w, h);
    const int pw = std::max(1, static_cast<int>(w * scale)), ph = std::max(1, static_cast<int>(h * scale));
    std::vector<std::uint32_t> px;
    rt.render(px, pw, ph, scale);
    // Flips the swipe to the other side at half the distance, 300 becoming -150, so the second
    // frame has something to repaint. Halving also keeps the largest values in range.
    rt.impl->swipe_offset = -rt.impl->swipe_offset / 2;
    rt.layout(33, w, h);
    rt.render(px, pw, ph, scale);
    std::vector<std::uint32_t> full;
    face::Runtime again;
    // The size and draw list are all that is carried over; the new Runtime has no earlier frame,
    // so its render cannot reuse old pixels.
    again.width = rt.width;
    again.height = rt.height;
    again.impl->draw_list = rt.impl->draw_list;
    again.render(full, pw, ph, scale);
    bool text = false;
    for (const auto& d : rt.impl->draw_list) text = text || d.kind == 4;
    // Lists with a text draw (kind 4) are left out of the comparison, as text may paint outside
    // its box; they still exercise layout and rendering.
    if (!text && px != full) std::abort();
    return 0;
}
