// Entry point of the executable: a packed program, or the language's tool.
#include "cli/tool.h"
#include "hal/entry.h"
#include "ui/fonts/builtin_fonts.h"

namespace {

// The built-in fonts are registered before anything can draw text.
int program_main(int argc, char** argv) {
    ovex::userland::velth::ensure_builtin_fonts();
    return velth_cli::tool_main(argc, argv);
}

}  // namespace

VELTH_MAIN(program_main)
