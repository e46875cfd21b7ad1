#include "hal/stop_cleanup.h"

#include <atomic>
#include <cstring>

#include "hal/thread.h"

namespace ovex::hal {

namespace {

// A slot is taken (filling), then readable (ready); the stop claims a ready
// one (stopping) before it reads it and hands it back (done), so it is never
// refilled under the stop, and only its owner frees it.
enum : int { kFree = 0, kFilling = 1, kReady = 2, kStopping = 3, kDone = 4 };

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

// Set by a stop. On Windows the other threads run on while the usual
// handling ends the process, and one whose write a stop just cut short would
// otherwise stage its next copy unseen.
std::atomic<bool> g_stopped{false};
// Children being started and not yet marked; a stop waits for them.
std::atomic<int> g_starting{0};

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
    // The stop has it; what the slot names stays as it is until the stop is
    // through with it. A stop the process outlives (one that another
    // handler took) has removed the copy or ended the child all the same.
    while (slot.state.load(std::memory_order_acquire) == kStopping) sleep_ms(1);
    slot.state.store(kFree, std::memory_order_release);
}

}  // namespace

void wait_out_a_stop() {
    // A stop the process outlives (Wine's console ends no program on
    // Ctrl+Break, and another handler may take one) lets it go on after a
    // few seconds.
    if (!g_stopped.load(std::memory_order_acquire)) return;
    for (int waited = 0; waited < 5000 && g_stopped.load(std::memory_order_acquire); waited += 10) sleep_ms(10);
    g_stopped.store(false, std::memory_order_release);
}

void StagedOnStop::mark(const std::string& path) {
    clear();
    if (path.empty() || path.size() >= kPathBytes || path.find('\0') != std::string::npos) return;
    install_once();
    wait_out_a_stop();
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

ChildStarting::ChildStarting() {
    install_once();
    stop_os::hold_in_this_thread();
    // Counted before the look at a stop, which counts its stop before it
    // looks at the starts: one of the two sees the other.
    for (;;) {
        g_starting.fetch_add(1);
        if (!g_stopped.load()) return;
        g_starting.fetch_sub(1);
        wait_out_a_stop();
    }
}

ChildStarting::~ChildStarting() {
    g_starting.fetch_sub(1);
    stop_os::let_in_this_thread();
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
    g_stopped.store(true);
    // A child whose start is under way is marked within moments (a few
    // seconds at most on a machine under heavy load).
    for (int waited = 0; waited < 5000 && g_starting.load() > 0; waited += 1) sleep_ms(1);
    // The children first, so none of them goes on writing.
    for (ChildSlot& c : g_children) {
        int expected = kReady;
        if (c.state.compare_exchange_strong(expected, kStopping, std::memory_order_acquire)) {
            stop_os::end_child(c.handle, c.pid);
            c.state.store(kDone, std::memory_order_release);
        }
    }
    for (PathSlot& p : g_paths) {
        int expected = kReady;
        if (p.state.compare_exchange_strong(expected, kStopping, std::memory_order_acquire)) {
            stop_os::remove_staged(p.path);
            p.state.store(kDone, std::memory_order_release);
        }
    }
    stopping.store(false);
}

}  // namespace ovex::hal
