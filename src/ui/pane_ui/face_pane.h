// The pane driver behind ui.pane: its options, its face runtime, the view
// refresh that turns widget values into face widget trees, the actions that
// run script functions, and the host services that runtime reaches through.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/value/value.h"
#include "ui/face/face.h"
#include "ui/panes/pane.h"

namespace ovex::hal {
struct JsonValue;
}

namespace ovex::userland::velth {

class Vm;

struct WebNotice {
    std::string text;
    std::string kind;
    double expires_ms = 0;
};

struct WebLevel {
    double value = 0;
    std::string icon, label;
    double expires_ms = 0;
};

struct ActionEntry {
    Value closure;
    std::string origin;
};

// A picture file read as a data URI, kept while its last-write time holds.
struct PictureFile {
    int64_t stamp = 0;
    int32_t width = 0, height = 0;
    std::string uri;
};

// A picture's data URI, kept while its pixels hash the same.
struct PictureUri {
    uint64_t hash = 0;
    std::string uri;
};

// What a lazy list has learnt from the layout: each row's measured height
// (-1 until measured) and where the list's column sat.
struct LazyListState {
    std::vector<int32_t> heights;
    int32_t top = 0;
};

class FacePane : public PaneDriver {
  public:
    FacePane(Value view, int width, int height);
    ~FacePane() override = default;

    // ---- the display's slots ----
    bool draw(Vm& vm, std::vector<uint32_t>& pixels, int width, int height, std::string& err) override;
    bool handle_event(Vm& vm, const Value& event, std::string& err) override;
    bool has_changes() override { return changed; }
    void dirty_rect(int width, int height, int& x0, int& y0, int& x1, int& y1) override;
    void invalidate() override;
    bool wants_text() override;
    void drop_text_focus() override;
    bool light_theme() override { return runtime.light != 0; }
    bool gesture_active() override;
    bool take_redraw() override;
    bool wants_frames() override;
    int frame_interval() override;
    bool show_notice(const std::string& text) override;

    // ---- the view refresh ----
    bool refresh(std::string& err);
    bool refresh_view(std::string& err);
    // results: view, header, footer, flyout.
    bool call_view(Value results[4], std::string& err);
    void sync_theme();
    void measure_lazy_lists();
    bool take_errors(std::string& err);
    // The web server's way in for a key: the pane's on_key only.
    bool on_key_web(Vm& vm, const std::string& type, const std::string& key, std::string& err);
    void web_notify(const std::string& text, const std::string& kind, double seconds);
    void expire_notices(double now_ms);
    void web_level(double value, const std::string& icon, const std::string& label, double seconds);
    std::string web_field(const std::string& name) const;

    // ---- actions ----
    std::string action_id(const Value& closure, const std::string& origin);
    Value call_fn(const Value& fn, std::string& err);
    Value fields_map();
    bool run_action(const std::string& id);

    // ---- widget trees ----
    std::shared_ptr<face::Widget> build_widgets(const Value& value, std::string& err, int depth);
    std::shared_ptr<face::Widget> build_lazy(const Value& value, std::string& err, int depth);
    std::shared_ptr<face::Widget> build_list_column(const Value& list, std::string& err, int depth);
    // A picture's data URI, encoded again only when its pixels change.
    const std::string& picture_uri(const std::string& key, uint32_t width, uint32_t height,
                                   const std::vector<uint32_t>& pixels, bool jpeg, int quality);

    // ---- the browser page ----
    // The page as HTML or as JSON for a browser; false with err.
    bool page_html(Vm& vm, std::string& out, std::string& err);
    bool page_json(Vm& vm, std::string& out, std::string& err);
    // A string, a list or a markup value inside a view, as HTML.
    bool markup_html(const Value& value, std::string& out, std::string& err, int depth);

    // ---- automation ----
    void read_drive_commands(Vm& vm);
    // Plays the events of a command file's text; its error text, or "".
    std::string play_drive_commands(Vm& vm, std::string_view text);
    void write_snapshot(const std::vector<uint32_t>& pixels, int width, int height);
    void write_error_file(const std::string& text);
    void write_drive_file(const std::string& name, const std::string& content);
    // Whether the automation folder may be used at all: it is ours and no
    // one else may write in it. Asked before every read and write.
    bool drive_dir_usable();

