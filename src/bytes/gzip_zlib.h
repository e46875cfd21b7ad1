// The gzip (CRC-32) and zlib (Adler-32) wrappers around raw DEFLATE: headers,
// trailers, checks and messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "hal/result.h"

namespace ovex::bytes {

// One gzip member: a fixed 10-byte header, the body at `level`, CRC-32 and
// size.
std::vector<std::uint8_t> gzip_encode(std::span<const std::uint8_t> data, int level);

// Decodes every member (zero padding after the last is accepted) and
// appends the bytes to out. limit bounds what the call appends, all
// members together. On failure error receives the message and out keeps
// what was appended.
bool gzip_decode(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out,
                 std::size_t limit = SIZE_MAX, std::string* error = nullptr);

// Decodes a zlib stream and checks its Adler-32; bytes after the checksum
// are ignored. With a limit and `cut`, a stream whose output would pass the
// limit stops exactly there: the first `limit` bytes come back and *cut is
// set (the checksum cannot be checked then). With a limit and no `cut`, it
// fails with the inflate message instead. Without a limit there is none.
Result<std::vector<std::uint8_t>> zlib_decode(std::span<const std::uint8_t> data,
                                              std::size_t limit = SIZE_MAX, bool* cut = nullptr);

// Decodes a zlib stream into exactly `size` bytes at out. produced gets the
// bytes written once the header is accepted. True when the stream ended, or
// when it filled the buffer exactly and wanted to go on; the checksum is not
// read, so the caller compares produced with what it expected.
bool zlib_inflate_exact(std::span<const std::uint8_t> data, std::uint8_t* out, std::size_t size,
                        std::size_t* produced);

}  // namespace ovex::bytes
