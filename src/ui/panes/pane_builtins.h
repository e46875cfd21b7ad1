// The builtin callbacks of the pane families, for the one registrar that
// registers them in order.
#pragma once

#include <string>
#include <vector>

#include "core/value/value.h"

namespace ovex::userland::velth {

class Vm;
using PaneArgs = std::vector<Value>;

Value bi_register_pane(Vm& vm, PaneArgs& args, std::string& err);
Value bi_unregister_pane(Vm& vm, PaneArgs& args, std::string& err);
Value bi_list_panes(Vm& vm, PaneArgs& args, std::string& err);
Value bi_pane_get(Vm& vm, PaneArgs& args, std::string& err);
Value bi_pane_get_canvas(Vm& vm, PaneArgs& args, std::string& err);
Value bi_pane_set_bounds(Vm& vm, PaneArgs& args, std::string& err);
Value bi_pane_timing(Vm& vm, PaneArgs& args, std::string& err);
Value bi_pane_dispatch_event(Vm& vm, PaneArgs& args, std::string& err);
Value bi_pane_render(Vm& vm, PaneArgs& args, std::string& err);

}  // namespace ovex::userland::velth
