#include "hal/staged_files.h"

#include <cstdint>

#include "hal/install.h"
#include "hal/self.h"

namespace ovex::hal {

namespace {

// The writer's number in "PID.TAG", or -1 when `rest` is not of that form.
std::int64_t writer_of(const std::string& rest) {
    const std::size_t dot = rest.find('.');
    if (dot == 0 || dot == std::string::npos || dot > 10 || dot + 1 == rest.size()) return -1;
    std::int64_t pid = 0;
    for (std::size_t i = 0; i < dot; ++i) {
        if (rest[i] < '0' || rest[i] > '9') return -1;
        pid = pid * 10 + (rest[i] - '0');
    }
    for (std::size_t i = dot + 1; i < rest.size(); ++i) {
        const char c = rest[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return -1;
    }
    return pid;
}

}  // namespace

std::string staged_name(const std::string& path, const std::string& tag) {
    return path + ".tmp." + std::to_string(own_process_id()) + "." + tag;
}

int remove_abandoned_staged(PlatformHost& host, const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    auto entries = host.list_dir(folder);
    if (!entries.ok) return 0;
    const std::string self = executable_path();
    int removed = 0;
    for (const std::string& entry : entries.value()) {
        std::int64_t pid = -1;
        for (const std::string& stem : {name + ".tmp.", name + ".tmp.tmp."})
            if (pid < 0 && entry.size() > stem.size() && entry.compare(0, stem.size(), stem) == 0)
                pid = writer_of(entry.substr(stem.size()));
        if (pid <= 0 || pid == own_process_id() || inst::process_runs(pid, self)) continue;
        const std::string staged = slash == std::string::npos ? entry : path.substr(0, slash + 1) + entry;
        auto info = host.stat(staged);
        if (!info.ok || info->is_directory || info->is_link) continue;
        if (!host.remove(staged).kind) ++removed;
    }
    return removed;
}

}  // namespace ovex::hal
