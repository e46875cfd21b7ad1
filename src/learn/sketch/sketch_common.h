// What the sketch and learner builtins share: process-wide model tables
// reached by int handles, the readers of number lists, the SplitMix64 step
// and the little-endian writers and readers of the saved bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/value/value.h"

namespace ovex::userland::velth {

// One table per model kind. Entries are only appended, so a handle stays
// valid for the life of the process.
template <class T>
struct ModelTable {
    std::mutex lock;
    std::vector<std::shared_ptr<T>> models;
};

template <class T>
int64_t register_model(ModelTable<T>& table, std::shared_ptr<T> model) {
    std::lock_guard<std::mutex> g(table.lock);
    table.models.push_back(std::move(model));
    return int64_t(table.models.size()) - 1;
}

// Only an int names a model; anything else finds nothing.
template <class T>
std::shared_ptr<T> find_model(ModelTable<T>& table, const Value& handle) {
    if (handle.tag != ValueTag::Int) return nullptr;
    std::lock_guard<std::mutex> g(table.lock);
    int64_t i = handle.payload.i;
    if (i < 0 || uint64_t(i) >= table.models.size()) return nullptr;
    return table.models[size_t(i)];
}

constexpr uint64_t mix64(uint64_t x) {
    uint64_t z = x + 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// A whole number from an int, a real (toward zero) or a decimal.
int64_t whole_number(const Value& v);
// A double from an int, a real or a decimal.
double real_number(const Value& v);

bool want_int_list(const Value& v, std::vector<int64_t>& out, std::string& err, const char* name);
bool want_real_list(const Value& v, std::vector<double>& out, std::string& err, const char* name);
Value int_list_value(const std::vector<int64_t>& v);
Value real_list_value(const std::vector<double>& v);
bool to_pieces(const std::vector<int64_t>& in, std::vector<int32_t>& out, std::string& err, const char* name);

inline void append_u8(std::vector<uint8_t>& out, uint8_t v) { out.push_back(v); }
inline void append_u32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
inline void append_i32(std::vector<uint8_t>& out, int32_t v) { append_u32(out, uint32_t(v)); }
inline void append_u64(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
inline void append_f64(std::vector<uint8_t>& out, double d) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    append_u64(out, u);
}

// Walks saved bytes; every read says whether the field was there.
struct ByteReader {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    size_t left() const { return size - pos; }
    bool u8(uint8_t& v) {
        if (left() < 1) return false;
        v = data[pos++];
        return true;
    }
    bool u32(uint32_t& v) {
        if (left() < 4) return false;
        v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(data[pos + size_t(i)]) << (8 * i);
        pos += 4;
        return true;
    }
    bool i32(int32_t& v) {
        uint32_t u;
        if (!u32(u)) return false;
        v = int32_t(u);
        return true;
    }
    bool i16(int16_t& v) {
        if (left() < 2) return false;
        v = int16_t(uint16_t(data[pos] | (uint16_t(data[pos + 1]) << 8)));
        pos += 2;
        return true;
    }
    bool u64(uint64_t& v) {
        if (left() < 8) return false;
        v = 0;
        for (int i = 0; i < 8; ++i) v |= uint64_t(data[pos + size_t(i)]) << (8 * i);
        pos += 8;
        return true;
    }
    bool f64(double& d) {
        uint64_t u;
        if (!u64(u)) return false;
        std::memcpy(&d, &u, 8);
        return true;
    }
};

// True when count records of `each` bytes fit in what is left; the
// product is never formed, so it cannot wrap.
inline bool fits(const ByteReader& r, uint64_t count, uint64_t each) {
    return each == 0 || count <= r.left() / each;
}

}  // namespace ovex::userland::velth
