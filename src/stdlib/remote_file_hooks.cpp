#include "stdlib/remote_file_hooks.h"

#include <atomic>

namespace ovex::userland::velth {

namespace {

// Installed once and never freed. Machines set up on several threads at
// once (an app host's workers) may all try: the first one's entries stay.
std::atomic<const RemoteFiles*> installed{nullptr};

}  // namespace

void install_remote_files(const RemoteFiles& entries) {
    if (installed.load()) return;
    const RemoteFiles* fresh = new RemoteFiles(entries);
    const RemoteFiles* none = nullptr;
    if (!installed.compare_exchange_strong(none, fresh)) delete fresh;
}

const RemoteFiles* remote_files() { return installed.load(); }

}  // namespace ovex::userland::velth
