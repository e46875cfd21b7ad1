// Staged copies a writer leaves beside its file when it is killed before
// its rename: named "NAME.tmp.PID.TAG" by every writer that replaces a file
// whole, so that a later start can tell whose they are.
#pragma once

#include <string>

#include "hal/platform_host.h"

namespace ovex::hal {

// The name of a staged copy of `path` for this process; `tag` tells copies
// of one process apart.
std::string staged_name(const std::string& path, const std::string& tag);

// Removes the staged copies of `path` (also those of "NAME.tmp", which an
// earlier compaction staged twice) whose writer is gone: no process of that
// number runs this program. This process's own, and those of a process of
// this program still running, stay. How many were removed.
int remove_abandoned_staged(PlatformHost& host, const std::string& path);

}  // namespace ovex::hal
