// A web program whose memory runs short at a place the test picks: the
// program's load, its `grab()` builtin, or the stamp asked for before any
// session. Each throws bad_alloc there while `short_at` names it.
#pragma once

#include <atomic>
#include <functional>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "cli/tool.h"
#include "core/vm/vm.h"
#include "ui/web/web_ui.h"

namespace velth_test {

enum Short { none, load, builtin, stamp, teardown };
inline std::atomic<int> short_at{none};  // a builtin is a plain function: it reads this
// With `teardown`, grab() calls this (which takes the memory away, so that
// the failed session's end finds none either) before it fails.
inline std::function<void()> take_memory;

// Serves `source` (which calls grab()) under `stamp_text`.
inline ovex::userland::velth::WebUiConfig short_memory_config(std::string source, std::string stamp_text) {
    using namespace ovex::userland::velth;
    WebUiConfig c;
    c.load = [source, stamp_text](std::string& s, std::string& stamp_out, std::string&) {
        if (short_at == load) throw std::bad_alloc();
        s = source;
        stamp_out = stamp_text;
        return true;
    };
    c.stamp = [stamp_text](std::string& stamp_out, std::string&) {
        if (short_at == stamp) throw std::bad_alloc();
        return stamp_out = stamp_text, true;
    };
    c.setup = [](Vm& vm) -> std::shared_ptr<void> {
        velth_cli::setup_tool_vm_default(vm, {});
        vm.register_native("grab", 0, 0, [](Vm&, std::vector<Value>&, std::string&) -> Value {
            if (short_at == builtin) throw std::bad_alloc();
            if (short_at == teardown) {
                if (take_memory) take_memory();
                throw std::bad_alloc();
            }
            return make_nil();
        });
        return nullptr;
    };
    // A program that may be handed to another machine asks for its stamp first.
    c.forward_route = [](const std::string&, const WebRequest&, WebResponse&) { return false; };
    return c;
}

}  // namespace velth_test
