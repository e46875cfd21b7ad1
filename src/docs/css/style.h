// The computed style of one element or generated ::before/::after box: a
// plain value the layout engine copies freely. Custom properties and the
// animation texts hang off it through shared pointers, so copies share them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "docs/css/length.h"

namespace ovex::userland::web {

// The outer and inner display type; the numbers are those the style dump
// prints, so they stay put.
enum class Display : uint8_t {
    kNone = 0,         // no box (display: none)
    kBlock = 1,        // block, flow-root, table groups and contents
    kInline = 2,       // inline, the initial value
    kInlineBlock = 3,  // inline-block
    kListItem = 4,     // a block with a marker
    kTable = 5,        // table and inline-table
    kTableRow = 6,     // table-row
    kTableCell = 7,    // table-cell
    kFlex = 8,         // flex and inline-flex (display_inline tells which)
    kGrid = 9,         // grid and inline-grid (display_inline tells which)
};

enum class Position : uint8_t {
    kStatic = 0,    // in flow, insets ignored
    kRelative = 1,  // in flow, shifted by the insets afterwards
    kAbsolute = 2,  // out of flow, against the nearest positioned ancestor
    kFixed = 3,     // out of flow, against the viewport
    kSticky = 4,    // in flow, held inside its scroller by the insets
};

enum class FloatSide : uint8_t {
    kNone = 0,   // not floated
    kLeft = 1,   // left and inline-start
    kRight = 2,  // right and inline-end
};

enum class Clear : uint8_t {
    kNone = 0,   // no clearance
    kLeft = 1,   // below left floats
    kRight = 2,  // below right floats
    kBoth = 3,   // below every float
};

enum class TextAlign : uint8_t {
    kLeft = 0,     // left, start and anything unknown
    kCenter = 1,   // center
    kRight = 2,    // right and end
    kJustify = 3,  // justify
};

enum class WhiteSpace : uint8_t {
    kNormal = 0,   // collapse spaces and newlines, wrap
    kPre = 1,      // pre, pre-wrap and break-spaces: keep everything
    kNowrap = 2,   // collapse, never wrap
    kPreLine = 3,  // collapse spaces, keep newlines
};

enum class Overflow : uint8_t {
    kVisible = 0,  // no clip
    kHidden = 1,   // hidden and clip: clip, no scrolling
    kScroll = 2,   // clip, always a scroller
    kAuto = 3,     // auto and overlay: clip, a scroller when it overflows
};

// align-items, align-self, justify-items and justify-self.
enum class Align : uint8_t {
    kAuto = 0,      // the container's value (self properties only)
    kStretch = 1,   // stretch and normal
    kStart = 2,     // start, flex-start, self-start, left
    kCenter = 3,    // center
    kEnd = 4,       // end, flex-end, self-end, right
    kBaseline = 5,  // baseline, first and last baseline
};

enum class JustifyContent : uint8_t {
    kStart = 0,         // start, flex-start, left and normal
    kCenter = 1,        // center
    kEnd = 2,           // end, flex-end, right
    kSpaceBetween = 3,  // free space between the items only
    kSpaceAround = 4,   // half a share at each end
    kSpaceEvenly = 5,   // equal shares at the ends and between
};

enum class AlignContent : uint8_t {
    kNormal = 0,        // normal and stretch
    kStart = 1,         // start and flex-start
    kCenter = 2,        // center
    kEnd = 3,           // end and flex-end
    kSpaceBetween = 4,  // free space between the lines only
    kSpaceAround = 5,   // half a share at each end
    kSpaceEvenly = 6,   // equal shares at the ends and between
};

// vertical-align: the keywords in this order, then a length.
enum class VerticalAlign : uint8_t {
    kBaseline = 0,    // the parent's baseline
    kTop = 1,         // the line box's top
    kMiddle = 2,      // the parent's baseline plus half an x-height
    kBottom = 3,      // the line box's bottom
    kTextTop = 4,     // the parent's text top
    kTextBottom = 5,  // the parent's text bottom
    kSub = 6,         // lowered for a subscript
    kSuper = 7,       // raised for a superscript
    kLength = 8,      // raised by vertical_align_length
};

enum class TextTransform : uint8_t {
    kNone = 0,        // as written
    kUppercase = 1,   // every letter upper case
    kLowercase = 2,   // every letter lower case
    kCapitalize = 3,  // each word's first letter upper case
};

enum class ObjectFit : uint8_t {
    kFill = 0,       // stretched to the box
    kContain = 1,    // scaled to fit inside, ratio kept
    kCover = 2,      // scaled to cover, ratio kept, overflow clipped
    kNone = 3,       // natural size
    kScaleDown = 4,  // none or contain, whichever is smaller
};

// background-repeat: bit 0 repeats along x, bit 1 along y.
enum class BgRepeat : uint8_t {
    kNone = 0,  // no-repeat on both axes
    kX = 1,     // repeat-x, or repeat no-repeat
    kY = 2,     // repeat-y, or no-repeat repeat
    kBoth = 3,  // repeat, space and round, the initial value
};

enum class BgSize : uint8_t {
    kAuto = 0,     // the image's own size
    kCover = 1,    // scaled to cover the box, ratio kept
    kContain = 2,  // scaled to fit inside the box, ratio kept
    kLengths = 3,  // bg_size_x by bg_size_y, either may be auto
};

enum class GradientKind : uint8_t {
    kNone = 0,    // no gradient image
    kLinear = 1,  // linear-gradient(): gradient_from to gradient_to
};

// A code's number, for dumps and keys.
template <typename E>
constexpr uint8_t code_of(E e) {
    return static_cast<uint8_t>(e);
}

enum TransformKind : uint8_t {
    kTransformTranslate = 0,
    kTransformScale = 1,
    kTransformRotate = 2,
    kTransformSkew = 3,
    kTransformMatrix = 4,
    kTransformRotate3d = 5,
    kTransformPerspective = 6,
    kTransformMatrix3d = 7,
};

struct TransformOp {
    uint8_t kind = kTransformTranslate;
    CssLength tx, ty, tz;
    float params[6] = {0, 0, 0, 0, 0, 0};
    float matrix[16] = {};
};

// Names keep their "--" and are lower case; values are already substituted.
// Never changed once a cascade has finished with it. An element that
// defines its own keeps only those and points at what it inherited, so a
// page's large inherited sets are not copied into every element.
struct CustomProps {
    std::shared_ptr<const CustomProps> inherited;
    // This element's own definitions, in the order first defined.
    std::vector<std::pair<std::string, std::string>> entries;

