// Runs velth source in a fresh Vm with the core library, capturing its
// printed lines, for tests of builtins.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/families.h"
#include "cli/host_files.h"
#include "core/compiler/compile.h"
#include "core/vm/vm.h"
#include "stdlib/stdlib_builtins.h"

namespace velth_test {

struct ScriptRun {
    bool ok = false;
    std::string error;
    std::vector<std::string> lines;
    ovex::userland::velth::Value value;
    std::string out() const {
        std::string s;
        for (const auto& l : lines) s += l + "\n";
        return s;
    }
};

class ScriptVm {
public:
    ScriptVm() : vm(std::make_unique<ovex::userland::velth::Vm>()) {
        velth_cli::register_program_builtins(*vm);
        vm->files = &velth_cli::host_files();
        vm->capture_list = &captured;
    }
    // Runs one program in this Vm (globals carry over between runs).
    ScriptRun run(const std::string& source, const std::string& name = "<test>", bool value_mode = false) {
        ScriptRun r;
        captured.clear();
        auto compiled = ovex::userland::velth::compile(source, name, value_mode);
        if (!compiled.errors.empty() || !compiled.fn) {
            r.error = compiled.errors.empty() ? "no function" : compiled.errors[0].message;
            return r;
        }
        auto result = vm->run(compiled);
        r.ok = result.ok;
        r.error = result.error;
        r.value = result.value;
        r.lines = captured;
        return r;
    }
    std::unique_ptr<ovex::userland::velth::Vm> vm;
    std::vector<std::string> captured;
};

inline ScriptRun run_script(const std::string& source) { return ScriptVm().run(source); }

}  // namespace velth_test
