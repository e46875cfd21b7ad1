// Entry point of the executable: a packed program, or the language's tool.
#include "cli/tool.h"
#include "hal/entry.h"
#include "ui/panes/memory_display.h"

namespace {

// The display is installed before any script runs.
int main_with_display(int argc, char** argv) {
    static ovex::userland::velth::MemoryDisplay display;
    ovex::userland::velth::set_display(&display);
    return velth_cli::tool_main(argc, argv);
}

}  // namespace

VELTH_MAIN(main_with_display)