    std::vector<WebNotice> notices;
    WebLevel level;
    bool web = false;
    std::string action_prefix;
    bool shared = false;
    uint64_t page_seq = 0;
    int32_t refresh_seconds = 0;
    std::map<std::string, std::string> web_fields;
    std::unordered_set<std::string> held_fields;
    std::map<std::string, PictureUri> picture_uris;
    std::map<std::string, PictureFile> picture_files;
    std::string css;
    std::string theme;
    Value routes;
    Value middleware;
    bool no_view = false;
    std::string machine;
    Value watch;
    Value on_open;
    Value on_key;
    std::string watch_thing_name;
    Value watch_db;
    int64_t watch_timeout = 10;
    bool workers = false;
    std::map<std::string, LazyListState> lazy_lists;
    std::map<std::string, uint64_t> photo_hashes;
    Value view;
    Value footer;
    Value header;
    Value flyout;
    face::Runtime runtime;
    Vm* vm = nullptr;
    int32_t width = 0, height = 0;
    std::map<std::string, ActionEntry> actions;
    std::map<std::string, std::string> action_links;
    int64_t rows_counter = 0;
    bool started = false;
    std::string drive_dir;
    int64_t drive_stamp = 0;
    bool drive_dirty = true;
    bool changed = true;
    bool redraw_wanted = false;
    int64_t last_tick = 0;
    bool ticked = false;
    std::string action_error;
};

// All bytes of a file (UTF-8 path), "" when it cannot be opened.
std::string read_text_file(const std::string& path);
// Milliseconds since 1970-01-01 UTC, a whole number.
double face_clock_ms();
bool is_thing_name(const std::string& text);

// Pointer coordinates are divided by it; nothing changes it.
double ui_scale();
// The face's name for a pane key word, "" when the face has none.
std::string face_key_name(const std::string& key, bool ctrl);
// The face key a "key" event map sends, "" for none.
std::string event_key_name(const Value& event);

// The FacePane behind a pane value made by ui.pane, or null.
std::shared_ptr<FacePane> face_pane_of(Vm& vm, const Value& pane);
FacePane* face_pane_of(Vm& vm, int64_t handle);
// The same lookup with "<name>() wants a pane made by ui.pane()".
FacePane* want_pane_arg(Vm& vm, const Value& pane, std::string& err, const char* name);

// ---- widget trees ----
bool widget_option_text(const std::string& name, const Value& v, std::string& out, std::string& err);
face::Value to_face_value(const Value& v, int depth);
// The browser's form of a lazy list: every row, in one column.
Value lazy_rows(FacePane& pane, const Value& value, std::string& err);
void add_spacer(face::Widget& widget, int64_t n);

// ---- widget options ----
const Value* widget_opt(const Value& widget, const std::string& name);
bool widget_opt_on(const Value& widget, const std::string& name);
int64_t map_opt_int_or(const Value& widget, const std::string& name, int64_t def);
std::string map_opt_text(const Value& widget, const std::string& name);
// A table's columns as one text: a list of column texts is joined
// with ",", anything else is its display text.
std::string column_spec_text(const Value& v);
std::string widget_label(const Value& widget, const std::string& def);
uint64_t pixels_hash(uint32_t width, uint32_t height, const std::vector<uint32_t>& pixels);
PictureFile* picture_file_uri(FacePane& pane, const std::string& path);
// An int unchanged, a real truncated, a decimal through its integer; else
// `def` (and `ok` false).
int64_t number_as_int(const Value& v, int64_t def, bool* ok = nullptr);

// ---- automation ----
Value jsonvalue_to_value(const hal::JsonValue& json);

// ---- natives on a pane ----
Value ui_field_text(Vm&, std::vector<Value>&, std::string&);
Value ui_set_field(Vm&, std::vector<Value>&, std::string&);
Value ui_release_field(Vm&, std::vector<Value>&, std::string&);
Value ui_notify(Vm&, std::vector<Value>&, std::string&);
Value ui_level(Vm&, std::vector<Value>&, std::string&);
Value ui_set_theme(Vm&, std::vector<Value>&, std::string&);
Value ui_set_accent(Vm&, std::vector<Value>&, std::string&);
Value ui_theme(Vm&, std::vector<Value>&, std::string&);
Value ui_web(Vm&, std::vector<Value>&, std::string&);
Value ui_layout(Vm&, std::vector<Value>&, std::string&);

// Binds the "ui" map and the route builtins beside it.
void register_ui_module(Vm& vm);

}  // namespace ovex::userland::velth
