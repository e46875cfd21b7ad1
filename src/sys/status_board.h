// The process's status board: what this process is, the ports it listens on,
// and named providers of JSON status texts that a background thread calls
// again at their own intervals.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace ovex::hal {

class StatusBoard {
public:
    using Provider = std::function<std::string()>;

    // A copy of what the board holds, for readers.
    struct Snapshot {
        bool identity_set = false;
        std::string kind, detail, extra;
        std::int64_t started_at = 0;
        std::map<std::int64_t, std::string> ports;
        std::map<std::string, std::string> texts;
        std::map<std::string, std::int64_t> intervals;  // of the providers still refreshed
    };

    // The process's board, made on first use and never destroyed.
    static StatusBoard& instance();

    // The first call also records the start time; an empty extra keeps the
    // stored one.
    static void set_identity(const std::string& kind, const std::string& detail, const std::string& extra);
    static void add_port(std::int64_t port, const std::string& description);
    static void remove_port(std::int64_t port);
    // Calls the provider once for its first text ("null" when it throws),
    // then about every interval_seconds (at least 1) on the refresher.
    static void add_provider(const std::string& name, Provider provider, std::int64_t interval_seconds);
    // Once this returns the provider is never called again; its last text stays.
    static void remove_provider(const std::string& name);
    static Snapshot snapshot();

    StatusBoard(const StatusBoard&) = delete;
    StatusBoard& operator=(const StatusBoard&) = delete;

private:
    StatusBoard() = default;
    ~StatusBoard() = default;
    void refresh_loop();
    void refresh_round();

    struct Entry {
        Provider call;
        std::int64_t interval_seconds = 1;
        std::int64_t next_due_ns = 0;  // steady clock
    };

    std::mutex data_lock;
    std::mutex refresh_lock;
    bool identity_set = false;
    std::string kind, detail, extra;
    std::int64_t started_at = 0;
    std::map<std::int64_t, std::string> ports;
    std::map<std::string, std::string> texts;
    std::map<std::string, Entry> providers;
    bool refresher_started = false;
};

// What the ps subcommand answers on this system.
std::string ps_command();

}  // namespace ovex::hal
