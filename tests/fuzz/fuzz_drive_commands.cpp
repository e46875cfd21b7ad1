// Any bytes as a pane's command file: a message or events played on a live
// pane, never a crash, whatever the events hold.
#include <cstdint>
#include <string>
#include <string_view>

#include "cli/families.h"
#include "core/vm/vm.h"
#include "ui/pane_ui/face_pane.h"
#include "ui/pane_ui/widget_values.h"

using namespace ovex::userland::velth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Vm* vm = [] {
        auto* v = new Vm();
        velth_cli::register_program_builtins(*v);
        return v;
    }();
    static FacePane* pane = [] {
        auto* p = new FacePane(make_object_value(ValueTag::Native,
                                                 std::make_shared<NativeObj>("no_view", 0, 0, ui_no_view)),
                               200, 150);
        std::vector<std::uint32_t> pixels;
        std::string err;
        p->draw(*vm, pixels, 200, 150, err);
        return p;
    }();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string problem = pane->play_drive_commands(*vm, text);
    if (!problem.empty() && problem.rfind("cmd.json: ", 0) != 0) __builtin_trap();
    std::vector<std::uint32_t> pixels;
    std::string err;
    pane->draw(*vm, pixels, 200, 150, err);
    return 0;
}
