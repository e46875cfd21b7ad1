// The nine built-in TrueType files as raw DEFLATE streams (generated).
#pragma once

#include <cstddef>
#include <cstdint>

namespace ovex::userland::velth {

struct BuiltinBlob {
    const std::uint8_t* bytes;
    std::size_t compressed;
    std::size_t inflated;
};

extern const BuiltinBlob kBuiltinBlobs[9];

}  // namespace ovex::userland::velth
