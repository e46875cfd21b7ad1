// The application pack: a program's modules and files appended to a copy of
// the runtime executable, found again from the end of the file at start-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "hal/file_bytes.h"

namespace velth_cli {

// One packed file's bytes: either a string of its own (a pack being built)
// or a view into the pack's body as it was read or mapped, which the view
// keeps alive. A start reads the body once and copies no file out of it.
class PackBytes {
public:
    PackBytes() = default;
    PackBytes(std::string bytes) {  // NOLINT: assigned from strings as a map's value
        auto held = std::make_shared<const std::string>(std::move(bytes));
        bytes_ = *held;
        keep_ = std::move(held);
    }
    PackBytes(const char* text) : PackBytes(std::string(text)) {}  // NOLINT
    PackBytes(std::string_view bytes, std::shared_ptr<const void> keep)
        : keep_(std::move(keep)), bytes_(bytes) {}

    std::string_view view() const { return bytes_; }
    operator std::string_view() const { return bytes_; }  // NOLINT
    std::string str() const { return std::string(bytes_); }
    const char* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    auto begin() const { return bytes_.begin(); }
    auto end() const { return bytes_.end(); }
    std::string_view substr(std::size_t at, std::size_t n = std::string_view::npos) const {
        return bytes_.substr(at, n);
    }

    friend bool operator==(const PackBytes& a, const PackBytes& b) { return a.bytes_ == b.bytes_; }
    friend bool operator==(const PackBytes& a, std::string_view b) { return a.bytes_ == b; }
    friend bool operator==(const PackBytes& a, const std::string& b) { return a.bytes_ == b; }
    friend bool operator==(const PackBytes& a, const char* b) { return a.bytes_ == b; }
    friend std::ostream& operator<<(std::ostream& out, const PackBytes& b) { return out << b.bytes_; }

private:
    std::shared_ptr<const void> keep_;
    std::string_view bytes_;
};

struct Pack {
    std::string main;                        // name of the main module
    std::map<std::string, PackBytes> files;  // entry name -> bytes, in byte order of names
    // The trailer's 32-byte SHA-256 of the body when the pack was found in
    // a file, else empty; not written by encode_pack.
    std::string digest;
};

// The 8 bytes that start the trailer.
std::string_view pack_magic();

// Body and 48-byte trailer, ready to append to a runtime.
std::string encode_pack(const Pack& pack);

// True when `file_bytes` ends in a valid pack, decoded into `pack`. False with
// `error` empty: no pack is there; false with `error` set: the pack is bad.
bool find_pack(std::string_view file_bytes, Pack& pack, std::string& error);

// The same answer as `find_pack` on the whole file at `path`, reading only
// the trailer and the body when the file ends in a trailer. False with
// `error` empty also when the file cannot be read. The files may be views
// into the file's mapped pages: it must not be written in place while they
// live (replacing it by a rename leaves them whole).
bool find_pack_in_file(const std::string& path, Pack& pack, std::string& error);

// Copies the `count` bytes at `offset` to `out`; false when they cannot be read.
using PackReadAt = std::function<bool(std::uint64_t offset, std::size_t count, char* out)>;

// The answer of `find_pack` for `len` bytes reached only through `read_at`:
// a trailer at the very end costs one read of 48 bytes and one of its body;
// anything else is searched in pieces from the end, never more than the
// last 4 MiB and the bodies that candidates describe.
bool find_pack_at(std::uint64_t len, const PackReadAt& read_at, Pack& pack, std::string& error);

// The `count` bytes at `offset` held for as long as any view into them
// lives, or null when they cannot be had.
using PackBodyAt = std::function<std::shared_ptr<const ovex::hal::FileBytes>(std::uint64_t offset, std::size_t count)>;

// As above, with the body (the bulk of the bytes read) got through
// `body_at`, which may map it rather than read it; the files are views into
// what it answers.
bool find_pack_at(std::uint64_t len, const PackReadAt& read_at, const PackBodyAt& body_at, Pack& pack,
                  std::string& error);

// Decodes a body (no trailer) into `pack`; on false `error` says why. The
// files are views into `keep`'s bytes when given (they must be `body`), else
// into one copy of the body made here.
bool decode_pack(std::string_view body, Pack& pack, std::string& error,
                 std::shared_ptr<const void> keep = nullptr);

// Unsigned little-endian integer of the n (at most 8) bytes at `offset`.
std::uint64_t read_le(std::string_view bytes, std::size_t offset, std::size_t n);

}  // namespace velth_cli
