// A multi-class Tsetlin machine over bit inputs, and the bit reader and
// seeded shuffle that the WiSARD classifier shares.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "core/value/value.h"

namespace ovex::userland::velth {

struct Tsetlin {
    int32_t classes = 0, clauses = 0, features = 0, threshold = 0, states_per_action = 100;
    double s = 0;
    std::vector<int16_t> states;  // class, then clause, then literal
    std::mt19937_64 rng;
    std::mutex lock;
};

// A list of whole numbers or a bytes value of `bits` entries, nonzero as 1.
bool want_bit_input(const Value& v, std::vector<uint8_t>& out, std::string& err, int64_t bits, const char* name);
uint64_t uniform_below(std::mt19937_64& rng, uint64_t bound);
void shuffle_positions(std::mt19937_64& rng, std::vector<int32_t>& a);

// The limits of tm_new, which a loaded model meets too.
bool tm_sizes_valid(int32_t classes, int32_t clauses, int32_t features, int32_t threshold, double s);
void tm_train(Tsetlin& m, const std::vector<std::vector<uint8_t>>& inputs, const std::vector<int64_t>& labels,
              int64_t epochs);
std::vector<int64_t> tm_class_scores(const Tsetlin& m, const std::vector<uint8_t>& x);
std::vector<uint8_t> tm_save_bytes(const Tsetlin& m);
// A model from TM01 bytes, or null with `why` set to "not the bytes of
// tm_save" or "cut short".
std::shared_ptr<Tsetlin> tm_from_bytes(const uint8_t* data, size_t size, std::string& why);

}  // namespace ovex::userland::velth
