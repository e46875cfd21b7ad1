// The code editor on screen: its pane driver, the code_editor builtin and
// the `velth edit` subcommand.
#pragma once

#include <memory>
#include <string>

#include "cli/tool.h"
#include "editor/code_editor.h"
#include "ui/panes/pane.h"

namespace velth_cli {

// Editor key codes from the display's key names; -1 for names the editor
// leaves to text events.
int key_code(const std::string& name, bool ctrl);

class EditorPane final : public ovex::userland::velth::PaneDriver {
  public:
    explicit EditorPane(std::shared_ptr<ovex::userland::CodeEditor> e) : editor(std::move(e)) {}

    std::shared_ptr<ovex::userland::CodeEditor> editor;
    std::vector<uint32_t> pixels;
    int scale = 1, width = 1, height = 1;
    int pointer_x = -1, pointer_y = -1;
    bool focused = true, dragging = false, shift_down = false;
    double wheel_rest = 0;

    bool draw(ovex::userland::velth::Vm& vm, std::vector<uint32_t>& canvas, int w, int h,
              std::string& err) override;
    bool handle_event(ovex::userland::velth::Vm& vm, const ovex::userland::velth::Value& event,
                      std::string& err) override;
    bool has_changes() override { return true; }
    void dirty_rect(int w, int h, int& x0, int& y0, int& x1, int& y1) override {
        x0 = y0 = 0;
        x1 = w;
        y1 = h;
    }
    void invalidate() override {}
    bool wants_text() override { return true; }
    bool show_notice(const std::string&) override { return false; }

    bool perform(const ovex::userland::KeyAction& action);
    bool run_command(const std::string& command);
};

// The view drawn at its logical size, enlarged `scale` times into the canvas
// by nearest neighbour.
void enlarge_view(const std::vector<uint32_t>& view, int width, int height, int scale,
                  std::vector<uint32_t>& canvas, int w, int h);
std::shared_ptr<EditorPane> make_editor_pane(std::shared_ptr<ovex::userland::CodeEditor> editor);
void register_code_editor_builtins(ovex::userland::velth::Vm& vm);
int edit_command(const Words& words);

}  // namespace velth_cli
