#include "hal/stop_cleanup.h"

#include <atomic>
#include <cstring>

#include "hal/thread.h"

namespace ovex::hal {

namespace {

// A slot is taken (filling), then readable (ready); the stop claims a ready
// one (stopping) before it reads it, so it is never refilled under the stop.
enum : int { kFree = 0, kFilling = 1, kReady = 2, kStopping = 3 };

constexpr std::size_t kPathBytes = 4096;
constexpr int kPaths = 64;
constexpr int kChildren = 256;

struct PathSlot {
    std::atomic<int> state{kFree};
    char path[kPathBytes];
};

struct ChildSlot {
    std::atomic<int> state{kFree};
    std::intptr_t handle = -1;
    std::uint32_t pid = 0;
};

static_assert(std::atomic<int>::is_always_lock_free, "the stop reads the tables from a signal handler");

PathSlot g_paths[kPaths];
ChildSlot g_children[kChildren];

void install_once() {
    static const bool installed = (stop_os::install(), true);
    (void)installed;
}

template <typename Slot>
int take(Slot* slots, int count) {
    for (int i = 0; i < count; ++i) {
        int expected = kFree;
        if (slots[i].state.compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) return i;
    }
    return -1;
}

template <typename Slot>
void give_back(Slot& slot) {
    int expected = kReady;
    if (slot.state.compare_exchange_strong(expected, kFree, std::memory_order_release)) return;
    // The stop has it: the process is ending, and what the slot names must
    // stay as it is until then.
    for (;;) sleep_ms(1000);
}

}  // namespace

void StagedOnStop::mark(const std::string& path) {
    clear();
    if (path.empty() || path.size() >= kPathBytes || path.find('\0') != std::string::npos) return;
    install_once();
    const int i = take(g_paths, kPaths);
    if (i < 0) return;
    std::memcpy(g_paths[i].path, path.c_str(), path.size() + 1);
    g_paths[i].state.store(kReady, std::memory_order_release);
    slot_ = i;
}

void StagedOnStop::clear() {
    if (slot_ < 0) return;
    give_back(g_paths[slot_]);
    slot_ = -1;
}

int end_child_on_stop(std::intptr_t handle, std::uint32_t pid) {
    install_once();
    const int i = take(g_children, kChildren);
    if (i < 0) return -1;
    g_children[i].handle = handle;
    g_children[i].pid = pid;
    g_children[i].state.store(kReady, std::memory_order_release);
    return i;
}

void forget_child_on_stop(int slot) {
    if (slot < 0 || slot >= kChildren) return;
    give_back(g_children[slot]);
}

void stop_now() {
    static std::atomic<bool> stopping{false};
    if (stopping.exchange(true)) return;
    // The children first, so none of them goes on writing.
    for (ChildSlot& c : g_children) {
        int expected = kReady;
        if (c.state.compare_exchange_strong(expected, kStopping, std::memory_order_acquire))
            stop_os::end_child(c.handle, c.pid);
    }
    for (PathSlot& p : g_paths) {
        int expected = kReady;
        if (p.state.compare_exchange_strong(expected, kStopping, std::memory_order_acquire))
            stop_os::remove_staged(p.path);
    }
}

}  // namespace ovex::hal
