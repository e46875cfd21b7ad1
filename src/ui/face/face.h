// The face engine: the value type, widget trees, expression trees, the
// description of a face and the live runtime that holds its state. The pane
// UI builds widget trees and loads them here; layout, painting and input work
// on the runtime declared below.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ovex::userland::face {

// Byte order of texts (unsigned, a proper prefix first), as std::less has
// it, but inlined: names are short and lookups run for every name in every
// expression of every frame.
struct ByteLess {
    bool operator()(const std::string& a, const std::string& b) const noexcept {
        std::size_t n = a.size() < b.size() ? a.size() : b.size();
        const auto* x = reinterpret_cast<const unsigned char*>(a.data());
        const auto* y = reinterpret_cast<const unsigned char*>(b.data());
        for (std::size_t i = 0; i < n; ++i) {
            if (x[i] != y[i]) return x[i] < y[i];
        }
        return a.size() < b.size();
    }
};
template <typename V>
using TextMap = std::map<std::string, V, ByteLess>;

// ---------------------------------------------------------------- values

struct Value {
    enum : std::uint8_t { kNil = 0, kNumber = 1, kText = 2, kBool = 3, kList = 4, kRecord = 5 };
    using List = std::vector<Value>;
    using Record = std::vector<std::pair<std::string, Value>>;

    std::uint8_t tag = kNil;
    double number = 0.0;
    std::string text;
    std::uint8_t flag = 0;
    std::shared_ptr<List> list;
    std::shared_ptr<Record> record;

    Value() = default;
    Value(const Value&) = default;
    Value& operator=(const Value&) = default;
    Value(Value&& o) noexcept
        : tag(o.tag), number(o.number), text(std::move(o.text)), flag(o.flag),
          list(std::move(o.list)), record(std::move(o.record)) {
        o.text.clear();
    }
    Value& operator=(Value&& o) noexcept {
        if (this != &o) {
            tag = o.tag;
            number = o.number;
            text = std::move(o.text);
            o.text.clear();
            flag = o.flag;
            list = std::move(o.list);
            record = std::move(o.record);
        }
        return *this;
    }
    ~Value() {
        record.reset();
        list.reset();
    }

    static Value make_nil() { return Value(); }
    static Value make_number(double x) {
        Value v;
        v.tag = kNumber;
        v.number = x;
        return v;
    }
    static Value make_bool(bool b) {
        Value v;
        v.tag = kBool;
        v.flag = b ? 1 : 0;
        return v;
    }
    static Value make_text(std::string s) {
        Value v;
        v.tag = kText;
        v.text = std::move(s);
        return v;
    }
    static Value make_list() {
        Value v;
        v.tag = kList;
        v.list = std::make_shared<List>();
        return v;
    }
    static Value make_record() {
        Value v;
        v.tag = kRecord;
        v.record = std::make_shared<Record>();
        return v;
    }

    bool is_nil() const { return tag == kNil; }
    // The items of a list (an empty shared vector for anything else).
    const List& items() const;
    std::size_t size() const { return tag == kList && list ? list->size() : 0; }
    void push(Value v) {
        if (!list) list = std::make_shared<List>();
        list->push_back(std::move(v));
    }

    // Turns a non-record into an empty record first; the first pair with the
    // name takes the value, else the pair is appended.
    void set_field(const std::string& name, Value v);
    // The first pair of that name, or null.
    const Value* field(const std::string& name) const;
    bool truthy() const;
    bool equals(const Value& other) const;
    std::string to_text() const;
    double to_number() const;
    std::string to_json() const;
};

// "NaN", "Infinity", "-Infinity", whole numbers below 9.2e18 as integers,
// anything else with ten significant digits.
std::string number_text(double x);
// Amounts with "," between groups of three digits and at most two decimals.
std::string format_number_grouped(double x);
// Reads a number where a C strtod in the "C" locale would; 0 when none.
double read_number(const std::string& text);

// ---------------------------------------------------------- JSON and dates

// The text made valid UTF-8, then quoted as a JSON string.
std::string json_text(const std::string& text);

// The lenient reader: never fails, whatever it cannot read is nil.
struct ValueReader {
    const std::string& text;
    std::uint64_t pos = 0;
    // Keys being read around the read position.
    int in_key = 0;
    explicit ValueReader(const std::string& t) : text(t) {}
    Value read(int depth);
    void skip_space();
};
Value parse_value(const std::string& text);

