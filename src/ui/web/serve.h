// The serve command's server: a program's panes for browsers on a local
// port, one request per connection, each on a connection worker of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hal/connection.h"
#include "hal/memory_hint.h"
#include "ui/web/request_reader.h"
#include "ui/web/waiting_heads.h"
#include "ui/web/web_ui.h"

namespace ovex::userland::velth {

// A client has this long from its accept for its whole request head.
inline constexpr std::int64_t kServeHeadMs = 10000;
// An answer's reader may take nothing for this long before the answer is
// cut: a slow reader's window opens in steps, tens of seconds apart at a few
// KB a second, so this is as patient as the common web servers are between
// two writes. Stalled readers hold a worker that long; the per-address share
// bounds how many one client can hold.
inline constexpr std::int64_t kServeWriteMs = 60000;
// A body may send nothing for as long, and must average this many bytes a
// second (a slow mobile link keeps that; a trickle meant to hold a worker
// does not).
inline constexpr std::int64_t kServeSlowestBody = 500;
// Connections whose head is still arriving, watched by the accepting thread
// without a worker; when full, the address holding the most gives up its
// oldest.
inline constexpr std::size_t kServeMaxWaiting = 1024;
// Connections with a whole head served at once; one more is answered 503.
inline constexpr int kServeMaxConnections = 512;
// Of those, at most this many reading a body still to come, so the rest stay
// for requests that have arrived whole.
inline constexpr int kServeMaxBodyReaders = kServeMaxConnections / 2;
// And at most this many from one address: event streams hold their worker
// for as long as the page is open, and opening hundreds costs a client
// nothing, so one address must leave workers for the others. Behind a proxy
// every visitor has the proxy's address, so together they get this many.
// As the pool fills, fewer: no address holds more than are left free, so a
// few addresses at their share still leave room for everyone else.
inline constexpr int kServeMaxPerAddress = kServeMaxConnections / 4;

// The answer to a request the server had no memory for, written without
// allocating: the same request goes through once the load is gone.
inline constexpr std::string_view kShortOfMemoryAnswer =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\nRetry-After: 5\r\n"
    "Content-Length: 46\r\nConnection: close\r\n\r\nthe server is short of memory; try again soon\n";

// A request there was no memory for: answered with kShortOfMemoryAnswer,
// unless some of its answer had gone out already, and closed. What its
// client sent meanwhile is read first, for a tenth of a second at most: a
// close with unread bytes resets the connection, and the answer with it.
// Allocates nothing.
void refuse_short_of_memory(hal::Connection& connection, bool answer_begun = false);

struct ServeOptions {
    // Loopback unless told otherwise: the served program has the tool's
    // full rights and no login.
    std::string host = "127.0.0.1";
    std::int64_t port = 8080;
    std::uint64_t max_body = 1048576;
    bool show_errors = true;
    // Milliseconds for a request head, and the longest its body may pause.
    std::int64_t request_ms = kServeHeadMs;
};

using ServeLoad = std::function<bool(std::string& source, std::string& stamp, std::string& err)>;
using ServeSetup = std::function<void(Vm&)>;

// Connection workers: each serves one connection at a time and then parks
// for the next, so a connection costs a hand-over instead of a thread start.
// Workers are made as connections need them, never more than `cap`; those
// a flood made end once parked a while, all but a few kept warm.
class ConnectionPool {
  public:
    // Workers kept parked however long they wait, and how long the others
    // wait before they end.
    static constexpr std::size_t kKeptParked = 2;
    static constexpr int kEndAfterMs = 20000;

    using Serve = std::function<void(const std::shared_ptr<hal::Connection>&)>;
    // Starts a worker's thread; an empty Thread, std::system_error or
    // std::bad_alloc when the system has none to give. Tests put their own.
    using Starter = std::function<hal::Thread(std::function<void()>)>;
    enum class Take { taken, full, crowded, no_thread };
    struct Counts {
        int threads = 0;           // workers alive
        int busy = 0;              // connections taken and not yet finished
        std::uint64_t served = 0;  // connections finished
        std::uint64_t failed = 0;  // of those, ended by a failed allocation or thread
    };

    // Workers past the kept ones end once parked 2 s and then end_after_ms.
    // One address (a connection's description up to its last ':') is served
    // on at most `per_address` workers at once, and never on more than are
    // left free (0: up to `cap`, without either rule).
    ConnectionPool(int cap, Serve serve, int end_after_ms = kEndAfterMs, int per_address = 0, Starter start = {});
    // Lets the workers finish what they were given, then joins them.
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // To a parked worker or a new one. Otherwise the connection stays the
    // caller's: `full` when `cap` are being served, `crowded` when its
    // address has its share (or holds as many as are left free), `no_thread`
    // when the system gave no thread or no memory for one.
    Take take(std::shared_ptr<hal::Connection> connection);
    Counts counts();
    // Where the workers' answered connections go to linger (close_lingering
    // within `serve`); the accepting thread opens and drains it.
    LingerHandOff& lingering() { return lingering_; }

