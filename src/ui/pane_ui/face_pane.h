// The pane driver behind ui.pane: its options, its face runtime and the
// host services that runtime reaches through.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/value/value.h"
#include "ui/face/face.h"
#include "ui/panes/pane.h"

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

struct PictureFile {
    std::string uri;
    int64_t stamp = 0;
};

struct LazyListState {
    std::vector<double> heights;
};

class FacePane : public PaneDriver {
  public:
    FacePane(Value view, int width, int height);
    ~FacePane() override = default;

    bool draw(Vm& vm, std::vector<uint32_t>& pixels, int width, int height, std::string& err) override;
    bool handle_event(Vm& vm, const Value& event, std::string& err) override;
    bool has_changes() override { return changed; }
    void dirty_rect(int width, int height, int& x0, int& y0, int& x1, int& y1) override;
    void invalidate() override { changed = true; }
    bool take_redraw() override;
    bool show_notice(const std::string& text) override;

    // Action ids the face reports come here; the script side of actions
    // lands with the widget trees, until then nothing runs.
    bool run_action(const std::string& id);
    void write_drive_file(const std::string& name, const std::string& content);

    std::vector<WebNotice> notices;
    WebLevel level;
    bool web = false;
    std::string action_prefix;
    bool shared = false;
    uint64_t page_seq = 0;
    int32_t refresh_seconds = 0;
    std::map<std::string, std::string> web_fields;
    std::unordered_set<std::string> held_fields;
    std::map<std::string, std::string> picture_uris;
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

// The FacePane behind a pane value made by ui.pane, or null.
std::shared_ptr<FacePane> face_pane_of(Vm& vm, const Value& pane);

// Binds the "ui" map and the route builtins beside it.
void register_ui_module(Vm& vm);

}  // namespace ovex::userland::velth