std::string date_text(int year, int month, int day);
// Today in the system's local time zone, as date_text writes it.
std::string today_text();
// True for a "YYYY-MM-DD..." text whose month is 1..12 and day 1..31; the
// numbers are set whenever the shape is right.
bool parse_date(const std::string& text, int& year, int& month, int& day);
// "Mar 5, 2024" for a date text, else the text unchanged.
std::string date_label(const std::string& text);
// Milliseconds since 1970 (UTC) to the civil date, with the non-negative
// milliseconds of the day left over.
void civil_of_ms(std::int64_t t, std::int64_t& year, int& month, int& day, std::int64_t& rem);

// ------------------------------------------------------------ expressions

enum class ExprKind : std::uint8_t {
    number = 0,
    text = 1,
    templ = 2,
    name = 3,
    field = 4,
    index = 5,
    call = 6,
    prefix = 7,
    infix = 8,
    list = 9,
    record = 10,
    boolean = 11,
    nil = 12,
};

struct Expr {
    std::uint8_t kind = 0;
    double number = 0.0;
    std::string text;
    std::vector<std::shared_ptr<Expr>> args;
    std::vector<std::string> keys;

    static std::shared_ptr<Expr> make(std::uint8_t kind);
    static std::shared_ptr<Expr> make(ExprKind kind) { return make(static_cast<std::uint8_t>(kind)); }
    ExprKind kind_enum() const { return static_cast<ExprKind>(kind); }
    // Reads a node written as a dashed name ("created-at", "page-2").
    static bool dashed_name(const Expr& node, std::string& out);
    // Marks the parser leaves so evaluation need not compare texts: the
    // number of an operator, the built-in a call names (0: look it up by
    // name), and which arguments of a call are field names.
    std::uint8_t op = 0;
    std::uint16_t fn = 0;
    std::uint32_t name_args = 0;
    // 0 when no call is anywhere below: evaluating the node then cannot
    // change the tables that names read, and values may be read in place.
    std::uint8_t calls = 1;
};

struct ParseResult {
    std::shared_ptr<Expr> expr;
    std::string error;  // empty on success
};
ParseResult parse_expr(const std::string& text);
// Resolves the backslash escapes of a string literal.
std::string unescape(const std::string& raw);
// Where the quoted text opened at `pos` ends, or npos.
std::size_t find_closing(const std::string& text, std::size_t pos);
// True where a bare word argument of the built-in is a field name.
bool takes_name_arg(const std::string& function, std::size_t index);

// ----------------------------------------------------------------- widgets

struct Widget {
    std::string kind;
    std::string label;
    std::vector<std::pair<std::string, std::string>> opts;
    std::vector<std::pair<std::string, std::shared_ptr<Expr>>> bound;
    std::vector<std::string> words;
    std::vector<std::shared_ptr<Widget>> children;

    // The first option of that name, else the default.
    const std::string& opt(const std::string& name, const std::string& def) const;
    bool has_opt(const std::string& name) const;
};

// A picture handed to the runtime; read-only once shared.
struct Bitmap {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint32_t> pixels;
};

// ---------------------------------------------------------- descriptions

struct Stmt;  // statements of handlers; no producer builds them yet
struct LayoutMemory;  // the layout pass's own memory, kept by the engine state

struct NamedExpr {
    std::string name;
    std::shared_ptr<Expr> expr;
};

struct Handler {
    std::string event;
    std::string extra;
    std::vector<std::shared_ptr<Stmt>> body;
};

struct FieldDef {
    std::string name;
    std::string type;
    std::vector<std::string> allowed;
};

struct TypeDef {
    std::string name;
    std::vector<FieldDef> fields;
};

struct FunctionDef {
    std::string name;
    std::vector<NamedExpr> params;
    std::vector<std::shared_ptr<Stmt>> body;
};

// A widget of the face's own: its parameters (a default may be empty) are
// bound as locals while its body is laid out.
struct Component {
    std::string name;
    std::vector<NamedExpr> params;
    std::vector<std::shared_ptr<Widget>> body;
};

