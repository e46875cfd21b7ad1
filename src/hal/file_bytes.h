// A whole file's bytes held in memory for as long as the caller keeps them,
// for a start that reads a large file of its own (the compiled-module cache)
// and points into it rather than copying out of it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace ovex::hal {

class FileBytes {
public:
    virtual ~FileBytes() = default;
    virtual std::string_view bytes() const = 0;
};

// The file's bytes, or null when it cannot be read, is not a regular file,
// is empty or is larger than `most`. On POSIX the file is mapped: its pages
// are the system's cached copy, not fresh memory filled by a read. A file
// mapped so must only ever be replaced by renaming another over it (which
// leaves the mapped one whole), never rewritten in place. Where a mapped
// file could not then be replaced (Windows), it is read.
std::unique_ptr<FileBytes> read_file_bytes(const std::string& path, std::size_t most);

}  // namespace ovex::hal
