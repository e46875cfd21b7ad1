// The application pack: a program's modules and files appended to a copy of
// the runtime executable, found again from the end of the file at start-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace velth_cli {

struct Pack {
    std::string main;                          // name of the main module
    std::map<std::string, std::string> files;  // entry name -> bytes, in byte order of names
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
// `error` empty also when the file cannot be read.
bool find_pack_in_file(const std::string& path, Pack& pack, std::string& error);

// Copies the `count` bytes at `offset` to `out`; false when they cannot be read.
using PackReadAt = std::function<bool(std::uint64_t offset, std::size_t count, char* out)>;

// The answer of `find_pack` for `len` bytes reached only through `read_at`:
// a trailer at the very end costs one read of 48 bytes and one of its body;
// anything else is searched in pieces from the end, never more than the
// last 4 MiB and the bodies that candidates describe.
bool find_pack_at(std::uint64_t len, const PackReadAt& read_at, Pack& pack, std::string& error);

// Decodes a body (no trailer) into `pack`; on false `error` says why.
bool decode_pack(std::string_view body, Pack& pack, std::string& error);

// Unsigned little-endian integer of the n (at most 8) bytes at `offset`.
std::uint64_t read_le(std::string_view bytes, std::size_t offset, std::size_t n);

}  // namespace velth_cli