struct FaceSpec {
    std::string name;
    std::string title;
    std::vector<NamedExpr> lets;
    std::vector<NamedExpr> states;
    std::vector<std::pair<std::string, std::string>> unique_keys;
    std::vector<TypeDef> types;
    std::vector<FunctionDef> functions;
    std::vector<std::string> words;
    std::vector<Handler> handlers;
    std::vector<std::shared_ptr<Widget>> roots;
    std::vector<std::string> words2;
    // A widget whose kind word names one of these is laid out as its body.
    std::vector<Component> components;
    std::string extra;

    FaceSpec() = default;
    FaceSpec(FaceSpec&&) noexcept = default;
    FaceSpec& operator=(FaceSpec&&) noexcept = default;
    FaceSpec(const FaceSpec&) = delete;
    FaceSpec& operator=(const FaceSpec&) = delete;
};

// The host's services, by fixed slot; an empty one is not offered.
struct HostBindings {
    std::function<std::string(const std::string& kind, const std::string& json)> store_put;   // 0
    std::function<std::string(const std::string& kind)> store_list;                           // 1
    std::function<std::int64_t()> store_version;                                              // 2
    std::function<void()> slot3;                                                              // 3
    std::function<std::string(const std::string& text, int k)> similar;                       // 4
    std::function<std::string(const std::string& query)> query;                               // 5
    std::function<std::string(const std::string& organ, const std::string& payload)> organ;   // 6
    std::function<std::string()> load_state;                                                  // 7
    std::function<void()> slot8;                                                              // 8
    std::function<void(const std::string&)> note;                                             // 9
    std::function<std::string(const std::string& key)> machine;                               // 10
    std::function<double()> clock;                                                            // 11
    std::function<std::string(const std::string& path)> read_text_file;                       // 12
    std::function<bool(const std::string& path, const std::string& bytes)> write_file;        // 13
    std::function<std::vector<std::string>(const std::string& path)> list_dir;                // 14
    std::function<std::string(const std::string& address)> web_get;                           // 15
    std::function<void()> slot16;                                                             // 16
    std::function<std::string()> clipboard_get;                                               // 17
    std::function<void(const std::string&)> clipboard_set;                                    // 18

    HostBindings() = default;
    HostBindings(HostBindings&&) noexcept = default;
    HostBindings& operator=(HostBindings&&) noexcept = default;
};

// ------------------------------------------------------------ draw records

struct FontKey {
    float size = 15.0f;
    std::uint32_t flags = 0;
    bool operator==(const FontKey&) const = default;
};

struct DrawItem {
    std::uint8_t kind = 0;
    std::int32_t x = 0, y = 0, w = 0, h = 0;
    std::int32_t radius = 0;
    std::int32_t extra = 0;
    std::uint32_t colour = 0;
    std::int32_t extra2 = 0;
    std::uint8_t flags = 0;
    std::string text;
    FontKey font;
    std::shared_ptr<Bitmap> picture;
    std::int32_t src_x = 0, src_y = 0, src_w = 0, src_h = 0;

    static DrawItem init() { return DrawItem(); }
    // The source rectangle of a picture does not count: it never changes
    // which pixels are damaged on its own.
    bool equals(const DrawItem& o) const;
};

struct HitBox {
    const Widget* widget = nullptr;
    std::int32_t x = 0, y = 0, w = 0, h = 0;
    std::string id;
    // Set when the text routines cut the drawn text; input never reads it.
    std::uint8_t cut = 0;
    std::uint8_t whole = 0;
    std::int32_t number = 0;
    std::string action;

    static HitBox init() { return HitBox(); }
};

struct PaintCmd {
    std::uint8_t kind = 1;
    double x = 0, y = 0, a = 0, b = 0;
    double width = 0;
    std::uint32_t colour = 0xFFFFFFFFu;
    std::uint32_t colour2 = 0xFFFFFFFFu;
    std::vector<float> points;
    std::string text;
    std::string hit;
    std::string action;
    std::vector<double> values;
    std::int32_t columns = 0, rows = 0;
    std::int32_t font_size = 15;

    static PaintCmd init() { return PaintCmd(); }
};

struct PlotShape {
    std::uint8_t kind = 'd';
    double x = 0, y = 0, x2 = 0, y2 = 0;
    double radius = 5.0;
    double width = 1.0;
    double alpha = 1.0;
    double zoom = 0.0;
    std::string id, colour, label, stroke;
    std::uint8_t dash = 0, bold = 0, map_units = 0;
    std::int32_t font_size = 12;
};

