#include "hal/staged_files.h"

#include <atomic>
#include <cstdint>

#include "hal/self.h"

namespace ovex::hal {

namespace {

constexpr std::size_t kTagDigits = 16;

// The writer's number in "PID.TAG", or -1 when `rest` is not exactly of
// that shape: a PID without a leading zero, a dot, sixteen lowercase hex
// digits.
std::int64_t writer_of(const std::string& rest) {
    const std::size_t dot = rest.find('.');
    if (dot == 0 || dot == std::string::npos || dot > 10 || rest.size() != dot + 1 + kTagDigits) return -1;
    if (rest[0] == '0') return -1;
    std::int64_t pid = 0;
    for (std::size_t i = 0; i < dot; ++i) {
        if (rest[i] < '0' || rest[i] > '9') return -1;
        pid = pid * 10 + (rest[i] - '0');
    }
    for (std::size_t i = dot + 1; i < rest.size(); ++i) {
        const char c = rest[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return -1;
    }
    return pid;
}

}  // namespace

std::string staged_name(const std::string& path, const std::string& tag) {
    return path + ".tmp." + std::to_string(own_process_id()) + "." + tag;
}

std::string staged_tag(std::uint64_t n) {
    static const char* kDigits = "0123456789abcdef";
    std::string tag(kTagDigits, '0');
    for (std::size_t i = kTagDigits; i-- > 0; n >>= 4) tag[i] = kDigits[n & 15];
    return tag;
}

std::string next_staged_name(const std::string& path) {
    static std::atomic<std::uint64_t> serial{0};
    return staged_name(path, staged_tag(serial.fetch_add(1, std::memory_order_relaxed)));
}

int remove_abandoned_staged(PlatformHost& host, const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    auto entries = host.list_dir(folder);
    if (!entries.ok) return 0;
    int removed = 0;
    for (const std::string& entry : entries.value()) {
        std::int64_t pid = -1;
        for (const std::string& stem : {name + ".tmp.", name + ".tmp.tmp."})
            if (pid < 0 && entry.size() > stem.size() && entry.compare(0, stem.size(), stem) == 0)
                pid = writer_of(entry.substr(stem.size()));
        // Whether a writer still runs is told by its hold alone: a number
        // names no process in another PID namespace, and a copy of this
        // program, or another account's, runs another file.
        if (pid <= 0 || pid == own_process_id()) continue;
        const std::string staged = slash == std::string::npos ? entry : path.substr(0, slash + 1) + entry;
        if (remove_unheld_staged(staged)) ++removed;
    }
    return removed;
}

}  // namespace ovex::hal
