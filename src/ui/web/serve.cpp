#include "ui/web/serve.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <string_view>
#include <system_error>

#include "core/value/give_back.h"
#include "hal/thread.h"
#include "sys/status_board.h"
#include "ui/web/request_reader.h"
#include "ui/web/waiting_heads.h"

namespace ovex::userland::velth {

namespace {

bool send_all(hal::Connection& socket, const std::string& bytes) {
    return socket.write_all(hal::ByteSpan(bytes.data(), bytes.size()));
}

bool has_line_break(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

// A CR or LF in a header would start headers or a body of its own.
bool headers_safe(const HeaderList& headers) {
    for (const auto& [name, value] : headers)
        if (has_line_break(name) || has_line_break(value)) return false;
    return true;
}

std::string head_text(std::int32_t status, const HeaderList& headers) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + status_reason(status) + "\r\n";
    for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
    return out;
}

// A connection whose first bytes were already received elsewhere: they are
// read again first, then the connection's own.
class Prefixed final : public hal::ForwardingConnection {
  public:
    Prefixed(std::shared_ptr<hal::Connection> inner, std::string bytes)
        : ForwardingConnection(std::move(inner)), bytes_(std::move(bytes)) {}
    bool read_exact(hal::MutableByteSpan out, int timeout_ms) override {
        const std::size_t n = take(out);
        return n == out.size ||
               ForwardingConnection::read_exact(hal::MutableByteSpan(out.data + n, out.size - n), timeout_ms);
    }
    int read_some(hal::MutableByteSpan out, int timeout_ms) override {
        if (at_ < bytes_.size() && out.size > 0) return static_cast<int>(take(out));
        return ForwardingConnection::read_some(out, timeout_ms);
    }