struct PlotShapeList {
    std::string source;
    std::vector<PlotShape> shapes;
    double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
    std::string drag_key;
    double drag_x = 0, drag_y = 0;
};

struct EditorState {
    std::string name;
    std::vector<std::string> lines;
    std::int32_t line = 0, column = 0;
    std::int32_t top_line = 0, left_column = 0;
    std::string path;
    std::uint8_t changed = 0;
    std::uint8_t loaded = 0;
    std::int32_t x = 0, y = 0, gutter = 0, char_width = 0, line_height = 0;
};

struct Snapshot {
    std::string label;
    double time = 0;
    TextMap<Value> states;
    TextMap<std::string> fields;
};

// A first-in first-out queue shared with background work; keeps the newest
// `capacity` values and never blocks the sender.
class Channel {
public:
    explicit Channel(std::string name, std::size_t capacity = 10000)
        : name_(std::move(name)), capacity_(capacity) {}
    void push(Value v);
    Value drain();
    Value pop();
    Value peek_all() const;
    std::size_t size() const;
    const std::string& name() const { return name_; }

private:
    std::string name_;
    mutable std::mutex lock_;
    std::deque<Value> queue_;
    std::size_t capacity_;
};

// -------------------------------------------------------------- palettes

struct Palette {
    std::uint32_t bg, panel, edge, ink, dim, accent, ok, warn, bad, field, line_strong, zebra,
        accent_ink, shadow, veil;
};
extern const Palette dark_palette;
extern const Palette light_palette;
// One per thread: faces of several sessions may paint at once.
Palette& current_palette();
void set_theme_colours(bool light, std::uint32_t accent);
std::uint32_t colour_by_name(const std::string& name, std::uint32_t def);

// ----------------------------------------------------------------- runtime


struct AudioTables;  // the audio built-ins' own

class Runtime {
public:
    struct Impl {
        std::uint8_t device_access = 0;
        std::uint64_t next_handle = 1;
        // Overlay state kept for layout and input.
        std::string open_flyout, open_menu, open_picker;
        std::int32_t picker_year = 0, picker_month = 0;
        std::uint64_t next_toast = 1;
        double anim_start = -1.0;
        double anim_progress = 0.0;

        TextMap<Value> states;
        TextMap<Value> lets;
        TextMap<Value> host_values;
        TextMap<std::string> fields;
        std::string selected_field;
        std::string input_text;
        std::set<std::string> revealed;
        TextMap<EditorState> editors;
        TextMap<Value> locals;
        std::set<std::string> keys_down;
        TextMap<Value> records_cache;
        TextMap<std::pair<std::int64_t, Value>> versioned_cache;
        TextMap<std::int64_t> record_counts;
        std::vector<std::array<double, 6>> transforms;
        std::vector<DrawItem> draw_list, last_draw_list;
        std::uint32_t last_width = 0, last_height = 0;
        double last_scale = 0;
        std::uint8_t layout_valid = 0;
        std::vector<std::string> errors;
        double now = 0;
        double dt = 16.0;
        std::uint8_t animating = 0;
        std::int32_t frame_interval = 0;
        double anim_start2 = -1.0;
        std::int32_t paint_x = 0, paint_y = 0, paint_width = 0, paint_height = 0;
        std::uint8_t paint_laid_out = 0;
        std::int32_t frame = 0;
        std::vector<std::string> field_names;
        std::vector<std::string> editor_names;
        TextMap<std::string> unique_keys;
        TextMap<std::shared_ptr<Bitmap>> pictures;
        TextMap<std::int32_t> picture_frames;
        TextMap<PlotShapeList> plot_shapes;
        TextMap<std::string> fetched;
        TextMap<std::shared_ptr<Channel>> channels;
        std::int32_t mouse_x = 0, mouse_y = 0;
        std::int32_t mouse_dx = 0, mouse_dy = 0;
        std::uint32_t mouse_buttons = 0;
        std::string hovered;
        std::string action;
        std::vector<Snapshot> undo, redo;
        std::uint64_t history_limit = 100;
        std::vector<TypeDef> types;
        // Clips, playbacks and recordings of the audio built-ins; made on
        // first use.
        std::shared_ptr<AudioTables> audio;
        // Held by the pane thread while it evaluates, and by background
        // statement bodies while they run.
        std::recursive_mutex engine_lock;

