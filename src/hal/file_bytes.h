// A whole file's bytes held in memory for as long as the caller keeps them,
// for a start that reads a large file of its own (the compiled-module cache)
// and points into it rather than copying out of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace ovex::hal {

class FileBytes {
public:
    virtual ~FileBytes() = default;
    virtual std::string_view bytes() const = 0;
};

// Bytes read into memory of their own (not cleared first: the read fills
// every one).
class HeldBytes final : public FileBytes {
public:
    explicit HeldBytes(std::size_t size) : bytes_(new char[size]), size_(size) {}
    char* data() { return bytes_.get(); }
    std::string_view bytes() const override { return {bytes_.get(), size_}; }

private:
    std::unique_ptr<char[]> bytes_;
    std::size_t size_;
};

// The file's bytes, or null when it cannot be read, is not a regular file,
// is empty or is larger than `most`. With `may_map` on POSIX the file is
// mapped: its pages are the system's cached copy, not fresh memory filled by
// a read. A mapped file shows later writes to it and faults when cut short,
// so map only a file that nobody else may write and that is only ever
// replaced by renaming another over it (which leaves the mapped one whole).
// Otherwise, and where a mapped file could not then be replaced (Windows),
// it is read into memory of its own.
std::unique_ptr<FileBytes> read_file_bytes(const std::string& path, std::size_t most, bool may_map);

// The `count` bytes at `offset` of the file at `path`, mapped: on POSIX, for
// a file that is never written in place (a running executable), its cached
// pages rather than fresh memory filled by a read. Null when they are not
// all there or cannot be mapped, and always on Windows (where a mapped file
// could not be replaced): the caller reads them instead.
std::unique_ptr<FileBytes> map_file_range(const std::string& path, std::uint64_t offset, std::size_t count);

}  // namespace ovex::hal
