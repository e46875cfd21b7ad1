/*
 * Gathers what a script should know at start and hands it to the Vm as two globals, each built in
 * full before set_global is called.
 */
#include "sys/system_info.h"

#include <algorithm>

#include "core/value/value.h"
#include "core/vm/vm.h"
#include "hal/platform_host.h"
#include "hal/self.h"

namespace ovex::userland::velth {

void set_args(Vm& vm, const std::vector<std::string>& words) {
    std::vector<Value> items;
    items.reserve(words.size());
    for (const auto& w : words) items.push_back(make_string(w));
    vm.set_global("args", make_list(std::move(items)));
}

void set_system_info(Vm& vm, const std::string& version) {
    const hal::MachineInfo& info = hal::platform_host().machine_info();
    auto map = new_map();
    map->set("os", make_string(hal::os_name()));
    map->set("arch", make_string(info.architecture));
    // A host that reports 0 processors still gives 1, so a script can divide by this number or
    // size its work with it.
    map->set("cpus", make_int(std::max<std::int64_t>(1, info.processors)));
    map->set("memory", make_int(static_cast<std::int64_t>(info.total_memory)));
    map->set("host", make_string(info.computer_name));
    map->set("version", make_string(version));
    vm.set_global("sys", make_map_value(map));
}

}  // namespace ovex::userland::velth
