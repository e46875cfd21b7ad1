// The kinds of objects threads own, numbered as they are first used.
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "hal/thread_exit.h"

namespace ovex::hal::detail {

int new_owned_kind() {
    static std::atomic<int> next{0};
    const int kind = next.fetch_add(1);
    if (kind >= kOwnedKinds) {
        std::fprintf(stderr, "velth: more than %d kinds of per-thread objects\n", kOwnedKinds);
        std::abort();
    }
    return kind;
}

}  // namespace ovex::hal::detail
