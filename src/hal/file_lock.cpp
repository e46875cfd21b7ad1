#include "hal/file_lock.h"

#include <algorithm>
#include <chrono>

#include "hal/thread.h"

namespace ovex::hal {

std::string lock_file_of(const std::string& path) { return path + ".lock"; }

Result<std::unique_ptr<FileLock>> lock_file_beside(const std::string& path, int wait_ms) {
    const std::string lock_path = lock_file_of(path);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms < 0 ? 0 : wait_ms);
    // A holder usually lets go within milliseconds: short naps at first,
    // then longer ones so a long wait costs little.
    int nap_ms = 1;
    for (;;) {
        bool busy = false;
        auto got = detail::try_lock_file(lock_path, busy);
        if (!got.ok) return got.error;
        if (!busy) return got;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return Error(error_kind::busy, path + " is being changed by another process (it holds " + lock_path +
                                               " for more than " + std::to_string(wait_ms) +
                                               " ms); nothing was changed: try again");
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        sleep_ms(static_cast<int>(std::min<long long>(nap_ms, left + 1)));
        if (nap_ms < 50) nap_ms *= 2;
    }
}

}  // namespace ovex::hal
