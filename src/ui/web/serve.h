// The serve command's server: a program's panes for browsers on a local
// port, one request per connection, each on a connection worker of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <vector>

#include "hal/connection.h"
#include "ui/web/web_ui.h"

namespace ovex::userland::velth {

struct ServeOptions {
    // Loopback unless told otherwise: the served program has the tool's
    // full rights and no login.
    std::string host = "127.0.0.1";
    std::int64_t port = 8080;
    std::uint64_t max_body = 1048576;
    bool show_errors = true;
};

// Each receive of a request waits at most this long: a silent peer does not
// keep its thread for ever.
inline constexpr int kServeIdleMs = 30000;
// Connections served at once; one more is closed unanswered.
inline constexpr int kServeMaxConnections = 512;

using ServeLoad = std::function<bool(std::string& source, std::string& stamp, std::string& err)>;
using ServeSetup = std::function<void(Vm&)>;

// Connection workers: each serves one connection at a time and then parks
// for the next, so a connection costs a hand-over instead of a thread start.
// Workers are made as connections need them, never more than `cap`.
class ConnectionPool {
  public:
    using Serve = std::function<void(hal::Connection&)>;
    enum class Take { taken, full, no_thread };
    struct Counts {
        int threads = 0;           // workers made so far (they never end early)
        int busy = 0;              // connections taken and not yet finished
        std::uint64_t served = 0;  // connections finished
    };

    ConnectionPool(int cap, Serve serve);
    // Lets the workers finish what they were given, then joins them.
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // To a parked worker or a new one. Otherwise the connection stays the
    // caller's: `full` when `cap` are being served, `no_thread` when the
    // system gave no thread.
    Take take(std::shared_ptr<hal::Connection> connection);
    Counts counts();

  private:
    // One worker's own hand-over slot, so that handing over wakes exactly
    // that worker and nobody queues on a shared lock; a semaphore per
    // worker needs no predicate loop around its wait.
    struct Worker {
        // Released once per connection handed over and once to stop.
        std::counting_semaphore<4> given{0};
        std::shared_ptr<hal::Connection> next;  // written before `given` is released; empty: stop
        hal::Thread thread;
    };
    void work(Worker& worker);

    const int cap_;
    const Serve serve_;
    std::mutex lock_;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::vector<Worker*> parked_;  // newest last: its stack is the warmest
    int busy_ = 0;
    std::uint64_t served_ = 0;
};

// Accepts for ever, or until `stop` is set (then each wait is short); a
// connection past the cap is closed unanswered.
void accept_connections(hal::Listener& listener, ConnectionPool& pool, const std::atomic<bool>* stop = nullptr);

// Runs until the process ends once it listens; otherwise the exit status
// (2: the socket could not be had, 64: the host is no IPv4 address).
int serve_ui(const std::string& program, ServeLoad load, ServeSetup setup, const ServeOptions& options);

// One request on one connection, closed afterwards.
void answer(hal::Connection& socket, WebUi& web);
WebRequest parse_serve_request(const std::string& head, const std::string& body, const std::string& peer);
const char* status_reason(std::int32_t status);

}  // namespace ovex::userland::velth
