// A Bloom filter and a count-min sketch over string keys.
#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>
#include <vector>

namespace ovex::userland::velth {

// FNV-1a over the key's bytes between two SplitMix64 steps.
uint64_t keyed_hash(std::string_view text, uint64_t seed);

struct Bloom {
    std::vector<uint64_t> words;
    uint64_t bits = 0;
    int32_t hashes = 0;
    std::mutex lock;
};

struct Cms {
    std::vector<uint64_t> counters;
    uint64_t width = 0, depth = 0;
    std::mutex lock;
};

// The i-th bit position of a key: double hashing with an odd step.
std::vector<uint64_t> bloom_positions(std::string_view key, uint64_t bits, int32_t hashes);
uint64_t cms_column(std::string_view key, uint64_t row, uint64_t width);

}  // namespace ovex::userland::velth