    // The value in force: an own definition, else the inherited one.
    const std::string* find(std::string_view name) const;
    // Every name in force with its value, in the order first defined
    // (inherited names first, redefined ones in their inherited place).
    std::vector<std::pair<std::string, std::string>> flattened() const;
};

enum AnimSlot : uint8_t {
    kAnimTransition,
    kAnimTransitionProperty,
    kAnimTransitionDuration,
    kAnimTransitionTimingFunction,
    kAnimTransitionDelay,
    kAnimAnimation,
    kAnimAnimationName,
    kAnimAnimationDuration,
    kAnimAnimationTimingFunction,
    kAnimAnimationDelay,
    kAnimAnimationIterationCount,
    kAnimAnimationDirection,
    kAnimAnimationFillMode,
    kAnimAnimationPlayState,
    kAnimSlotCount,
};

// The declared texts of the transition and animation properties, unparsed.
struct AnimDecls {
    std::string texts[kAnimSlotCount];
};

struct Style {
    Display display = Display::kInline;
    uint8_t display_inline = 0;
    uint8_t flex_column = 0;
    uint8_t flex_none = 0;
    float flex_grow = 0;
    float flex_shrink = 1;
    CssLength flex_basis;
    int32_t order = 0;
    uint8_t flex_reverse = 0;
    uint8_t flex_wrap_reverse = 0;
    AlignContent align_content = AlignContent::kNormal;
    std::string grid_template_columns;
    std::string grid_template_rows;
    std::string grid_template_areas;
    std::string grid_area;
    std::string grid_column;
    std::string grid_row;
    uint8_t flex_wrap = 0;
    Align align_items = Align::kStretch;
    Align align_self = Align::kAuto;
    Align justify_items = Align::kStretch;
    float line_height_factor = 0;
    std::string mask_image;
    uint8_t flow_root = 0;
    FloatSide float_side = FloatSide::kNone;
    VerticalAlign vertical_align = VerticalAlign::kBaseline;
    CssLength vertical_align_length;
    Clear clear = Clear::kNone;
    Align justify_self = Align::kAuto;
    JustifyContent justify_content = JustifyContent::kStart;
    CssLength min_width;
    CssLength min_height;
    CssLength max_width;
    CssLength max_height;
    int32_t column_gap = 0;
    int32_t row_gap = 0;
    uint32_t color = 0xffdddddd;
    uint32_t background_color = 0;
    uint8_t has_background = 0;
    float font_size = 15;
    uint8_t bold = 0;
    uint8_t italic = 0;
    uint8_t underline = 0;
    uint8_t line_through = 0;
    uint8_t font_monospace = 0;
    uint8_t font_serif = 0;
    uint8_t font_arial = 0;
    TextAlign text_align = TextAlign::kLeft;
    WhiteSpace white_space = WhiteSpace::kNormal;
    uint8_t text_ellipsis = 0;
    uint8_t break_inside_avoid = 0;
    int32_t margin[4] = {0, 0, 0, 0};
    uint8_t margin_auto[4] = {0, 0, 0, 0};
    int32_t padding[4] = {0, 0, 0, 0};
    int32_t border_width[4] = {0, 0, 0, 0};
    uint32_t border_color = 0xff444444;
    int32_t border_radius = 0;
    uint8_t border_box = 0;
    uint8_t has_shadow = 0;
    int32_t shadow_x = 0;
    int32_t shadow_y = 0;
    int32_t shadow_blur = 0;
    int32_t shadow_spread = 0;
    uint32_t shadow_color = 0x40000000;
    // attr(name) is held as 0x01 name 0x02 until the pseudo-element style
    // resolves it against its element.
    std::string content_text;
    uint8_t has_content = 0;
    CssLength translate_x;
    CssLength translate_y;
    uint8_t has_translate = 0;
    std::vector<TransformOp> transforms;
    float rotate = 0;
    float scale_x = 1;
    float scale_y = 1;
    CssLength transform_origin_x;
    CssLength transform_origin_y;
    uint8_t backface_hidden = 0;
    CssLength perspective;
    CssLength perspective_origin_x;
    CssLength perspective_origin_y;
    uint8_t preserve_3d = 0;
    float opacity = 1;
    float effective_opacity = 1;
    float letter_spacing = 0;
    TextTransform text_transform = TextTransform::kNone;
    CssLength width;
    CssLength height;
    int32_t line_height = 0;
    uint8_t appearance_none = 0;
    uint32_t accent_color = 0;
    uint8_t list_marker = 1;
    Position position = Position::kStatic;
    CssLength inset[4];
    int32_t z_index = 0;
    uint8_t has_z_index = 0;
    Overflow overflow_x = Overflow::kVisible;
    Overflow overflow_y = Overflow::kVisible;
    uint8_t hidden = 0;
    float aspect_ratio = 0;
    ObjectFit object_fit = ObjectFit::kFill;
    float object_position_x = 50;
    float object_position_y = 50;
    std::string bg_image;
    BgRepeat bg_repeat = BgRepeat::kBoth;
    BgSize bg_size_mode = BgSize::kAuto;
    CssLength bg_size_x;
    CssLength bg_size_y;
    float bg_pos_x_pct = 0;
    float bg_pos_y_pct = 0;
    float bg_pos_x_px = 0;
    float bg_pos_y_px = 0;
    GradientKind gradient_kind = GradientKind::kNone;
    uint32_t gradient_from = 0;
    uint32_t gradient_to = 0;
    int32_t gradient_angle = 180;
    std::shared_ptr<const CustomProps> custom_props;
    std::shared_ptr<AnimDecls> anim_decls;

    // Whether a generated box with this style needs a box of its own.
    bool pseudo_is_box() const;
};

// The inherited fields, and the custom properties shared rather than copied.
void copy_inherited(Style& child, const Style& parent);

// The initial values, made once; the CSS-wide keywords read it.
const Style& default_style();

}  // namespace ovex::userland::web
