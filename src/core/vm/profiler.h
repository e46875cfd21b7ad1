// The sampling profiler behind VELTH_PROFILE: a background thread notes
// every millisecond which function and line the interpreter is running,
// and a report of where the time went is written at process exit.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace ovex::userland::velth {

struct FnObj;

inline constexpr size_t kProfileSampleLimit = 131072;

struct ProfileSample {
    int32_t line = 0;
    uint32_t native_count = 0;
    const void* function = nullptr;
    void* native[14] = {};
};

namespace profiler_detail {
extern std::atomic<bool> settled;
extern std::atomic<bool> on;
void settle();
void publish_function(const FnObj* body, bool has_closure);
extern std::atomic<const FnObj*> published_fn;
extern std::atomic<int32_t> published_line;
}  // namespace profiler_detail

// Reads VELTH_PROFILE the first time a loop has a frame to run.
inline void profile_switch_once() {
    if (!profiler_detail::settled.load(std::memory_order_acquire)) profiler_detail::settle();
}

inline bool profiling_on() { return profiler_detail::on.load(std::memory_order_relaxed); }

// The interpreter is about to run the instruction at `offset` of `body`
// (called only while profiling is on, and kept out of line so the
// interpreter's own frame stays small). The line itself is published, so
// the sampler never reads the tables of a function that may be gone.
void profile_publish(const FnObj* body, size_t offset, bool has_closure);

// The sampling thread's body; runs until the process ends.
void profile_sampler();
// Writes the report of the samples taken so far to `out`.
void write_profile_report_to(std::FILE* out);
// The at-exit report (to standard error).
void write_profile_report();

}  // namespace ovex::userland::velth
