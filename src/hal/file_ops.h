// File operations the file transfer needs beyond the standard library: a
// file created only when its name is free, and a move that never replaces
// what is already there. Paths are UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hal/result.h"

namespace ovex::hal {

class NewFile {
public:
    virtual ~NewFile() = default;
    // False once any write has failed; later writes do nothing.
    virtual bool write(const std::uint8_t* bytes, std::size_t count) = 0;
    // Flushes and closes; false when that or an earlier write failed.
    virtual bool close() = 0;
};

// Creates the file for writing, failing with kind conflict when anything
// already exists under the name (also a dangling link).
Result<std::unique_ptr<NewFile>> create_new_file(const std::string& path);

// Renames `from` to `to`, or copies and removes it when they lie on
// different volumes. Fails with kind conflict when `to` exists: nothing is
// ever replaced.
Error move_file_no_replace(const std::string& from, const std::string& to);

// The user's home folder, the folders beside which other users' homes lie,
// and the roots of the file systems to offer ("/" here, drive letters on
// Windows).
std::string user_home_folder();
// The account this process runs as, and its home for per-user settings:
// $HOME, else the password entry's folder, here; USERPROFILE on Windows.
// Empty when the system cannot tell.
std::string account_name();
std::string account_home();
std::vector<std::string> drive_roots();

}  // namespace ovex::hal
