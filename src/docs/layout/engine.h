// The layout engine's state for one run and the services its formatting
// contexts share. Only the layout sources include this.
//
// Where each part lives:
//   element.cpp     one element's box: widths, own paint, children by display,
//                   heights, clipping, transforms, sticky and relative offsets
//   block.cpp       block flow: runs of inline content, stacked blocks,
//                   collapsed margins, clear, and placing floats
//   lines.cpp       inline items into lines, wrapped around floats; float
//                   bands and clearance
//   inline.cpp      collecting inline items; generated text
//   table.cpp       tables; flex_row.cpp, flex_column.cpp flex containers;
//                   grid.cpp, grid_tracks.cpp grids; flex_lengths.cpp the
//                   flexible-length resolution
//   positioned.cpp  absolute and fixed boxes, laid out after their container
//   intrinsic.cpp   min- and max-content widths
//   replaced.cpp, controls.cpp, images.cpp  replaced elements and controls
//   transforms.cpp  transform records; generated.cpp ::before/::after boxes
//   engine.cpp      the entry (lay_out_document) and the Engine services
//
// Every lay_out_* entry takes a position and the width it may use and
// returns the height it used; the items, links and boxes it makes are
// appended to Engine::doc. Engine fields it sets for its caller are named
// above it; the rest it gives back as it found them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "docs/css/style.h"
#include "docs/layout/layout.h"

namespace ovex::userland::web {

struct Float {
    int32_t x = 0, y = 0, width = 0, height = 0;
    bool right = false;
};

enum InlineItemKind : uint8_t {
    kInlineWord = 0,
    kInlineSpace = 1,
    kInlineLineBreak = 2,
    kInlineReplaced = 3,
    kInlineControl = 5,
    kInlineBlock = 6,
};

// An item held to the line box's edge (vertical-align top or bottom) rather
// than to the baseline; the line's height leaves such items out.
enum class EdgeAlign : uint8_t {
    kNone = 0,
    kTop = 1,
    kBottom = 2,
};

struct InlineItem {
    uint8_t kind = kInlineWord;
    std::string text;
    // Shared by the items of one text: a paragraph's words all have the
    // same style, and a copy per word costs more than the word itself.
    std::shared_ptr<const Style> style_ptr;
    std::string link;
    int32_t width = 0;
    int32_t height = 0;
    int32_t baseline = 0;
    int32_t half_leading = 0;
    std::string src;
    std::string label;
    const Node* node = nullptr;
    int32_t border[4] = {0, 0, 0, 0};
    int32_t padding[4] = {0, 0, 0, 0};
    int32_t margin[4] = {0, 0, 0, 0};
    uint8_t ellipsized = 0;
    EdgeAlign edge_align = EdgeAlign::kNone;
    uint64_t first_item = 0, end_item = 0;
    uint64_t first_link = 0, end_link = 0;
    uint64_t first_box = 0, end_box = 0;

    const Style& style() const { return style_ptr ? *style_ptr : default_style(); }
};

struct DeferredBox {
    const Node* node = nullptr;
    Style style;
    bool fixed = false;
    int32_t z_value = 0;
    int32_t context = 0;
};

inline constexpr size_t kWidthCacheSlots = 4096;
// 128 MB of ARGB pixels in the pictures one document draws for itself.
inline constexpr uint64_t kMaxPicturePixels = uint64_t(1) << 25;

// Line height and ascent of the last few fonts asked for: every word asks
// for both, and a page uses a handful of fonts.
struct MetricSlot {
    FontKey key{};
    int32_t line_height = -1;
    int32_t ascent = -1;
};
inline constexpr size_t kMetricSlots = 16;

struct WidthSlot {
    uint32_t hash = 0;
    FontKey key{};
    std::string text;
    int32_t width = -1;
};

// Style margin, padding and border indices.
enum Side : int { kTop = 0, kRight = 1, kBottom = 2, kLeft = 3 };

// Rows first; points are columns, so a × b applies b first.
using Matrix4 = std::array<float, 16>;
Matrix4 multiply_4x4(const Matrix4& a, const Matrix4& b);

FontKey font_key(const Style& s);
bool has_length(const CssLength& l);
bool has_transform(const Style& s);
bool is_inline_box(const Style& s);

struct Engine {
    LaidOutDocument* doc = nullptr;
    Stylesheet* ua_sheet = nullptr;
    Stylesheet* author_sheet = nullptr;
    const FontCallbacks* fonts = nullptr;
    int32_t page_width = 120;
    int32_t page_height = -1;
    bool light = false;
    // What percentages resolve against; -1 when indefinite.
    int32_t percent_height = -1;
    int32_t percent_width = -1;
    // The width the current block container offers its inline content.
    int32_t available_width = -1;
    // The floats of the current block formatting context, in page
    // coordinates; a new context starts empty and gives them back after.
    std::vector<Float> floats;
    // A border-box height the caller forces on the next element laid out
    // (a stretched flex item); that element takes it and resets it to -1.
    int32_t forced_height = -1;
    // The min-height a column flex container passes to its layout, read
    // and reset by lay_out_flex_column.
    int32_t column_height = -1;
    // The enclosing block's text-align, which places tables and lines.
    TextAlign text_align = TextAlign::kLeft;
    // Left by lay_out_table: the table's chosen left x and width.
    int32_t table_x = 0, table_width = 0;
    std::string link;
    std::vector<WidthSlot> width_cache = std::vector<WidthSlot>(kWidthCacheSlots);
    std::unordered_map<const Node*, int32_t> min_content_cache, max_content_cache;
    const Node* element = nullptr;
    std::vector<DeferredBox> deferred;
    int32_t z_value = 0, context = 0, order = 0;
    std::unordered_map<const Node*, int32_t> element_order;
    std::vector<std::vector<int32_t>> contexts{{}};
    int32_t opacity = 255;
    bool clipping = false;
    Rect4 clip;
    // Inline runs of block containers, kept for reuse: a fresh run per
    // container would allocate its room for every paragraph.
    std::vector<std::vector<InlineItem>> spare_runs;
    mutable MetricSlot metrics[kMetricSlots];
    mutable size_t next_metric = 0;

