// The layout pass context and the routines every widget layout shares:
// option readers, natural widths, background pushers and the text
// routines that cut, fit and wrap lines to a width.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "ui/face/eval.h"
#include "ui/face/face.h"
#include "ui/fonts/baked_fonts.h"

namespace ovex::userland::face {

// Integer options are clamped to this magnitude, so that sums of sizes and
// positions within one pass never overflow 32 bits.
constexpr std::int32_t kOptIntLimit = 10000000;

// Plain option readers of a widget.
std::int32_t opt_int(const Widget& w, const std::string& name, std::int32_t def);
bool has_flag(const Widget& w, const std::string& word);
int align_code(const Widget& w);
bool label_bold(const Widget& w);
const std::string& widget_key(const Widget& w);  // "id", else "name"

FontKey ui_font(double px, bool bold, bool mono);
web::FontKey web_font(const FontKey& key);
std::int32_t text_width(const std::string& text, const FontKey& key);
std::int32_t line_height(const FontKey& key);

std::vector<std::string> split_list(const std::string& text, bool keep_empty);
// Cut to the width with a trailing ellipsis; `cut` tells whether it was.
std::string ellipsize(const std::string& text, const FontKey& font, std::int32_t max_width, bool& cut);
// Lines for fields and notices: words wrap, a word wider than the line
// breaks between characters, empty paragraphs give empty lines.
std::vector<std::string> wrap_lines(const std::string& text, const FontKey& font, std::int32_t width);
// A date field's text: one date, or a range "from..to" in "range" mode.
std::string date_range_text(const std::string& text, const std::string& mode);
// "2024-03-05" as "Mar 5, 2024"; any other text unchanged.
std::string date_display(const std::string& text);

struct AnimationSlot {
    std::string key;
    double changed_at = -1e18;
};

struct LayoutMemory {
    std::uint32_t pass = 0;
    std::uint8_t at_bottom = 0;
    double follow_at = 0;
    std::string scrolled_focus;
    std::int32_t scrolled_height = -1;
    std::int32_t jump_x = 0, jump_y = 0, jump_size = 0;
    TextMap<AnimationSlot> slots;
};

LayoutMemory& layout_memory(Runtime::Impl& impl);

// A 64-bit sum stored back into 32-bit geometry: saturated, never wrapped.
inline std::int32_t sat(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

class Layout;
// Lays out one widget kind that another part of the engine draws; answers
// the height used.
using KindLayout = std::int32_t (*)(Layout&, const Widget&, std::int32_t x, std::int32_t y, std::int32_t width,
                                    std::int32_t avail, std::uint32_t depth);
// Installs the routine of a kind word that the dispatcher hands elsewhere.
void set_kind_layout(const std::string& kind, KindLayout routine);
// Installs the layouts of every widget family with the engine's hooks;
// ensure_kind_families does it once, before the first lookup or replacement
// of a kind's layout and before a runtime is made.
void install_kind_families();
void ensure_kind_families();

class Layout {
public:
    explicit Layout(Runtime& rt) : rt(rt), ev(rt), items(rt.impl->draw_list), hits(rt.hit_boxes) {}

    Runtime& rt;
    Ev ev;
    std::vector<DrawItem>& items;
    std::vector<HitBox>& hits;
    std::int32_t pane_w = 0, pane_h = 0;
    double phase = 0;

    // One widget with its frame-rate request and keyed slide-in.
    std::int32_t place_child(const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width,
                             std::int32_t avail, std::uint32_t depth);
    // The per-kind layout.
    std::int32_t layout_widget(const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width,
                               std::int32_t avail, std::uint32_t depth);
    std::int32_t stack(const std::vector<std::shared_ptr<Widget>>& children, std::int32_t x, std::int32_t y,
                       std::int32_t width, std::int32_t avail, std::int32_t gap, std::uint32_t depth, bool end_aligned);
    std::int32_t grid(const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t avail,
                      std::uint32_t depth);
    std::int32_t row(const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t avail,
                     std::uint32_t depth);
    std::int32_t rail(const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t avail,
                      std::uint32_t depth);
    void widget_box(const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height);

    std::string opt_text(const Widget& w, const std::string& name, const std::string& def);
    Value opt_value(const Widget& w, const std::string& name);
    bool opt_bool(const Widget& w, const std::string& name, bool& out);
    std::uint32_t widget_colour(const Widget& w, std::uint32_t def);
    std::string label_text(const Widget& w);
    bool is_disabled(const Widget& w);

    // Natural width, or -1 for "whatever the parent gives".
    std::int32_t intrinsic_width(const Widget& w);
    std::int32_t child_width(const Widget& w);

    void push_rect(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::uint32_t colour);
    void push_round_rect(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::int32_t radius,
                         std::uint32_t colour);
    void push_round_outline(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::int32_t radius,
                            std::uint32_t colour);
    void push_gradient(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::int32_t radius,
                       std::uint32_t top, std::uint32_t bottom);
    void fill_background(const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                         std::int32_t radius, std::uint32_t colour);

    // A field's rounded box; its outline in accent while focused.
    void draw_field_box(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::int32_t radius_limit,
                        std::uint32_t fill, bool outline, bool focused);
    // Draws the pending line of wrapped text aligned in the box and moves
    // down one line; nothing for an empty line.
    struct TextLine {
        std::string pending;
        FontKey font;
        std::int32_t left = 0, box_width = 0, y = 0;
        int align = 0;
        std::uint32_t colour = 0;
        const Widget* widget = nullptr;
        int lines = 0;
    };
    void emit_text_line(TextLine& line);

    // One line cut to max_width; answers the line height + 2.
    std::int32_t push_text_fit(const std::string& text, std::int32_t x, std::int32_t y, std::int32_t max_width,
                               const FontKey& font, std::uint32_t colour, const Widget* widget, bool& cut);
    // Word-wrapped, aligned (0 left, 1 centre, 2 right), at most max_lines;
    // answers the height used.
    std::int32_t wrap_paragraph(const std::string& text, std::int32_t x, std::int32_t y, std::int32_t width,
                                const FontKey& font, std::uint32_t colour, const Widget* widget, int align,
                                int max_lines);
};

}  // namespace ovex::userland::face
