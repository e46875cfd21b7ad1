// A WiSARD weightless classifier: per class a row of RAMs over seeded
// groups of input bits, scored with bleaching.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace ovex::userland::velth {

struct Wisard {
    int32_t features = 0, tuple = 0, classes = 0;
    std::vector<int32_t> order;
    // classes * rams_per_class() maps from address to count, class-major.
    std::vector<std::unordered_map<uint64_t, uint32_t>> rams;
    std::mutex lock;

    size_t rams_per_class() const { return (size_t(features) + size_t(tuple) - 1) / size_t(tuple); }
};

uint64_t ram_address(const Wisard& m, size_t j, const std::vector<uint8_t>& x);
void wisard_learn(Wisard& m, const std::vector<uint8_t>& x, int32_t label);
std::vector<int64_t> wisard_class_scores(const Wisard& m, const std::vector<uint8_t>& x);
std::vector<uint8_t> wisard_save_bytes(const Wisard& m);
// A model from WS01 bytes, or null with `why` set to "not the bytes of
// wisard_save" or "cut short".
std::shared_ptr<Wisard> wisard_from_bytes(const uint8_t* data, size_t size, std::string& why);

}  // namespace ovex::userland::velth
