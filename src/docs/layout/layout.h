// Lays an HTML document and its CSS out at one width into one continuous
// tall page: a flat, paint-ordered list of display items plus the element
// boxes, links and pinned boxes that paged output and the rasteriser read.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "docs/css/style.h"
#include "docs/css/stylesheet.h"
#include "docs/markup/markup.h"
#include "ui/fonts/baked_fonts.h"

namespace ovex::userland::web {

// Items past a document's item_limit are dropped and counted in
// LaidOutDocument::dropped and items_dropped; this is the limit unless the
// caller sets another.
inline constexpr size_t kMaxDisplayItems = 60000;

enum DisplayItemKind : uint8_t {
    kItemFill = 0,
    kItemText = 1,
    kItemBorder = 2,
    kItemImage = 3,
    kItemRule = 4,
    kItemVideo = 5,
    kItemAudio = 6,
    kItemCanvas = 7,
};

struct Rect4 {
    int32_t x = 0, y = 0, width = 0, height = 0;
};

struct DisplayItem {
    uint8_t kind = kItemText;
    int32_t x = 0, y = 0, width = 0, height = 0;
    uint32_t color = 0;
    // Text runs: UTF-8; border items: the four widths top, right, bottom, left.
    std::string text;
    FontKey font{15.0f, 0, 0, 0, 0, 0, 0.0f};
    uint8_t underline = 0;
    uint8_t line_through = 0;
    int32_t link = -1;
    uint8_t mask = 0;
    uint8_t object_fit = 0;
    float object_position_x = 50.0f, object_position_y = 50.0f;
    uint8_t tiled = 0;
    BgRepeat repeat = BgRepeat::kBoth;
    BgSize size_mode = BgSize::kAuto;
    int32_t size_width_px = -1, size_height_px = -1;
    float size_width_pct = -1.0f, size_height_pct = -1.0f;
    float position[4] = {0, 0, 0, 0};
    uint32_t mask_color = 0;
    uint8_t shadow = 0;
    Rect4 shadow_box;
    std::string src;
    std::string alt;
    std::string poster;
    std::string title;
    uint8_t controls = 1;
    const Node* node = nullptr;
    int32_t z_value = 0;
    int32_t context = 0;
    int32_t order = 0;
    Rect4 clip;
    uint8_t clipped = 0;
    int32_t radius = 0;
    uint8_t opacity = 255;
    int32_t blur = 0;
    int32_t scroller = -1;
    int32_t transform = -1;
    int32_t pinned_box = -1;
};

struct DocumentLink {
    std::string href;
    std::string text;
    int32_t x = 0, y = 0, width = 0, height = 0;
};

struct ElementBox {
    const Node* node = nullptr;
    int32_t x = 0, y = 0, width = 0, height = 0;
    uint64_t first_item = 0, end_item = 0;
};

struct ScrollBox {
    const Node* node = nullptr;
    int32_t x = 0, y = 0, width = 0, height = 0;
    int32_t content_height = 0;
};

struct PinnedBox {
    const Node* node = nullptr;
    const Node* container = nullptr;
    int32_t x = 0, y = 0, width = 0, height = 0;
    int32_t container_top = 0, container_height = 0;
    uint8_t fixed = 0;
    uint8_t has_top = 0, has_bottom = 0;
    int32_t top = 0, bottom = 0;
};

// The mapping of one transformed element. Display items and links name it
// by index; a nested element's record names its parent's, so consumers
// apply a chain.
struct TransformRecord {
    int32_t parent = -1;
    // The transform origin in document pixels.
    float origin_x = 0, origin_y = 0;
    // Projective mapping relative to the origin: x' = (a x + c y + e) / w,
    // y' = (b x + d y + f) / w, w = g x + h y + 1.
    float a = 1, b = 0, c = 0, d = 1, e = 0, f = 0, g = 0, h = 0;
    // Of the element's own matrix: negative when its back shows.
    float determinant = 1;
    uint8_t backface_hidden = 0;
    // The full matrix around the origin, rows first, points as columns.
    float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    uint8_t valid = 0;
    uint8_t in_3d_context = 0;
    uint8_t claimed = 0;
    // An ancestor's preserve-3d matrix is already inside this one.
    uint8_t composed = 0;
    uint64_t first_item = 0, end_item = 0;
    uint64_t first_link = 0, end_link = 0;
};

// The document keeps at most this many transform records; later
// transformed elements are painted untransformed and counted as dropped.
inline constexpr size_t kMaxTransforms = 4096;

struct RasterImage {
    std::string key;
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
};

struct ImageSize {
    std::string url;
    int32_t width = 0, height = 0;
};

struct LaidOutDocument {
    std::unique_ptr<Node> root;
    std::string title;
    std::string fallback_title;
    std::string base_url;
    std::vector<DisplayItem> items;
    std::vector<DocumentLink> links;
    uint64_t generation = 0;
    std::vector<TransformRecord> transforms;
    std::vector<ElementBox> boxes;
    std::vector<uint64_t> avoid_breaks;
    std::vector<RasterImage> images;
    std::vector<ImageSize> image_sizes;
    std::vector<ScrollBox> scrollers;
    std::vector<PinnedBox> pinned;
    std::vector<std::unique_ptr<Node>> retired;
    int32_t height = 0;
    int32_t width = 0;
    uint32_t background = 0;
    // Display items not kept because the list was full: paged output reports
    // the loss instead of ending a long document silently.
    uint64_t dropped = 0;
    // Of those, the display items past item_limit (which the caller sets
    // before layout; a screen keeps the default, a printed document more).
    uint64_t items_dropped = 0;
    size_t item_limit = kMaxDisplayItems;
};

struct FontCallbacks {
    std::function<int(std::string_view, const FontKey&)> advance;
    std::function<int(const FontKey&)> line_height;
    // May be empty: four fifths of the line height stands in.
    std::function<int(const FontKey&)> ascent;
};

// Fills `doc` (its root, base_url, fallback_title and image_sizes set by the
// caller) at `width` px; height < 1 means no page height. Holds the layout
// lock for the whole run.
void lay_out_document(LaidOutDocument& doc, Stylesheet& author, const FontCallbacks& fonts, int width, int height);

}  // namespace ovex::userland::web
