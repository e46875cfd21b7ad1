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
    // True when a write or the close failed for want of room (a full disk
    // or quota).
    virtual bool disk_full() const = 0;
};

// Creates the file for writing, failing with kind conflict when anything
// already exists under the name (also a dangling link).
Result<std::unique_ptr<NewFile>> create_new_file(const std::string& path);

// Renames `from` to `to`, or copies and removes it when they lie on
// different volumes. Fails with kind conflict when `to` exists: nothing is
// ever replaced.
Error move_file_no_replace(const std::string& from, const std::string& to);

// Writes `count` bytes to the file at `path`, made or emptied first, or
// added at its end with `append`. With `sync` they are on the disk before
// it answers, and a flush that fails fails the write. A refusal for want of
// rights (POSIX EACCES or EPERM, Windows ERROR_ACCESS_DENIED) has kind
// denied, a full disk or quota kind exhausted; the message is the system's
// own words for the reason ("No space left on device").
Error write_file_bytes(const std::string& path, const char* bytes, std::size_t count, bool append, bool sync);

// Renames `from` over `to`, replacing a file there. On Windows the move is
// written through: it is on the disk when this answers. Kind not_found,
// denied or io_error, with the system's words, kind conflict when the two
// lie on different volumes, and kind busy when `to` cannot be replaced by
// any file: a mount point (a bind-mounted file), or on Windows a file
// another program holds open.
Error rename_replacing(const std::string& from, const std::string& to);

// Flushes the entries of the folder that holds `path` to the disk, so that
// a rename into it survives a power cut. Nothing to do on Windows, whose
// renames here are written through.
Error sync_folder_of(const std::string& path);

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
