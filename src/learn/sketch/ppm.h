// Prediction by partial matching over 32-bit pieces: counting, blending
// with escape method C or D, pruning, and the PPM2/PPM1 bytes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ovex::userland::velth {

struct PpmContext {
    uint32_t total = 0;
    uint8_t length = 0;  // 255: not known (read from PPM1)
    // Up to 16 distinct pieces inline in first-seen order, then a map.
    std::vector<std::pair<int32_t, uint32_t>> pairs;
    std::unique_ptr<std::unordered_map<int32_t, uint32_t>> map;

    size_t distinct() const { return map ? map->size() : pairs.size(); }
    void add(int32_t piece, uint32_t count);
};

struct Ppm {
    int32_t order = 0;
    char escape = 'C';
    std::array<std::unordered_map<uint64_t, PpmContext>, 16> tables;
    std::mutex lock;

    size_t size() const;
};

uint64_t ppm_context_key(const uint32_t* pieces, size_t j);

// Counts one sequence (the caller holds the lock).
void ppm_count(Ppm& m, const std::vector<int32_t>& seq);
// Counts the sequences in list order on up to `threads` threads, each
// owning the tables whose number modulo the thread count is its own.
void ppm_count_many(Ppm& m, const std::vector<std::vector<int32_t>>& seqs, unsigned threads);

struct PpmBlend {
    std::vector<std::pair<uint32_t, double>> probs;  // first-seen order
    double rest = 1.0;
};
PpmBlend ppm_blend(const Ppm& m, const std::vector<uint32_t>& history);

struct PpmPruned {
    uint64_t contexts = 0, removed = 0;
};
PpmPruned ppm_prune(Ppm& m, int64_t min_length, uint32_t min_count);

std::vector<uint8_t> ppm_save_bytes(const Ppm& m);
// A model from PPM2 or PPM1 bytes, or null with `why` set to "not the
// bytes of ppm_save" or "cut short".
std::shared_ptr<Ppm> ppm_from_bytes(const uint8_t* data, size_t size, std::string& why);

}  // namespace ovex::userland::velth
