// A test's lowered address-space limit (posix tests only): the soft limit
// goes down for a scope and back to what it was after, so a test can make
// allocation fail where it wants without leaving the rest of the binary short.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

// The sanitizer's shadow memory needs far more address space than these
// limits leave, so the tests that use them skip under it.
#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ADDRESS_SANITIZER 1
#endif
#endif

namespace velth_test {

// The process's address space now, in bytes.
inline rlim_t address_space_now() {
    unsigned long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    return static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

// Keeps the limit as it was at construction and puts it back at the end of
// the scope; lower() may be called later (from a hook, say) or not at all.
class AddressSpaceLimit {
  public:
    AddressSpaceLimit() { saved_ok_ = getrlimit(RLIMIT_AS, &saved_) == 0; }
    explicit AddressSpaceLimit(rlim_t bytes) : AddressSpaceLimit() { lower(bytes); }
    ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &saved_); }
    AddressSpaceLimit(const AddressSpaceLimit&) = delete;
    AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;

    // Sets the soft limit to `bytes`; false when the system refused.
    bool lower(rlim_t bytes) {
        rlimit lower = saved_;
        lower.rlim_cur = bytes;
        ok_ = setrlimit(RLIMIT_AS, &lower) == 0;
        return ok_;
    }
    // Puts the limit back before the scope ends.
    void restore() { setrlimit(RLIMIT_AS, &saved_); }
    // Whether the limit in force could be read at construction.
    bool saved_ok() const { return saved_ok_; }
    // Whether the last lower() took.
    bool ok() const { return ok_; }

  private:
    rlimit saved_{};
    bool saved_ok_ = false;
    bool ok_ = false;
};

}  // namespace velth_test