        // What the layout pass keeps between passes (scroll follow, focus
        // scrolling, keyed animations, the jump button).
        std::shared_ptr<LayoutMemory> layout_memory;

        // Taps, pointer and gestures.
        // The button, panel or menu under the pointer (x, y, w, h); zeros
        // when none.
        std::array<std::int32_t, 4> hover_box{};
        // The swiped panel as the layout shows it: its index among the
        // swipeable panels (-1 none), its offset (negative to the left), and
        // once released the spring-back start (-1 none) and offset.
        std::int32_t swipe_index = -1;
        double swipe_offset = 0, swipe_back_at = -1, swipe_back_dx = 0;

        // Buttons, choice controls and overlays.
        // A row of the open list or a cell of the open calendar, with its
        // value text (a menu row's index, a select row's option, "prev",
        // "next" or a date).
        struct OverlayCell {
            std::int32_t x = 0, y = 0, w = 0, h = 0;
            std::string text;
        };
        std::vector<OverlayCell> menu_rows;
        std::array<std::int32_t, 4> menu_rect{};
        std::int32_t menu_scroll = 0, menu_scroll_max = 0;
        std::string picker_range_start;
        std::vector<OverlayCell> picker_cells;
        // The open calendar's panel (x, y, w, h).
        std::array<std::int32_t, 4> picker_rect{};
        // The bound value a select ("date:" + key for a date picker) showed
        // at the last layout, and the user's picks as (bound seen, picked).
        TextMap<std::string> bound_seen;
        TextMap<std::pair<std::string, std::string>> select_picks, date_picks;
        double flyout_since = -1;
        std::int32_t flyout_scroll = 0, flyout_scroll_max = 0;

        // Fields, the code editor, keyboard, texts and lists.
        // The "editable" being edited inline and its text when it began.
        std::string editing, editing_before;
        // The text of the selectable text last tapped.
        std::string selected_text;
        // Per editor key, what its last layout could show: width, height,
        // visible rows and visible byte columns (page keys read the rows).
        TextMap<std::array<std::int32_t, 4>> editor_views;

        // Status widgets, toasts, the level and pictures.
        struct Toast {
            std::uint64_t serial = 0;
            std::string text, kind;
            // Face clock times; dismissed is 0 while the toast is shown.
            double start = 0, expiry = 0, dismissed = 0;
            // Where the last pass drew it, for clicks.
            std::int32_t x = 0, y = 0, w = 0, h = 0;
        };
        struct LevelNotice {
            bool shown = false;
            double level = 0, start = 0, end = 0, dismissed = 0;
            std::string icon, label;
        };
        // A tile's number easing from where it was toward its new value.
        struct TileCount {
            double shown = 0, target = 0, start = 0;
            bool initialised = false;
        };
        std::vector<Toast> toasts;
        LevelNotice level_shown;
        TextMap<TileCount> tile_counts;
        void push_toast(const std::string& text, const std::string& kind, double seconds);

        // Plots and photos.
        // Per zoomable view id: content size, and visible rectangle (left,
        // top, w, h) in picture pixels or world units.
        TextMap<std::pair<std::int32_t, std::int32_t>> content_sizes;
        TextMap<std::array<double, 4>> visible_parts;
        struct PlotDot {
            std::string key;
            double dx = 0, dy = 0;  // from the plot's top-left corner
        };
        TextMap<std::vector<PlotDot>> plot_dots;

        // Tables, rich text and Markdown.
        // Corners relative to the table's top-left corner; a sort zone's
        // text is a column key, a row zone's the row's key.
        struct TableZone {
            std::string text;
            std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        };
        TextMap<std::pair<std::vector<TableZone>, std::vector<TableZone>>> table_zones;

        // Panels, components and frame handlers.
        // Swipeable panels laid out so far in this pass; a panel's number
        // among them is how gestures name it from one frame to the next.
        std::int32_t swipe_count = 0;

        std::shared_ptr<Channel> channel(const std::string& name);
        // Stores a picture for the layout; drops pictures of earlier frames,
        // oldest first, while all of them pass 256 MiB.
        void put_shared(const std::string& name, std::shared_ptr<Bitmap> picture);
    };

