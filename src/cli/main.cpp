// Entry point of the executable: a packed program, or the language's tool.
#include <cstdio>

#include "cli/tool.h"
#include "hal/entry.h"
#include "hal/platform_host.h"
#include "ui/fonts/builtin_fonts.h"
#include "ui/panes/memory_display.h"
#include "ui/panes/win32_display.h"

namespace {

// Windows kept in memory show nothing, so a program waiting in its window
// looks hung: the first window run with a window to show that would go on
// until closed says once where windows do show. Runs that write or hand out their frames
// (VELTH_PANE_FRAMES, VELTH_FACE_DRIVE) and dummy video asked for none.
class ToolMemoryDisplay : public ovex::userland::velth::MemoryDisplay {
  public:
    bool run_panes(ovex::userland::velth::Vm& vm, const ovex::userland::velth::RunPanesOptions& options,
                   std::string& err) override {
        if (!told_ && options.frames == 0 && options.script.empty() && !quiet() &&
            !ovex::userland::velth::shown_pane_infos(vm).empty()) {
            told_ = true;
            std::fputs(
                "velth: windows are kept in memory on this build and not shown (`velth serve <file.vl>` shows a "
                "pane program in a browser; the Windows build shows windows)\n",
                stderr);
            std::fflush(stderr);
        }
        return MemoryDisplay::run_panes(vm, options, err);
    }

  private:
    static bool quiet() {
        auto& host = ovex::hal::platform_host();
        return ovex::userland::velth::video_is_dummy() || !host.get_env("VELTH_PANE_FRAMES").empty() ||
               !host.get_env("VELTH_FACE_DRIVE").empty();
    }
    bool told_ = false;
};

// The built-in fonts and the display are in place before any script runs.
int program_main(int argc, char** argv) {
    // System windows where there are any, else windows kept in memory.
    static ToolMemoryDisplay memory;
    ovex::userland::velth::Display* windows = ovex::userland::velth::Win32Display::instance();
    ovex::userland::velth::set_display(windows ? windows : &memory);
    ovex::userland::velth::ensure_builtin_fonts();
    return velth_cli::tool_main(argc, argv);
}

}  // namespace

VELTH_MAIN(program_main)
