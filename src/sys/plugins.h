// load_plugin: native libraries written against include/velth_plugin that
// define functions callable from scripts.
#pragma once

#include <string>
#include <vector>

#include "core/value/value.h"
#include "velth_plugin/velth_plugin.h"

// The C interface's handles, defined here in full.
struct PluginCall {
    ovex::userland::velth::Vm* vm = nullptr;
    const std::vector<ovex::userland::velth::Value>* arguments = nullptr;
    ovex::userland::velth::Value result;
    std::string error;
};

struct PluginRegistration {
    ovex::userland::velth::Vm* vm = nullptr;
    std::string path;
    std::vector<std::string> names;
};

namespace ovex::userland::velth {

class Vm;

// The process's one service table.
const velth_plugin_api& plugin_api();

void install_plugin_builtins(Vm& vm);

}  // namespace ovex::userland::velth