  private:
    // One worker's own hand-over slot, so that handing over wakes exactly
    // that worker and nobody queues on a shared lock. A count under the
    // worker's own lock, not the library's semaphore: on the Windows build
    // that one waits through a shared table and was seen to sleep through a
    // release (a pool's end then waited for ever on its worker).
    struct Worker {
        std::mutex m;
        std::condition_variable wake;
        int given = 0;  // under m: one per connection handed over and one to stop
        std::shared_ptr<hal::Connection> next;  // written before `give`; empty: stop
        std::string address;                    // next's, written with it
        hal::Thread thread;
        void give() {
            {
                std::lock_guard<std::mutex> g(m);
                ++given;
            }
            wake.notify_one();
        }
        // False when nothing was given for `end_after_ms` (negative: wait
        // for ever).
        bool take_given(int end_after_ms) {
            std::unique_lock<std::mutex> l(m);
            // Parked a while (the flood is over): the stack pages its last
            // program touched go back until it is needed again.
            if (!wake.wait_for(l, std::chrono::seconds(2), [this] { return given > 0; })) {
                l.unlock();
                hal::release_unused_stack();
                l.lock();
                if (end_after_ms < 0) {
                    wake.wait(l, [this] { return given > 0; });
                } else if (!wake.wait_for(l, std::chrono::milliseconds(end_after_ms), [this] { return given > 0; })) {
                    return false;
                }
            }
            --given;
            return true;
        }
    };
    void work(Worker& worker);
    // Under lock_: takes the parked worker out to end, unless it is among
    // those kept or was just handed a connection. Null: it stays.
    std::unique_ptr<Worker> take_to_end(Worker& worker);

    Take start_worker(std::shared_ptr<hal::Connection>& connection, const std::string& address);
    void leave(const std::string& address);

    const int cap_;
    const Serve serve_;
    const int end_after_ms_;
    const int per_address_;
    const Starter start_;
    LingerHandOff lingering_;
    std::mutex lock_;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::vector<Worker*> parked_;  // newest last: its stack is the warmest
    std::map<std::string, int> per_address_busy_;  // only with a per-address share
    int busy_ = 0;
    std::uint64_t served_ = 0, failed_ = 0;
};

// Ends a pool once its workers are done, on a thread of its own, so that
// neither the caller nor a worker (an event stream still open, a client
// still idle) waits on the other. With no thread to be had, the parked
// workers are left to the process.
void let_pool_go(std::unique_ptr<ConnectionPool> pool);

// The times of the serve command's requests for the given head time.
ServeTimes serve_times(std::int64_t request_ms = kServeHeadMs);

// Accepts for ever, or until `stop` says so (asked at least every 100 ms).
// Heads are gathered here, by the deadlines of `times`, for at most
// `waiting` connections at once; a whole head goes to the pool with its
// bytes, and a connection the pool cannot take is answered 503 with a
// Retry-After, a small body that falls behind 408, each then lingering here
// until the client has read it; so do the workers' error answers, handed
// back through the pool's hand-off. Heads still arriving at the stop are closed,
// or with `finish_waiting` given to the pool with what came of them. A small
// body waits with its head only within `body_limit` (see WaitingHeads).
void accept_connections(hal::Listener& listener, ConnectionPool& pool, const ServeTimes& times,
                        std::size_t waiting = kServeMaxWaiting, const std::function<bool()>& stop = {},
                        bool finish_waiting = false, std::optional<std::uint64_t> body_limit = std::nullopt);

// Runs until the process ends once it listens; otherwise the exit status
// (2: the socket could not be had, 64: the host is no IPv4 address).
int serve_ui(const std::string& program, ServeLoad load, ServeSetup setup, const ServeOptions& options);

// One request on one connection, closed afterwards. A client that takes no
// byte of the answer for `write_ms` fails the write and ends it.
// With a `gate` that is full, a body still to come is answered 503.
void answer(hal::Connection& socket, WebUi& web, const ServeTimes& times = serve_times(), BodyGate* gate = nullptr,
            std::int64_t write_ms = kServeWriteMs);
// A head the reader took, as the request a handler sees: the path of an
// absolute-form target (its authority then the host), and a field sent on
// several lines as one, its values joined by ", " (cookies by "; ").
WebRequest parse_serve_request(const std::string& head, const std::string& body, const std::string& peer);
const char* status_reason(std::int32_t status);
// An answer of that status with no body, and the connection's end.
std::string short_answer(std::int32_t status);

}  // namespace ovex::userland::velth
