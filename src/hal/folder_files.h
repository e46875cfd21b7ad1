// Files and folders as the tool's own storage asks for them: the kind of a
// path with links followed, a folder's entries, and removing and making
// files and folders, each straight through the system's own calls, so that
// on Windows a path past the old length limit works as a short one does.
// Paths are UTF-8.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "hal/result.h"

namespace ovex::hal {

enum class PathKind { missing, file, folder, other, error };

inline constexpr std::uint64_t kUnknownSize = ~std::uint64_t{0};

struct PathFacts {
    PathKind kind = PathKind::missing;
    std::uint64_t size = kUnknownSize;  // a file's bytes; all ones when they cannot be read
    // The permission bits (07777); on Windows 0555 for a read-only file,
    // else 0777, as its one mark tells.
    std::uint32_t mode = 0;
};

// What is at `path`, symbolic links followed; missing also for a link whose
// end is missing, error when the system cannot tell.
PathFacts path_facts(const std::string& path);

struct FolderItem {
    std::string name;                   // the entry's own name
    PathKind kind = PathKind::missing;  // links followed
    bool link = false;                  // the entry itself is a symbolic link or Windows reparse point
    std::uint64_t size = kUnknownSize;  // as in PathFacts
};

// The entries of the folder, "." and ".." left out, in the system's order.
// The empty path is the working folder; on Windows "C:" is that drive's
// current folder. A folder that cannot be listed fails with the system's
// words: it never gives some other folder's entries.
Result<std::vector<FolderItem>> list_folder(const std::string& path);

// Deletes a file (not a folder); the system's words on failure.
Error remove_file_at(const std::string& path);
// Makes the folder, and with `parents` every missing folder above it; a
// folder already there is no failure.
Error make_folder(const std::string& path, bool parents);
// Removes an empty folder.
Error remove_folder(const std::string& path);

// The path as it reaches the system's file calls, as UTF-8 text: on Windows
// a path whose full form would pass the old length limit becomes that full
// form under "\\?\" (or "\\?\UNC\"), "/" turned to "\" and "." and ".."
// parts resolved, as the system would have read it; any other path, and
// every path here, is left as it is.
std::string system_path_text(const std::string& path);

// The same form as a standard-library path, for opening a file stream.
std::filesystem::path stream_path(const std::string& path);

}  // namespace ovex::hal
