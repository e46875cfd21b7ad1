// A name part no other caller in this run gets, for temporary files and
// folders: tests start peers from several threads at once, and two peers
// given one port file talk to each other's clients.
#pragma once

#include <cstdint>
#include <mutex>
#include <random>
#include <string>

namespace velth_test {

inline std::string unique_suffix() {
    static std::mutex lock;
    static std::mt19937_64 rng{std::random_device{}()};
    static std::uint64_t count = 0;
    std::lock_guard<std::mutex> hold(lock);
    // The count keeps names apart within the run, the random part from
    // runs side by side.
    return std::to_string(rng()) + "-" + std::to_string(++count);
}

}  // namespace velth_test
