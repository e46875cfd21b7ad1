// A lock between processes (and threads) around one file's load-change-save:
// the system's own lock on a file beside it, so a holder that dies lets go
// with its process and never blocks the next writer for good.
#pragma once

#include <memory>
#include <string>

#include "hal/result.h"

namespace ovex::hal {

// Held until destroyed.
class FileLock {
public:
    virtual ~FileLock() = default;
};

// The name of the file whose lock guards `path`.
std::string lock_file_of(const std::string& path);

// Takes the lock that guards `path`, waiting at most `wait_ms` for another
// holder to let go. Kind busy when it is still held then, with words that
// name the lock file; the system's kinds when the lock file cannot be made
// or opened. The lock file stays beside `path` once made: removing it could
// let two writers each lock a file of their own.
Result<std::unique_ptr<FileLock>> lock_file_beside(const std::string& path, int wait_ms);

namespace detail {
// One attempt without waiting: the lock, or null with `busy` set when
// another holds it, or an error.
Result<std::unique_ptr<FileLock>> try_lock_file(const std::string& lock_path, bool& busy);
}  // namespace detail

}  // namespace ovex::hal