    MetricSlot& metric_slot(const FontKey& key) const;

    void push_item(DisplayItem item);
    int32_t resolve_length(const CssLength& l, int32_t base, int32_t fallback) const;
    int32_t line_height(const Style& s) const;
    int32_t text_width(std::string_view text, const Style& s);
    int32_t key_width(std::string_view text, const FontKey& key);
    // The byte length of the longest prefix of `text` whose width plus
    // `extra` is at most `limit`: 0, the whole text, or a cut before a byte
    // that does not continue a UTF-8 character.
    size_t fitting_prefix(std::string_view text, const Style& s, int32_t extra, int64_t limit);
    int32_t font_line_height(const FontKey& key) const;
    int32_t font_ascent(const FontKey& key) const;
    // Moves the items in [first, end) and the boxes in [first_box, end_box):
    // an empty box says nothing by its item range about whose it is.
    void shift_items(uint64_t first, uint64_t end, int32_t dx, int32_t dy, uint64_t first_box, uint64_t end_box);
    void shift_links(uint64_t first, uint64_t end, int32_t dx, int32_t dy);
    // Drops the items from n and the boxes from first_box on.
    void truncate_items(uint64_t n, uint64_t first_box);
    // Counts in `dropped` what the nesting limit leaves out: the node, or
    // each child of the container, that would show anything.
    void count_too_deep(const Node& node);
    void count_too_deep_children(const Node& container);

    // Intrinsic widths.
    int32_t max_content_width(const Node& node, const Style& parent, int depth);
    int32_t min_content_width(const Node& node, const Style& parent, int depth);
    int32_t compute_max_content(const Node& node, const Style& parent, int depth);
    int32_t compute_min_content(const Node& node, const Style& parent, int depth);

    // Inline collection.
    // own: the element's style when the caller has just computed it.
    void collect_inline(const Node& node, const Style& parent, std::vector<InlineItem>& items, unsigned depth,
                        const Style* own = nullptr);
    void collect_pseudo_text(const Node& element, const Style& s, std::vector<InlineItem>& items, int which);
    void set_text_metrics(InlineItem& item, const Style& s);
    int32_t ascent(const Style& s) const;
    void apply_vertical_align(InlineItem& item, const Style& own, const Style& parent);
    int32_t text_baseline_in(uint64_t first, uint64_t end, int32_t shift);

    // Lines.
    int32_t lay_out_lines(std::vector<InlineItem>& items, int32_t x, int32_t y, int32_t width, TextAlign align,
                          const Style* block);
    void float_band(int32_t y, int32_t h, int32_t left, int32_t right, int32_t& out_left, int32_t& out_right) const;
    int32_t next_float_bottom(int32_t y) const;
    int32_t float_clearance(Clear which, int32_t y) const;

    // Responsive images.
    std::string choose_image_source(const Node& img) const;

    // Transforms: x, y, w, h are the element's border box; first_item and
    // first_link the counts when the element started.
    void apply_transform(const Style& s, uint64_t first_item, uint64_t first_link, int32_t x, int32_t y, int32_t w,
                         int32_t h);
    void compose_3d_context(const Style& s, uint64_t first_item, const Matrix4& c, int32_t x, int32_t y, int32_t w,
                            int32_t h);
    void compose_into_descendants(uint64_t first_item, const Matrix4& q, bool preserve);

