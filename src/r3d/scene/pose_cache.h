// Poses kept by thing id between frames: the joint palette and one
// node-to-world matrix per primitive, so the next frame can tell where
// each vertex of a model thing stood before.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace ovex::userland::velth {

struct PoseEntry {
    std::shared_ptr<const std::vector<std::array<double, 12>>> palette;
    std::vector<std::array<double, 12>> prims;
};

using PoseCache = std::unordered_map<int64_t, PoseEntry>;

// The previous entry can stand for this frame's thing: one matrix per
// primitive, and no palette or one of the same length.
inline bool pose_usable(const PoseEntry& prev, size_t prims, size_t joints) {
    return prev.prims.size() == prims && (!prev.palette || prev.palette->size() == joints);
}

}  // namespace ovex::userland::velth
