// The sampling profiler: switch, publication, sampler and report.
#include "core/vm/profiler.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/vm/bytecode.h"
#include "hal/timer.h"

namespace ovex::userland::velth {

namespace profiler_detail {
std::atomic<bool> settled{false};
std::atomic<bool> on{false};
std::atomic<const FnObj*> published_fn{nullptr};
std::atomic<int32_t> published_line{0};
}  // namespace profiler_detail

namespace {

using namespace profiler_detail;

std::mutex g_settle_lock;
// Interpreting threads add names while the report may read them.
std::mutex g_names_lock;
std::unordered_map<const void*, std::string>* g_names = nullptr;
ProfileSample* g_samples = nullptr;
std::atomic<uint64_t> g_sample_count{0};

void report_at_exit() { write_profile_report(); }

}  // namespace

void profiler_detail::settle() {
    std::lock_guard<std::mutex> hold(g_settle_lock);
    if (settled.load()) return;
    const char* env = std::getenv("VELTH_PROFILE");
    if (env) {
        if (std::strcmp(env, "native") == 0) {
            std::fputs("velth profile: native stacks are not available on Windows; profiling by line\n",
                       stderr);
        }
        g_names = new std::unordered_map<const void*, std::string>();
        g_samples = new ProfileSample[kProfileSampleLimit];
        on.store(true);
        std::thread(profile_sampler).detach();
        std::atexit(report_at_exit);
    }
    settled.store(true, std::memory_order_release);
}

void profiler_detail::publish_function(const FnObj* body, bool has_closure) {
    {
        std::lock_guard<std::mutex> hold(g_names_lock);
        if (g_names) g_names->try_emplace(body, has_closure && body ? body->name : std::string("?"));
    }
    published_fn.store(body, std::memory_order_relaxed);
}

[[gnu::noinline]] void profile_publish(const FnObj* body, size_t offset, bool has_closure) {
    if (published_fn.load(std::memory_order_relaxed) != body) publish_function(body, has_closure);
    size_t at = offset > 0 ? offset - 1 : 0;
    published_line.store(static_cast<int32_t>(body->line_at(at)), std::memory_order_relaxed);
}

void profile_sampler() {
    hal::HighResTimer timer;
    if (!timer.ok()) return;
    for (;;) {
        if (!timer.wait_ms(1)) return;
        const FnObj* f = published_fn.load(std::memory_order_relaxed);
        uint64_t n = g_sample_count.load(std::memory_order_relaxed);
        if (!f || n >= kProfileSampleLimit) continue;
        ProfileSample& s = g_samples[n];
        s.line = published_line.load(std::memory_order_relaxed);
        s.function = f;
        s.native_count = 0;
        // The report reads only samples below the count it sees.
        g_sample_count.store(n + 1, std::memory_order_release);
    }
}

void write_profile_report_to(std::FILE* out) {
    const uint64_t n = g_samples ? g_sample_count.load(std::memory_order_acquire) : 0;
    std::map<std::string, size_t> by_name, by_line;
    {
        std::lock_guard<std::mutex> hold(g_names_lock);
        for (uint64_t i = 0; i < n; ++i) {
            const ProfileSample& s = g_samples[i];
            std::string name = "?";
            if (g_names) {
                auto it = g_names->find(s.function);
                if (it != g_names->end()) name = it->second;
            }
            by_line[name + ":" + std::to_string(s.line)] += 1;
            by_name[std::move(name)] += 1;
        }
    }
    auto sorted = [](const std::map<std::string, size_t>& counts) {
        std::vector<std::pair<size_t, std::string>> list;
        for (const auto& [key, count] : counts) list.emplace_back(count, key);
        std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
            if (a.first != b.first) return a.first > b.first;
            return a.second > b.second;
        });
        return list;
    };
    auto names = sorted(by_name);
    auto lines = sorted(by_line);
    std::fprintf(out, "velth profile: %zu samples (ms)\n", static_cast<size_t>(n));
    std::fputs("by function (its own lines; a function it calls counts for that function):\n", out);
    for (size_t i = 0; i < names.size() && i < 25; ++i)
        std::fprintf(out, "  %6zu ms  %s\n", names[i].first, names[i].second.c_str());
    std::fputs("by line:\n", out);
    for (size_t i = 0; i < lines.size() && i < 40; ++i)
        std::fprintf(out, "  %6zu ms  %s\n", lines[i].first, lines[i].second.c_str());
    std::fflush(out);
}

void write_profile_report() { write_profile_report_to(stderr); }

}  // namespace ovex::userland::velth
