// Entry point of the executable: a packed program, or the language's tool.
#include "cli/tool.h"
#include "hal/entry.h"
#include "ui/fonts/builtin_fonts.h"
#include "ui/panes/memory_display.h"
#include "ui/panes/win32_display.h"

namespace {

// The built-in fonts and the display are in place before any script runs.
int program_main(int argc, char** argv) {
    // System windows where there are any, else windows kept in memory.
    static ovex::userland::velth::MemoryDisplay memory;
    ovex::userland::velth::Display* windows = ovex::userland::velth::Win32Display::instance();
    ovex::userland::velth::set_display(windows ? windows : &memory);
    ovex::userland::velth::ensure_builtin_fonts();
    return velth_cli::tool_main(argc, argv);
}

}  // namespace

VELTH_MAIN(program_main)