    explicit Runtime(FaceSpec spec = FaceSpec());
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    std::shared_ptr<Impl> impl;
    FaceSpec spec;
    HostBindings host;
    std::vector<std::string> messages;
    // Reports about the data shown rather than the face (a table column
    // that no row fills): the host shows them and carries on.
    std::vector<std::string> notes;
    std::string status;
    std::vector<HitBox> hit_boxes;
    std::vector<PaintCmd> paint_cmds;
    std::function<bool(const std::string&)> action_handler;
    std::string focus;
    std::uint8_t started = 0;
    std::int32_t width = 0, height = 0;
    std::int32_t scroll = 0, content_height = 0;
    std::uint8_t stick_to_bottom = 1;
    double caret_time = 0;
    std::int32_t dirty_rect[4] = {0, 0, 0, 0};
    std::uint8_t light = 0;
    std::uint32_t accent_light = 0, accent_dark = 0;
    std::int32_t drag_mode = -1;
    std::string pressed_id;
    std::uint8_t pressed = 0;
    std::int32_t press_x = 0, press_y = 0;
    std::string hold_action;
    double press_time = 0;
    std::uint8_t hold_fired = 0;
    std::int32_t swipe_row = -1;
    std::string caret_focus;
    std::int32_t caret_pos = 0;

    void set_host(HostBindings bindings) { host = std::move(bindings); }
    // Replaces the spec, empties the hit boxes, copies keys and types into
    // the engine state and evaluates the lets.
    void load(FaceSpec next);
    // Starts the face once: saved states, clock, lets, fields, focus.
    void start();
    void set_value(const std::string& name, Value v);
    void set_shared(const std::string& name, std::shared_ptr<Bitmap> picture);

    void dispatch_action(const std::string& name);
    void set_action_handler(std::function<bool(const std::string&)> handler) {
        action_handler = std::move(handler);
    }
    bool fire_hold();
    void set_theme(const std::string& name);
    void set_accent(std::uint32_t light_accent, std::uint32_t dark_accent);
    void set_field_text(const std::string& name, const std::string& text);
    void set_flag(std::uint8_t flag) {
        if (impl) impl->device_access = flag;
    }
    std::vector<std::pair<std::string, std::string>> field_names() const;
    const Widget* hovered_widget() const;
    void type_text(const std::string& text);

    // Taps, pointer and gestures.
    // Something the face shows changed; the host draws another frame.
    std::uint8_t dirty = 0;
    // The drag in progress (pressed_id is its key, drag_mode its mode): past
    // its slop yet, and the last point a step used.
    std::uint8_t drag_moved = 0;
    std::int32_t drag_last_x = 0, drag_last_y = 0;
    // A plot or canvas whose next tap is dropped: a drag on it just ended.
    std::string no_click_key;
    // The swipe candidate of the current press.
    std::int32_t swipe_row_width = 0;
    std::uint8_t swiping = 0;
    std::string swipe_action, swipe_right_action;
    // The photo or plot under a pinch and the pointer at its previous step.
    std::string pinch_key;
    std::int32_t pinch_anchor_x = 0, pinch_anchor_y = 0;
    // Steady-clock time of the last "live" mark action.
    double live_action_at = -1e18;
    // Pointer input, in layout pixels.
    void click(std::int32_t x, std::int32_t y);
    bool press(std::int32_t x, std::int32_t y);
    void pointer_move(std::int32_t x, std::int32_t y, std::int32_t a, std::int32_t b, std::int32_t c);
    void release();
    // Positive dy scrolls toward the top.
    void wheel(std::int32_t dx, std::int32_t dy);
    // Phase 0 begins, 2 ends, anything else is a step scaling by `scale`.
    void pinch(std::int32_t phase, std::int32_t x, std::int32_t y, double scale);
    // Sets a slider from a pointer x; true when its value changed.
    bool slide_to(const Widget* w, std::int32_t x);
    // A pane point inside a canvas box as "x,y" in its picture's pixels.
    bool canvas_point(const HitBox& box, std::int32_t x, std::int32_t y, std::string& out);
    // One canvas drag step; phase "down", "move" or "up".
    void canvas_drag(const Widget* w, const std::string& phase, std::int32_t x, std::int32_t y);
    // One pan or mark step of a photo or plot; true when something moved.
    bool drag_view(const Widget* w, std::int32_t x, std::int32_t y);
    // One step of a plot dot drag; true when the dot moved.
    bool drag_plot_dot(const Widget* w, std::int32_t x, std::int32_t y);