  private:
    std::size_t take(hal::MutableByteSpan out) {
        const std::size_t n = std::min({out.size, bytes_.size() - at_,
                                        static_cast<std::size_t>(std::numeric_limits<int>::max())});
        std::memcpy(out.data, bytes_.data() + at_, n);
        at_ += n;
        return n;
    }
    std::string bytes_;
    std::size_t at_ = 0;
};

std::string address_of(const std::string& description) {
    const std::size_t colon = description.rfind(':');
    return colon == std::string::npos ? description : description.substr(0, colon);
}

// A connection the pool cannot take is told so, never just closed; it has
// been sent nothing yet, so this short answer fits the socket's buffer and
// the accepting thread does not wait on it.
std::string unavailable(std::string_view words) {
    return "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\nRetry-After: 5\r\n"
           "Content-Length: " +
           std::to_string(words.size()) + "\r\nConnection: close\r\n\r\n" + std::string(words);
}
constexpr std::string_view kCrowded = "too many connections from your address at once\n";
constexpr std::string_view kBusy = "too many connections; try again soon\n";

constexpr const char* kTooSlow = "HTTP/1.1 408 Request Timeout\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// A connection there is no memory to serve or keep, if any.
void refuse_short_of_memory(const std::shared_ptr<hal::Connection>& connection) {
    if (connection) velth::refuse_short_of_memory(*connection);
}

// Entries the table gave up to make room: closed, they had their chance.
void close_all(std::vector<WaitingHeads::Entry> entries) {
    for (WaitingHeads::Entry& e : entries) e.connection->close();
}

// A short answer from the accepting thread (it fits the socket's empty
// buffer, so nothing waits on it), then the connection lingers in the table
// until its client has read it.
void answer_from_table(WaitingHeads& heads, WaitingHeads::Entry entry, const std::string& text, std::int64_t now) {
    if (!send_all(*entry.connection, text)) {
        entry.connection->close();
        return;
    }
    close_all(heads.linger(std::move(entry), now));
}

void hand_over(ConnectionPool& pool, WaitingHeads& heads, WaitingHeads::Entry entry, std::int64_t now) {
    std::string refusal;
    try {
        std::shared_ptr<hal::Connection> conn = std::make_shared<Prefixed>(entry.connection, std::move(entry.bytes));
        switch (pool.take(conn)) {
            case ConnectionPool::Take::taken: return;
            case ConnectionPool::Take::full: refusal = unavailable(kBusy); break;
            case ConnectionPool::Take::crowded: refusal = unavailable(kCrowded); break;
            case ConnectionPool::Take::no_thread:
                std::fprintf(stderr, "velth: cannot start a thread for a connection; answered 503\n");
                refusal = unavailable(kBusy);
                break;
        }
        answer_from_table(heads, std::move(entry), refusal, now);
        return;
    } catch (const std::bad_alloc&) {
    }
    // No memory to hand it over or to keep it lingering: told so as it
    // closes. Moved on already when the table had no room for it (it closed then).
    refuse_short_of_memory(entry.connection);
}

// The wait until the next thing to do: the soonest head deadline, capped
// by `most` (negative: none).
int wait_ms(const WaitingHeads& heads, std::int64_t now, std::int64_t most) {
    std::int64_t wait = most;
    if (const std::int64_t d = heads.next_deadline(); d >= 0) {
        const std::int64_t left = std::max<std::int64_t>(0, d - now);
        wait = wait < 0 ? left : std::min(wait, left);
    }
    return static_cast<int>(std::min<std::int64_t>(wait, std::numeric_limits<int>::max()));
}

}  // namespace

void refuse_short_of_memory(hal::Connection& connection, bool answer_begun) {
    if (!answer_begun && !connection.write_all(hal::ByteSpan(kShortOfMemoryAnswer))) {
        connection.close();
        return;
    }
    connection.shutdown_write();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    char piece[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        const int n = connection.read_some(hal::MutableByteSpan(piece, sizeof piece), static_cast<int>(left));
        if (n <= 0) break;
    }
    connection.close();
}

void let_pool_go(std::unique_ptr<ConnectionPool> pool) {
    auto* raw = pool.release();
    try {
        hal::Thread ender([raw] { delete raw; });
        if (ender.joinable()) ender.detach();
    } catch (const std::exception&) {
        // No memory for the thread's start either: left as said.
    }
}

ServeTimes serve_times(std::int64_t request_ms) {
    ServeTimes t;
    t.head_ms = request_ms;
    t.body_ms = request_ms;
    t.body_min_rate = kServeSlowestBody;
    return t;
}

ConnectionPool::ConnectionPool(int cap, Serve serve, int end_after_ms, int per_address, Starter start)
    : cap_(cap),
      serve_(std::move(serve)),
      end_after_ms_(end_after_ms),
      per_address_(per_address > 0 && per_address < cap ? per_address : 0),
      start_(std::move(start)) {}

ConnectionPool::~ConnectionPool() {
    std::vector<std::unique_ptr<Worker>> workers;
    {
        std::lock_guard<std::mutex> g(lock_);
        workers.swap(workers_);
        parked_.clear();
    }
    for (auto& w : workers) w->give();
    for (auto& w : workers) w->thread.join();
}

ConnectionPool::Take ConnectionPool::take(std::shared_ptr<hal::Connection> connection) {
    Worker* worker = nullptr;
    try {
        std::string address;
        if (per_address_ > 0) address = address_of(connection->description());
        std::lock_guard<std::mutex> g(lock_);
        if (busy_ >= cap_) return Take::full;
        int* mine = nullptr;
        if (per_address_ > 0) {
            mine = &per_address_busy_[address];
            // Never more than are left free: however many addresses flood
            // at once, a newcomer finds as many workers free as the heaviest
            // holds. One that holds none is always let in, so this leaves
            // no empty entry behind.
            if (*mine >= per_address_ || *mine >= cap_ - busy_) return Take::crowded;
        }
        if (parked_.empty()) {
            // Workers are made only when none is parked, so never more than
            // connections at once, and thus never more than the cap.
            const Take took = start_worker(connection, address);
            if (took != Take::taken) {
                if (mine && *mine == 0) per_address_busy_.erase(address);
                return took;
            }
        } else {
            worker = parked_.back();
            parked_.pop_back();
        }
        ++busy_;
        if (mine) ++*mine;
        if (!worker) return Take::taken;
        worker->address = std::move(address);
    } catch (const std::bad_alloc&) {
        return Take::no_thread;  // nothing was counted yet
    }
    worker->next = std::move(connection);  // the worker is parked: nobody else touches it
    worker->give();
    return Take::taken;
}

// Under lock_. Every allocation comes before the thread starts, so a failure
// leaves the pool as it was and the connection the caller's.
ConnectionPool::Take ConnectionPool::start_worker(std::shared_ptr<hal::Connection>& connection,
                                                  const std::string& address) {
    try {
        workers_.reserve(workers_.size() + 1);
        parked_.reserve(workers_.size() + 1);  // a worker parking never allocates
        auto fresh = std::make_unique<Worker>();
        fresh->address = address;
        fresh->next = connection;
        fresh->give();
        Worker* w = fresh.get();
        std::function<void()> run = [this, w] { work(*w); };
        fresh->thread = start_ ? start_(std::move(run)) : hal::Thread(std::move(run));
        if (!fresh->thread.joinable()) return Take::no_thread;
        workers_.push_back(std::move(fresh));
        return Take::taken;
    } catch (const std::bad_alloc&) {
        return Take::no_thread;
    } catch (const std::system_error&) {
        return Take::no_thread;
    }
}

void ConnectionPool::leave(const std::string& address) {
    if (per_address_ <= 0) return;
    const auto it = per_address_busy_.find(address);
    if (it != per_address_busy_.end() && --it->second <= 0) per_address_busy_.erase(it);
}

ConnectionPool::Counts ConnectionPool::counts() {
    std::lock_guard<std::mutex> g(lock_);
    return {static_cast<int>(workers_.size()), busy_, served_, failed_};
}

std::unique_ptr<ConnectionPool::Worker> ConnectionPool::take_to_end(Worker& worker) {
    const auto parked = std::find(parked_.begin(), parked_.end(), &worker);
    if (parked == parked_.end() || parked_.size() <= kKeptParked) return nullptr;
    const auto own = std::find_if(workers_.begin(), workers_.end(), [&](const auto& w) { return w.get() == &worker; });
    if (own == workers_.end()) return nullptr;  // the pool is ending: it joins this one
    parked_.erase(parked);
    std::unique_ptr<Worker> out = std::move(*own);
    workers_.erase(own);
    return out;
}

void ConnectionPool::work(Worker& worker) {
    for (;;) {
        if (!worker.take_given(end_after_ms_)) {
            std::unique_ptr<Worker> self;
            {
                std::lock_guard<std::mutex> g(lock_);
                self = take_to_end(worker);
            }
            if (!self) {
                // Kept, or handed a connection meanwhile: wait for it.
                (void)worker.take_given(-1);
            } else {
                // Nobody reaches this worker any more; its thread ends with
                // the return, and the sessions' next give-back takes what it held.
                self->thread.detach();
                return;
            }
        }
        if (!worker.next) return;  // stopped
        std::shared_ptr<hal::Connection> connection = std::move(worker.next);
        const std::string address = std::move(worker.address);
        // Memory or a thread the system would not give costs this connection
        // only, never the server.
        // An error answer's lingering goes to the accepting thread.
        bool failed = false;
        try {
            LingerScope scope(lingering_, connection);
            serve_(connection);
        } catch (const std::exception&) {
            failed = true;
        }
        if (failed) connection->close();
        connection.reset();
        hand_back_thread_blocks();
        std::lock_guard<std::mutex> g(lock_);
        --busy_;
        ++served_;
        if (failed) ++failed_;
        leave(address);
        parked_.push_back(&worker);
    }
}

namespace {

// Reads what a lingering entry's client sent, and drops it: how many bytes
// came, or -1 once the client ended or failed. A few pieces at a time, so
// an honest client sending its whole body before it reads gets through it
// quickly.
long drain(hal::Connection& c, char* piece, std::size_t size) {
    long got = 0;
    for (int k = 0; k < 16; ++k) {
        const int n = c.read_some(hal::MutableByteSpan(piece, size), 0);
        if (n < 0 || (n == 0 && !c.is_open())) return -1;
        got += n;
        if (static_cast<std::size_t>(n) < size) break;
    }
    return got;
}

// One turn of the accepting thread: waits for the next thing to do, reads
// what came, hands over whole heads, lingers what the workers answered,
// ends what is late, and accepts who waits.
void accept_turn(hal::Listener& listener, ConnectionPool& pool, const ServeTimes& times, WaitingHeads& heads,
                 std::vector<int>& handles, std::vector<std::uint8_t>& ready, char (&piece)[4096], int& accepted) {
    const int listening = listener.native_handle();
    handles.assign(1, listening);
    for (std::size_t i = 0; i < heads.size(); ++i) handles.push_back(heads.at(i).connection->native_handle());
    // A listener that cannot be waited on is asked in turn; otherwise a
    // tenth of a second ends the wait, for the workers' connections to
    // linger here (and a stop to be seen).
    const std::int64_t most = listening < 0 ? 20 : 100;
    const int woken = hal::wait_readable(handles, ready, wait_ms(heads, times.now(), most));
    if (woken < 0) {
        hal::pause_ms(10);  // no readiness to be had (out of memory): not a spin
        return;
    }
    // Quiet, or busy a while (a page that keeps asking is never quiet):
    // this thread's free blocks go where the give-back sees them, or
    // their slabs would stay for what it freed in a flood.
    if (woken == 0 || accepted >= 64) {
        hand_back_thread_blocks();
        accepted = 0;
    }
    // From the last: taking entry i moves the last one, already seen, there.
    for (std::size_t i = heads.size(); i-- > 0;) {
        if (!ready[i + 1]) continue;
        hal::Connection& c = *heads.at(i).connection;
        if (heads.at(i).lingering) {
            const long got = drain(c, piece, sizeof piece);
            if (got > 0) heads.heard(i, times.now());
            else if (got < 0) heads.take(i).connection->close();  // its client ended: the answer was read
            continue;
        }
        const int n = c.read_some(hal::MutableByteSpan(piece, sizeof piece), 0);
        if (n <= 0) {
            if (n < 0 || !c.is_open()) heads.take(i).connection->close();  // gone before its head ended
            continue;
        }
        WaitingHeads::Step step = WaitingHeads::Step::drop;
        bool short_of_memory = false;
        try {
            step = heads.received(i, std::string_view(piece, static_cast<std::size_t>(n)), times.now());
        } catch (const std::bad_alloc&) {
            short_of_memory = true;  // no room for its head: told so, not just dropped
        }
        switch (step) {
            case WaitingHeads::Step::waiting:
                // Short, on a connection sent nothing yet: it fits the socket's buffer.
                if (heads.take_continue(i) && !send_continue(c)) heads.take(i).connection->close();
                break;
            case WaitingHeads::Step::complete: hand_over(pool, heads, heads.take(i), times.now()); break;
            case WaitingHeads::Step::refuse: {
                const std::int32_t refusal = heads.at(i).refusal;
                answer_from_table(heads, heads.take(i), short_answer(refusal), times.now());
                break;
            }
            case WaitingHeads::Step::drop:
                if (short_of_memory) refuse_short_of_memory(heads.take(i).connection);
                else heads.take(i).connection->close();
                break;
        }
    }
    const std::int64_t now = times.now();
    // The workers' error answers, their sending sides shut: they wait here
    // for their clients to read them, under the same share as heads.
    for (std::shared_ptr<hal::Connection>& answered : pool.lingering().take_all()) {
        WaitingHeads::Entry e;
        e.connection = std::move(answered);
        try {
            e.address = address_of(e.connection->description());
            close_all(heads.linger(std::move(e), now));
        } catch (const std::bad_alloc&) {
            if (e.connection) e.connection->close();
        }
    }
    for (WaitingHeads::Entry& late : heads.expire(now)) {
        // A whole head whose small body fell behind is told so; a head
        // that never ended, or an answer's time to be read, just ends.
        if (!late.lingering && WaitingHeads::head_ended(late)) {
            try {
                answer_from_table(heads, std::move(late), kTooSlow, now);
                continue;
            } catch (const std::bad_alloc&) {
            }
        }
        if (late.connection) late.connection->close();
    }
    if (!ready[0] && listening >= 0) return;
    // Everyone waiting to be accepted, in one batch, so a flood of
    // connections does not starve the heads already here.
    for (int k = 0; k < 64; ++k) {
        auto got = listener.accept(0);
        if (!got.ok) {
            if (got.error.kind != error_kind::busy) hal::pause_ms(10);  // out of handles: not a spin
            break;
        }
        ++accepted;
        std::shared_ptr<hal::Connection> conn;
        try {
            conn = std::shared_ptr<hal::Connection>(std::move(*got));
        } catch (const std::bad_alloc&) {
            velth::refuse_short_of_memory(**got);  // still the accepted one's: told so, not reset
            continue;
        }
        try {
            std::string address = address_of(conn->description());
            close_all(heads.add(conn, std::move(address), now));
        } catch (const std::bad_alloc&) {
            refuse_short_of_memory(conn);  // no room to keep it: this one goes, the server stays
        }
    }
}

}  // namespace

void accept_connections(hal::Listener& listener, ConnectionPool& pool, const ServeTimes& times, std::size_t waiting,
                        const std::function<bool()>& stop, bool finish_waiting,
                        std::optional<std::uint64_t> body_limit) {
    // A connection the system gives no memory to keep is still told so.
    listener.set_refusal(hal::ByteSpan(kShortOfMemoryAnswer));
    WaitingHeads heads(waiting, times.head_ms, body_limit);
    heads.set_body_pace(times.body_ms, times.body_min_rate);
    std::vector<int> handles;
    std::vector<std::uint8_t> ready;
    char piece[4096];
    int accepted = 0;  // since this thread last handed back its free blocks
    pool.lingering().open();
    while (!stop || !stop()) {
        // Memory or a thread the system would not give (an accepted
        // connection's own, a worker's) costs at most what this turn held,
        // never the server: the next turn tries again.
        try {
            accept_turn(listener, pool, times, heads, handles, ready, piece, accepted);
        } catch (const std::bad_alloc&) {
            hal::pause_ms(10);
        } catch (const std::system_error&) {
            hal::pause_ms(10);
        }
    }
    pool.lingering().close();
    for (std::size_t i = heads.size(); i-- > 0;) {
        WaitingHeads::Entry e = heads.take(i);
        if (finish_waiting && !e.lingering) {
            // Still this server's to answer: a worker reads the rest.
            try {
                std::shared_ptr<hal::Connection> conn = std::make_shared<Prefixed>(e.connection, std::move(e.bytes));
                if (pool.take(conn) == ConnectionPool::Take::taken) continue;
            } catch (const std::bad_alloc&) {
            }
        }
        e.connection->close();
    }
}

std::string short_answer(std::int32_t status) {
    return "HTTP/1.1 " + std::to_string(status) + " " + status_reason(status) +
           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

const char* status_reason(std::int32_t status) {
    switch (status) {
        case 100: return "Continue";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 204: return "No Content";
        case 206: return "Partial Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 418: return "I'm a teapot";
        case 422: return "Unprocessable Entity";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        default: break;
    }
    if (status < 200) return "Informational";
    if (status < 300) return "OK";
    if (status < 400) return "Redirect";
    if (status < 500) return "Client Error";
    return "Server Error";
}

WebRequest parse_serve_request(const std::string& head, const std::string& body, const std::string& peer) {
    WebRequest r;
    const std::size_t sp1 = head.find(' ');
    r.method = head.substr(0, sp1);
    std::string target = "/";
    if (sp1 != std::string::npos) {
        const std::size_t sp2 = head.find(' ', sp1 + 1);
        if (sp2 != std::string::npos) target = head.substr(sp1 + 1, sp2 - sp1 - 1);
    }
    // An absolute-form target (a proxy's): its path, and its authority is
    // the host, whatever a Host field says.
    std::string authority;
    bool absolute = false;
    if (const std::size_t slashes = target.find("://");
        !target.empty() && target[0] != '/' && slashes != std::string::npos && target.find_first_of("/?") > slashes) {
        const std::size_t from = slashes + 3;
        const std::size_t end = std::min(target.find_first_of("/?", from), target.size());
        authority = target.substr(from, end - from);
        target = end < target.size() && target[end] == '/' ? target.substr(end) : "/" + target.substr(end);
        absolute = true;
    }
    const std::size_t q = target.find('?');
    r.path = target.substr(0, q);
    r.query = q == std::string::npos ? "" : target.substr(q + 1);
    for (std::size_t at = head.find("\r\n"); at != std::string::npos;) {
        const std::size_t start = at + 2;
        at = head.find("\r\n", start);
        const std::string line = head.substr(start, at == std::string::npos ? std::string::npos : at - start);
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = lower_ascii(line.substr(0, colon));
        std::string value = trim_http_space(line.substr(colon + 1));
        // A field on several lines is one list (a proxy appends its own
        // X-Forwarded-For line after a client's); Set-Cookie is no list.
        const auto same = std::find_if(r.headers.begin(), r.headers.end(),
                                       [&](const auto& pair) { return pair.first == name; });
        if (same != r.headers.end() && name != "set-cookie") {
            same->second += (name == "cookie" ? "; " : ", ") + value;
            continue;
        }
        r.headers.emplace_back(std::move(name), std::move(value));
    }
    if (absolute) {
        const auto host = std::find_if(r.headers.begin(), r.headers.end(),
                                       [](const auto& pair) { return pair.first == "host"; });
        if (host != r.headers.end()) host->second = authority;
        else r.headers.emplace_back("host", authority);
    }
    for (const auto& [name, value] : r.headers) {
        if (name == "cookie") r.cookie = value;
        else if (name == "x-velth-ui") r.ui_header = value == "1";
        else if (name == "accept") {
            r.wants_ui_json = value.find("application/x-velth-ui") != std::string::npos;
            r.wants_stream = value.find("text/event-stream") != std::string::npos;
        }
    }
    r.body = body;
    r.peer = peer;
    return r;
}

namespace {

// `answer`, saying in `sent` whether any of an answer went out.
void answer_request(hal::Connection& socket, WebUi& web, const ServeTimes& times, BodyGate* gate,
                    std::int64_t write_ms, bool& sent) {
    const auto reply = [&](const std::string& bytes) {
        sent = true;
        return send_all(socket, bytes);
    };
    // A client that takes nothing of what it is sent (an event stream it
    // never reads) lets its worker go after `write_ms`.
    socket.set_write_timeout(static_cast<int>(std::min<std::int64_t>(write_ms, std::numeric_limits<int>::max())));
    std::string head, body;
    bool too_large = false, refused = false;
    std::int32_t status = 0;
    if (!read_request(socket, head, body, too_large, times, gate, &refused, &status)) {
        if (too_large) reply(short_answer(413));
        if (refused) reply(short_answer(503));
        // A body whose end cannot be known for sure is never guessed at.
        if (status != 0) reply(short_answer(status));
        if (too_large || refused || status != 0) close_lingering(socket);
        else socket.close();
        return;
    }
    const WebRequest request = parse_serve_request(head, body, address_of(socket.description()));

    if (request.wants_stream && request.method == "GET") {
        WebUi::Stream stream;
        HeaderList headers;
        std::string first, err;
        if (web.stream_events(request, stream, headers, first, err)) {
            // Ended however the loop is left, a failed allocation too: a
            // stream counted open for ever would keep its session from ending.
            struct Ender {
                WebUi& web;
                WebUi::Stream& stream;
                ~Ender() { web.end_stream(stream); }
            } ender{web, stream};
            if (reply(head_text(200, headers) + "Connection: close\r\n\r\n" + first)) {
                for (std::string event;;) {
                    if (!web.next_event(stream, 15000, event)) break;
                    if (!reply(event.empty() ? std::string(": keepalive\n\n") : event)) break;
                }
            }
            socket.close();
            return;
        }
    }

    bool head_sent = false;
    const HeadWriter write_head = [&](std::int32_t status, const HeaderList& headers) {
        if (head_sent) return true;
        head_sent = true;
        if (!headers_safe(headers)) {
            web.log("a route's header holds a line break; answered 500");
            reply("HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\n\r\n");
            return false;
        }
        return reply(head_text(status, headers) + "Connection: close\r\n\r\n");
    };
    const BodyWriter write_body = [&](const std::string& text) {
        if (!head_sent &&
            !write_head(200, {{"Content-Type", "text/event-stream; charset=utf-8"}, {"Cache-Control", "no-cache"}}))
            return false;
        return reply(text);
    };

    WebResponse response;
    if (request.path == "/favicon.ico") {
        response.status = 204;
    } else {
        response = web.handle(request, write_head, write_body);
        if (head_sent) {
            socket.close();
            return;
        }
    }
    if (!headers_safe(response.headers)) response = web.error_response(500, "a response header holds a line break");
    std::string out = head_text(response.status, response.headers);
    out += "Content-Length: " + std::to_string(response.body.size()) + "\r\nConnection: close\r\n\r\n";
    if (request.method != "HEAD") out += response.body;
    reply(out);
    socket.close();
}

}  // namespace

void answer(hal::Connection& socket, WebUi& web, const ServeTimes& times, BodyGate* gate, std::int64_t write_ms) {
    bool sent = false;
    try {
        answer_request(socket, web, times, gate, write_ms, sent);
    } catch (const std::bad_alloc&) {
        // No memory for this request: told so, unless its answer had begun.
        refuse_short_of_memory(socket, sent);
    } catch (const std::system_error&) {
        // No thread for it (a thread's stack is memory too): the same.
        refuse_short_of_memory(socket, sent);
    }
}

int serve_ui(const std::string& program, ServeLoad load, ServeSetup setup, const ServeOptions& options) {
    serve_body_limit = options.max_body;
    hal::winsock_start();
    WebUiConfig config;
    config.program_name = program;
    config.load = load;
    config.stamp = [load](std::string& stamp, std::string& err) {
        std::string scratch;
        return load(scratch, stamp, err);
    };
    config.setup = [setup](Vm& vm) -> std::shared_ptr<void> {
        if (setup) setup(vm);
        return nullptr;
    };
    config.show_errors = options.show_errors;
    auto web = std::make_shared<WebUi>(std::move(config));

    const std::string& host = options.host;
    const bool every_address = host.empty() || host == "0.0.0.0" || host == "*";
    const std::string port_text = std::to_string(options.port);
    if (options.port < 0 || options.port > 65535) {
        std::fprintf(stderr, "velth: cannot listen on %s:%s\n", host.c_str(), port_text.c_str());
        return 2;
    }
    auto listener = hal::tcp_listen_on(every_address ? "" : host, static_cast<std::uint16_t>(options.port), 64);
    if (!listener.ok) {
        if (listener.error.kind == error_kind::invalid) {
            std::fprintf(stderr, "velth: %s is not an IPv4 address\n", host.c_str());
            return 64;
        }
        std::fprintf(stderr, "velth: cannot listen on %s:%s\n", host.c_str(), port_text.c_str());
        return 2;
    }
    const std::uint16_t bound = (*listener)->port();
    hal::StatusBoard::add_port(bound, "web");
    if (!every_address)
        std::printf("velth: %s is at http://%s:%u/  (Ctrl-C to stop)\n", program.c_str(), host.c_str(), bound);
    else
        std::printf("velth: %s is listening on all IPs at port %u  (Ctrl-C to stop)\n", program.c_str(), bound);
    std::fflush(stdout);

    const ServeTimes times = serve_times(options.request_ms);
    auto gate = std::make_shared<BodyGate>();
    gate->most = kServeMaxBodyReaders;
    ConnectionPool pool(
        kServeMaxConnections,
        [web, times, gate](const std::shared_ptr<hal::Connection>& conn) { answer(*conn, *web, times, gate.get()); },
        ConnectionPool::kEndAfterMs, kServeMaxPerAddress);
    accept_connections(**listener, pool, times);
    return 0;
}

}  // namespace ovex::userland::velth