    // Pixels held in the document's pictures: the sizes come from the page,
    // so their sum is bounded (kMaxPicturePixels).
    uint64_t picture_pixels = 0;
    // False, counting the loss in `dropped`, when a width × height picture
    // would pass the bound; otherwise reserves its pixels.
    bool reserve_picture(int32_t width, int32_t height);

    // Replaced elements and drawn controls.
    // Appends the item of a replaced element or control named `name`;
    // false when the element is none of them.
    bool collect_replaced(const Node& node, Style& s, const Style& parent, std::vector<InlineItem>& items);
    bool collect_control(const Node& node, Style& s, const Style& parent, std::vector<InlineItem>& items);
    bool render_inline_svg(const Node& svg, const Style& s, int32_t& width, int32_t& height, std::string& key);
    void paint_replaced(const InlineItem& it, int32_t pen, int32_t line_top, int32_t line_height, int32_t ascent);
    void paint_control(const InlineItem& it, int32_t pen, int32_t line_top, int32_t line_height, int32_t ascent);
    void paint_textarea_lines(const std::string& text, const Style& s, const DisplayItem& base, int32_t cw,
                              int32_t ch, int32_t bh, int32_t fh);
    bool raster_mark(std::string_view svg, int32_t width, int32_t height, uint32_t colour, std::string& key);
    bool draw_choice_mark(const Node& input, const Style& s, int32_t width, int32_t height, std::string& key);
};

// One element with its margins at x, y in a containing block `width`
// wide; returns its border-box height (margins excluded). Consumes
// Engine::forced_height; lays out the positioned boxes it contains.
int32_t lay_out_element(Engine& e, const Node& element, const Style& style, int32_t x, int32_t y, int32_t width, int depth);
// The children of a block container in its content box; returns the
// content height. Floats it places stay in Engine::floats for the rest of
// the formatting context.
int32_t lay_out_block_children(Engine& e, const Node& element, const Style& style, int32_t x, int32_t y, int32_t width,
                               int depth);
// Returns the content height and leaves the table's final left x and
// width in Engine::table_x and table_width.
int32_t lay_out_table(Engine& e, const Node& table, const Style& style, int32_t x, int32_t y, int32_t width,
                      int depth);
int32_t cell_colspan(const Node& cell);
int32_t cell_rowspan(const Node& cell);
// Lays a float out at the first place at or below y where it fits beside
// the earlier ones, and adds it to Engine::floats.
void place_float(Engine& e, const Node& element, Style fstyle, const Style& parent, int32_t x, int32_t y, int32_t width,
                 int depth);
bool has_block_descendant(const Node& element);
// Keeps an absolute or fixed element aside in Engine::deferred (true), to
// be laid out by lay_out_positioned once its containing block is known.
bool defer_positioned(Engine& e, const Node& element, const Style& style);
// Lays out Engine::deferred from `first` on in the containing block cx, cy,
// cw × ch and drops them from it; fixed boxes stay in it until the `root`
// call, which lays them out against the page.
void lay_out_positioned(Engine& e, size_t first, int32_t cx, int32_t cy, int32_t cw, int32_t ch, int depth, bool root);
Style style_from_root(const Node& element, Stylesheet& author, int32_t width);
// The theme's base style every root style is computed from.
Style base_style();

// The tiled background-image item over a padding box at x, y, `width`
// wide; the caller sets its height. Boxes and controls share it.
DisplayItem background_image_item(const Style& style, std::string src, int32_t x, int32_t y, int32_t width);

std::string apply_text_transform(std::string_view text, const Style& s);
bool is_unrendered_element(const Node& node);
bool is_hidden_in_details(const Node& node);
int32_t item_line_offset(const InlineItem& item, int32_t line_height, int32_t ascent);

// Form-control texts and attribute numbers, exposed for tests.
std::string date_input_text(std::string_view type, std::string_view value);
bool format_input_date(std::string_view value, std::string& out);
bool format_input_time(std::string_view value, std::string& out);
double numeric_attribute(const Node& element, std::string_view name, double fallback);

// Responsive image helpers, exposed for tests.
float sizes_slot_width(const Engine& e, std::string_view sizes);
float sizes_length(const Engine& e, std::string_view text);
bool read_size_term(const Engine& e, std::string_view text, size_t& cursor, float& value);

// Generated ::before/::after boxes, inserted for one layout and removed after.
struct GeneratedBoxes {
    LaidOutDocument* doc = nullptr;
    std::vector<std::pair<Node*, Node*>> pairs;  // generated node, its element
};
void insert_generated_boxes(GeneratedBoxes& g, LaidOutDocument& doc, Stylesheet& author, int32_t viewport_width);
void remove_generated_boxes(GeneratedBoxes& g);

}  // namespace ovex::userland::web
