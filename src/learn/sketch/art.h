// A fuzzy ART clusterer over complement-coded inputs in 0..1.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ovex::userland::velth {

struct Art {
    uint64_t dims = 0;
    double vigilance = 0, choice = 0.001, rate = 1.0;
    std::vector<std::vector<double>> categories;  // 2 * dims weights each
    std::mutex lock;
};

// The resonating category for a coded input, or -1 (the caller holds the lock).
int64_t art_find_category(const Art& m, const std::vector<double>& coded);
std::vector<uint8_t> art_save_bytes(const Art& m);
// A model from AR01 bytes, or null with `why` set to "not the bytes of
// art_save" or "cut short".
std::shared_ptr<Art> art_from_bytes(const uint8_t* data, size_t size, std::string& why);

}  // namespace ovex::userland::velth
