// The file lane's messages as a sender puts them, for tests that play one
// side of a transfer by hand.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "vistarune/session/wire.h"

namespace files_test {

// An offer of `name` at `size` bytes; with `dest`, into that folder.
inline std::vector<uint8_t> offer(const std::string& name, uint64_t size, const std::string* dest = nullptr) {
    ovex::vistarune::ByteWriter w;
    w.put_u8(dest ? 'O' : 'o');
    if (dest) w.put_string(*dest);
    w.put_string(name);
    w.put_u64(size);
    return std::move(w.bytes());
}

inline std::vector<uint8_t> data(const std::string& bytes) {
    std::vector<uint8_t> m(1 + bytes.size(), 'd');
    std::copy(bytes.begin(), bytes.end(), m.begin() + 1);
    return m;
}

inline const std::vector<uint8_t> kEnd{'e'};

}  // namespace files_test