    // Buttons, choice controls and overlays.

    // Fields, the code editor, keyboard, texts and lists.
    // True when the key was used.
    bool key(const std::string& name, bool down);
    void end_edit(bool cancel);

    // Status widgets, toasts, the level and pictures.
    void notify(const std::string& text, const std::string& kind, double seconds);
    void show_level(double value, const std::string& icon, const std::string& label, double seconds);

    // Plots and photos.

    // Tables, rich text and Markdown.

    // Panels, components and frame handlers.

    // Evaluates the lets into the engine state's table.
    void eval_lets();

    // Paints the last layout pass into pixels, repainting only the changed
    // rectangles; false when the frame equals the previous one.
    bool render(std::vector<std::uint32_t>& pixels, std::int32_t width, std::int32_t height, double scale);
    // The layout pass: rebuilds the draw list and hit boxes for a pane of
    // width x height layout pixels, dt_ms after the previous pass.
    void layout(double dt_ms, std::int32_t width, std::int32_t height);
};

// Steady clock in milliseconds, as holds measure presses.
double steady_ms();

// ------------------------------------------------------------ widget families

// Taps, pointer and gestures.

// Buttons, choice controls and overlays.

// Fields, the code editor, keyboard, texts and lists.

// Status widgets, toasts, the level and pictures.
using Toast = Runtime::Impl::Toast;
using LevelNotice = Runtime::Impl::LevelNotice;
// "ok", "warn" and "bad" as they are, anything else "info".
std::string toast_kind(const std::string& kind);
// The seconds when above 0, else 10 for "bad", 6 for "warn", 3 otherwise.
double toast_seconds(const std::string& kind, double seconds);
// The seconds when above 0, else 1.5.
double level_seconds(double seconds);

// Plots and photos.
using PlotDot = Runtime::Impl::PlotDot;
// Installs the "plot" and "photo" kinds with the layout dispatcher.
void register_plot_kinds();

// Tables, rich text and Markdown.
using TableZone = Runtime::Impl::TableZone;
struct SortKey;  // with the column readers below
// A table's sort state text: a column key, ascending, or the key and
// "|desc". Only an exact "desc" after the first "|" sorts descending.
struct SortState {
    std::string key;
    bool descending = false;
};
SortState parse_sort_state(const std::string& state);
// The state after a click on a column's header: the same column flips to
// descending, anything else starts that column ascending.
std::string next_sort_state(const std::string& current, const std::string& key);
// Row indices in display order (stable in both directions; rows without the
// field last). Numbers compare by value against numbers, everything else by
// its lowered text.
std::vector<std::size_t> table_order(const std::vector<SortKey>& keys, bool descending);
// Installs the "table" and "markdown" kinds with the layout dispatcher; a
// second call changes nothing.
bool install_table_kinds();

// Panels, components and frame handlers.

// ------------------------------------------------------------ text routines

std::string html_escape(const std::string& text);
std::string url_decode(const std::string& text, bool plus_as_space);
bool is_valid_utf8(const std::string& text);
std::string ensure_utf8(const std::string& text);
std::string trim(const std::string& text);
inline bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
std::vector<std::string> split_words(const std::string& text);

struct ColumnSpec {
    std::string key;
    std::string title;
    std::uint8_t right = 0;
    std::uint8_t badge = 0;
    std::int32_t width = 0;
};
void read_column_spec(const std::string& piece, std::vector<ColumnSpec>& list);
// The whole columns text, cut at every "," and "|".
std::vector<ColumnSpec> read_columns(const std::string& text);

struct SortKey {
    std::uint8_t present = 0;
    std::uint8_t numeric = 0;
    double number = 0;
    std::string text;
};
bool sort_key_less(const std::vector<SortKey>& keys, const std::vector<std::string>& lowered,
                   bool descending, std::size_t i, std::size_t j);
bool record_field_less(const std::string& field, bool descending, const Value& a, const Value& b);

// A pseudo-random integer 0..32767, seeded once per process from the
// system's random source.
int random15();

}  // namespace ovex::userland::face
