#include "cli/families.h"

#include "stdlib/core_builtins.h"
#include "ui/canvas/canvas_builtins.h"
#include "ui/canvas/canvas_text.h"

namespace velth_cli {

void register_program_builtins(ovex::userland::velth::Vm& vm) {
    ovex::userland::velth::register_core_builtins(vm);
    ovex::userland::velth::register_canvas_builtins(vm);
    ovex::userland::velth::register_canvas_text_builtins(vm);
}

}  // namespace velth_cli
