#include "stdlib/remote_files.h"

#include <atomic>

namespace ovex::userland::velth {

namespace {

// Installed once, before any program runs, and never freed.
std::atomic<const RemoteFiles*> installed{nullptr};

}  // namespace

void install_remote_files(const RemoteFiles& entries) {
    if (installed.load()) return;
    installed.store(new RemoteFiles(entries));
}

const RemoteFiles* remote_files() { return installed.load(); }

}  // namespace ovex::userland::velth
