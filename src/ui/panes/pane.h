// Panes: the windows scripts and native components ask for, the
// process-wide list they live in, their events and rendering, and the
// display interface that shows them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/value/value.h"
#include "ui/canvas/canvas.h"

namespace ovex::userland::velth {

class Vm;

// A native painter and event sink that takes the place of script callbacks.
class PaneDriver {
  public:
    virtual ~PaneDriver() = default;
    virtual bool draw(Vm& vm, std::vector<uint32_t>& pixels, int width, int height,
                      std::string& err) = 0;
    virtual bool handle_event(Vm& vm, const Value& event, std::string& err) = 0;
    virtual bool has_changes() = 0;
    virtual void dirty_rect(int width, int height, int& x0, int& y0, int& x1, int& y1) = 0;
    virtual void invalidate() = 0;
    virtual bool wants_text() { return false; }
    virtual void drop_text_focus() {}
    virtual bool light_theme() { return false; }
    virtual bool gesture_active() { return false; }
    virtual bool take_redraw() { return false; }
    virtual bool wants_frames() { return false; }
    virtual int frame_interval() { return 0; }
    virtual bool show_notice(const std::string& text) = 0;
};

struct VelthPane {
    uint64_t id = 0;
    std::string title;
    int32_t x = 0, y = 0;
    int32_t width = 800, height = 600;
    int32_t density = 1;
    int32_t layer = 0;
    bool vsync = true;
    bool keep_size = false;
    bool fit_screen = false;
    bool visible = true;
    bool focused = false;
    std::shared_ptr<VelthCanvas> canvas;
    Value on_draw, on_event, on_click, on_key, data;
    std::shared_ptr<PaneDriver> driver;
    uint64_t owner = 0;
    int64_t allocs = 0;
    double drawn_ms = 0, shown_ms = 0, draw_ms = 0, copy_ms = 0, post_ms = 0, wait_ms = 0,
           period_ms = 0;
    int64_t frames = 0;
    int32_t timing_ms = 0;
    // Draw cache: one handle, argument vector and map reused every frame.
    Value draw_canvas_value;
    const VelthCanvas* draw_canvas_for = nullptr;
    std::vector<Value> draw_args;
    std::shared_ptr<MapObj> draw_info;
};
using PanePtr = std::shared_ptr<VelthPane>;

// A copy of one shown pane's settings, for the display and the web UI.
struct PaneInfo {
    uint64_t id = 0;
    std::string title;
    int32_t x = 0, y = 0, width = 0, height = 0, density = 1, layer = 0;
    bool vsync = true, keep_size = false, fit_screen = false;
    bool has_driver = false;
};

// What one render of a pane gives the display; the pixels belong to the
// pane's canvas.
struct PaneFrame {
    const uint32_t* pixels = nullptr;
    int32_t width = 0, height = 0;
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct RunPanesOptions {
    int64_t frames = 0;
    std::vector<Value> script;
};

class Display {
  public:
    virtual ~Display() = default;
    virtual bool run_panes(Vm& vm, const RunPanesOptions& options, std::string& err) = 0;
    virtual bool capture_mouse(uint64_t pane, bool on, std::string& err) = 0;
    virtual bool set_cursor(uint64_t pane, const uint32_t* pixels, int width, int height, int hot_x,
                            int hot_y, std::string& err) = 0;
    virtual bool hold_keys(uint64_t pane, bool on, std::string& err) = 0;
    virtual bool full_screen(uint64_t pane, bool on, std::string& err) = 0;
    virtual bool get_clipboard_picture(std::string& png, std::string& err) = 0;
    virtual bool put_clipboard_picture(const std::string& png, std::string& err) = 0;
    virtual bool get_clipboard_text(std::string& text, std::string& err) = 0;
    virtual bool set_clipboard_text(const std::string& text, std::string& err) = 0;
};

// ---- the pane list ----
void add_pane(const PanePtr& pane);
PanePtr find_pane(Vm& vm, uint64_t id);
bool remove_pane(const PanePtr& pane);
std::vector<PanePtr> vm_panes(Vm& vm);
std::vector<PaneInfo> shown_pane_infos(Vm& vm);
int64_t pane_list_version();
PanePtr pane_from_value(Vm& vm, const Value& v);
bool pane_id_arg(const Value& v, uint64_t& id, const char* name, std::string& err);
std::shared_ptr<MapObj> pane_info_map(const PanePtr& pane);
Value pane_handle(const PanePtr& pane);
std::shared_ptr<PaneDriver> pane_driver_of(Vm& vm, const Value& v);
// A new canvas of the given size, every pixel 0.
std::shared_ptr<VelthCanvas> blank_pane_canvas(int32_t width, int32_t height);

// ---- the display slot ----
Display* current_display();
void set_display(Display* display);
void wake_display();
int64_t display_wake_count();
// True while run_panes runs a bounded or scripted loop on this thread.
bool& scripted_run();

// ---- registration ----
Value register_driver_pane(Vm& vm, const std::string& title, int width, int height,
                           std::shared_ptr<PaneDriver> driver);

// ---- events ----
bool dispatch_pane_event(Vm& vm, uint64_t id, const Value& event, std::string& err);
bool close_pane(Vm& vm, uint64_t id, std::string& err);
bool resize_pane(Vm& vm, uint64_t id, int width, int height, std::string& err, int density = 0);
bool report_error_in_panes(Vm& vm, std::string& err);
// Shows a text on the machine's panes as a notice and, when one showed it,
// once on standard error; whether one did. It ends no run, scripted or not.
bool show_report_in_panes(Vm& vm, const std::string& text);
// Whether a callback takes the one-argument form (a script function of
// exactly one parameter).
bool takes_one_param(const Value& callback);
bool is_callable(const Value& v);

// ---- rendering ----
bool call_pane_draw(Vm& vm, VelthPane& pane, std::string& err);
Value call_draw_callback(Vm& vm, const Value& callback, const Value& canvas, const Value& info,
                         std::string& err);
bool render_pane_frame(Vm& vm, uint64_t id, PaneFrame& frame, std::string& err);
bool render_pane_into(Vm& vm, uint64_t id, std::vector<uint32_t>& pixels, int& width, int& height,
                      bool& changed, std::string& err);
bool render_pane(Vm& vm, uint64_t id, std::vector<uint32_t>& pixels, int& width, int& height,
                 std::string& err);

// ---- builtins ----
// Registers the 36 pane, window and clipboard builtins.
void register_pane_builtins(Vm& vm);

}  // namespace ovex::userland::velth
