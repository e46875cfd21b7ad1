// Staged copies a writer leaves beside its file when it is killed before
// its rename: named "NAME.tmp.PID.TAG" (TAG sixteen lowercase hex digits)
// by every writer that replaces a file whole, which holds its copy (see
// hold_staged) from its first byte until the rename, so that a later start
// can tell an abandoned copy from one still being written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "hal/file_lock.h"
#include "hal/platform_host.h"

namespace ovex::hal {

// The name of a staged copy of `path` for this process; `tag` tells copies
// of one process apart.
std::string staged_name(const std::string& path, const std::string& tag);
// A tag of the shape staged copies take: `n` as sixteen hex digits.
std::string staged_tag(std::uint64_t n);
// A staged name for `path` that no earlier call of this process gave: its
// tag is the next of one count the process keeps.
std::string next_staged_name(const std::string& path);

// Held by a writer while it writes the staged copy at `path` (made empty
// the moment before, nothing in it yet) and renames it: a clean-up leaves
// a held copy alone, in any process, whatever program or PID namespace it
// is. Null when the copy cannot be opened; the writer goes on unprotected.
// Between making the copy and taking hold of it a writer is exposed: a
// clean-up in that moment takes the empty copy, and the writer's rename
// then fails with the system's words (nothing of the old file is lost).
std::unique_ptr<FileLock> hold_staged(const std::string& path);

// Removes the staged copy at `path` when nobody holds it (a regular file,
// not a link or folder). True when it was removed.
bool remove_unheld_staged(const std::string& path);

// Removes the abandoned staged copies of `path` (also those of "NAME.tmp",
// which an earlier compaction staged twice): only names of exactly the
// shape above, none of this process, and only where remove_unheld_staged
// finds it abandoned. How many were removed.
int remove_abandoned_staged(PlatformHost& host, const std::string& path);

}  // namespace ovex::hal
