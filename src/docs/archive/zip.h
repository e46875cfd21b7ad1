// ZIP archives: plain single-disk archives of stored and deflated members,
// read (with the original password scheme) and written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hal/result.h"

namespace ovex::docs {

struct ZipEntry {
    std::string name;  // bytes as stored; a folder's ends in "/"
    std::vector<std::uint8_t> data;
    std::int32_t mode = 0;  // permission bits; 0 writes 0644
    bool is_dir = false;
    std::int32_t level = -1;  // 0..9, negative: the archive's level
};

// The archive's entries in directory order. `password` is null when the
// caller has none; its bytes are used as they are. Entries that share bytes
// of the archive are refused, and so is an archive whose entries together
// unpack to more than `max_total` bytes (both checked before any is unpacked).
Result<std::vector<ZipEntry>> read_zip(const std::uint8_t* bytes, std::size_t length,
                                       const std::string* password, std::uint64_t max_total = UINT64_MAX);

// Whether `entries` fit an archive without ZIP64 records (65,535 entries,
// sizes and offsets below 4 GiB), judged before anything is compressed.
bool zip_fits(const std::vector<ZipEntry>& entries);

// The archive's bytes. Entries with a negative level take `default_level`.
// The caller checks zip_fits first: the fields would otherwise wrap.
std::vector<std::uint8_t> write_zip(const std::vector<ZipEntry>& entries, int default_level);

}  // namespace ovex::docs
