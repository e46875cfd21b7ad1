#include "sys/status_board.h"

#include <chrono>
#include <new>
#include <utility>
#include <vector>

namespace ovex::hal {

namespace {

std::int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string call_provider(const StatusBoard::Provider& provider) {
    if (!provider) return "null";
    try {
        return provider();
    } catch (...) {
        return "null";
    }
}

// Set on the refresher thread, where refresh_lock is already held.
thread_local bool on_refresher = false;

}  // namespace

StatusBoard& StatusBoard::instance() {
    // Never destroyed: the detached refresher may still be running at exit.
    static StatusBoard* board = new StatusBoard();
    return *board;
}

void StatusBoard::set_identity(const std::string& kind, const std::string& detail, const std::string& extra) {
    StatusBoard& b = instance();
    std::lock_guard<std::mutex> guard(b.data_lock);
    if (!b.identity_set) {
        b.started_at = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
        b.identity_set = true;
    }
    b.kind = kind;
    b.detail = detail;
    if (!extra.empty()) b.extra = extra;
}

void StatusBoard::add_port(std::int64_t port, const std::string& description) {
    StatusBoard& b = instance();
    std::lock_guard<std::mutex> guard(b.data_lock);
    b.ports[port] = description;
}

void StatusBoard::remove_port(std::int64_t port) {
    StatusBoard& b = instance();
    std::lock_guard<std::mutex> guard(b.data_lock);
    b.ports.erase(port);
}

void StatusBoard::add_provider(const std::string& name, Provider provider, std::int64_t interval_seconds) {
    StatusBoard& b = instance();
    // Called before any lock, so a provider may itself use the board.
    std::string first = call_provider(provider);
    std::lock_guard<std::mutex> guard(b.data_lock);
    Entry& e = b.providers[name];
    e.call = std::move(provider);
    e.interval_seconds = interval_seconds < 1 ? 1 : interval_seconds;
    e.next_due_ns = steady_ns() + e.interval_seconds * 1000000000LL;
    b.texts[name] = std::move(first);
    if (!b.refresher_started) {
        b.refresher_started = true;
        std::thread([&b] { b.refresh_loop(); }).detach();
    }
}

void StatusBoard::remove_provider(const std::string& name) {
    StatusBoard& b = instance();
    // The refresher holds refresh_lock for a whole round, so a provider
    // being called finishes before it is removed. A provider that removes
    // itself (or another) runs on the refresher, which holds the lock already.
    std::unique_lock<std::mutex> round(b.refresh_lock, std::defer_lock);
    if (!on_refresher) round.lock();
    std::lock_guard<std::mutex> guard(b.data_lock);
    b.providers.erase(name);
}

StatusBoard::Snapshot StatusBoard::snapshot() {
    StatusBoard& b = instance();
    std::lock_guard<std::mutex> guard(b.data_lock);
    Snapshot s;
    s.identity_set = b.identity_set;
    s.kind = b.kind;
    s.detail = b.detail;
    s.extra = b.extra;
    s.started_at = b.started_at;
    s.ports = b.ports;
    s.texts = b.texts;
    for (const auto& [name, e] : b.providers) s.intervals[name] = e.interval_seconds;
    return s;
}

void StatusBoard::refresh_loop() {
    on_refresher = true;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // Short of memory (a burst near the process's cap) costs this round,
        // never the process: the texts are made again on the next.
        try {
            refresh_round();
        } catch (const std::bad_alloc&) {
        }
    }
}

void StatusBoard::refresh_round() {
    {
        std::lock_guard<std::mutex> round(refresh_lock);
        std::vector<std::pair<std::string, Provider>> due;
        {
            std::lock_guard<std::mutex> guard(data_lock);
            const std::int64_t now = steady_ns();
            for (auto& [name, e] : providers) {
                if (e.next_due_ns > now) continue;
                due.emplace_back(name, e.call);
                e.next_due_ns = now + e.interval_seconds * 1000000000LL;
            }
        }
        if (due.empty()) return;
        std::vector<std::string> results;
        results.reserve(due.size());
        for (const auto& [name, call] : due) results.push_back(call_provider(call));
        std::lock_guard<std::mutex> guard(data_lock);
        for (std::size_t i = 0; i < due.size(); ++i) {
            if (providers.count(due[i].first)) texts[due[i].first] = std::move(results[i]);
        }
    }
}

std::string ps_command() { return "velth ps: not on this system yet\n"; }

}  // namespace ovex::hal
