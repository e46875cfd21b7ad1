#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/sockios.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>

#include "hal/connection.h"
#include "hal/text.h"
#include "hal/udp.h"

namespace ovex::hal {

namespace {

constexpr std::size_t kPiece = 1 << 20;
// How long a bounded write waits for room before it tries a send anyway.
constexpr int kRoomSliceMs = 50;

std::int64_t now_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits for the events on fd: the events that came (never 0), 0 on
// time-out, -1 failure (errno set).
int poll_events(int fd, short events, int timeout_ms) {
    const std::int64_t deadline = timeout_ms < 0 ? 0 : now_ms() + timeout_ms;
    for (;;) {
        int left = -1;
        if (timeout_ms >= 0) {
            const std::int64_t l = deadline - now_ms();
            left = l < 0 ? 0 : static_cast<int>(std::min<std::int64_t>(l, INT_MAX));
        }
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, left);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) return 0;
        return p.revents != 0 ? p.revents : POLLNVAL;
    }
}

// Waits for the events on fd: 1 ready, 0 time-out, -1 failure (errno set).
int wait_for(int fd, short events, int timeout_ms) {
    const int r = poll_events(fd, events, timeout_ms);
    return r > 0 ? 1 : r;
}

// The first pause of a wait for the peer's acknowledgement.
constexpr std::int64_t kFirstAckPauseUs = 50;

// Whether what poll_events or pause_briefly gave holds bytes to read (or the
// end of the stream).
bool brought_input(int r) { return r > 0 && (r & POLLIN) != 0; }

// Waits up to `us` microseconds for the events (none: only an error or a
// hang-up) on fd: the events that came, 0 the time passed, -1 failure.
int pause_briefly(int fd, std::int64_t us, short events = 0) {
    timespec ts{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
    pollfd p{fd, events, 0};
    const int r = ::ppoll(&p, 1, &ts, nullptr);
    if (r < 0 && errno == EINTR) return 0;
    return r < 0 ? -1 : (r == 0 ? 0 : (p.revents != 0 ? p.revents : POLLNVAL));
}

std::string sys_text() { return socket_error_text(errno); }

std::string address_text(const sockaddr_in& a) {
    char text[INET_ADDRSTRLEN] = {0};
    ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return text;
}

bool set_nonblocking(int fd, bool on) {
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0) return false;
    return ::fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) == 0;
}

class TcpConnection final : public Connection {
public:
    TcpConnection(int fd, std::string description) : fd_(fd), description_(std::move(description)) {
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~TcpConnection() override { close(); }

    bool write_all(ByteSpan bytes) override {
        return send_bytes(bytes, false) == static_cast<std::int64_t>(bytes.size);
    }
    std::int64_t write_until_readable(ByteSpan bytes) override { return send_bytes(bytes, true); }
    void set_write_timeout(int timeout_ms) override {
        write_timeout_ms_.store(timeout_ms);
        in_run_ = false;
    }
    bool wait_taken() override { return wait_until_taken(false) > 0; }
    int wait_taken_until_readable() override { return wait_until_taken(true); }
    std::string failure_text() const override {
        std::lock_guard<std::mutex> hold(failure_lock_);
        return failure_;
    }

    bool read_exact(MutableByteSpan out, int timeout_ms) override {
        std::size_t done = 0;
        while (done < out.size) {
            if (fd_ < 0) return false;
            const ssize_t n = receive(out.data + done, out.size - done, timeout_ms);
            if (n <= 0) return false;  // time-out, end of stream or failure
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    int read_some(MutableByteSpan out, int timeout_ms) override {
        if (out.size == 0) return 0;
        if (fd_ < 0) return -1;
        const ssize_t n = receive(out.data, out.size, timeout_ms);
        return n < 0 ? (n == kEnded ? 0 : -1) : static_cast<int>(n);
    }

    std::string description() const override { return description_; }
    void close() override {
        ended_.exchange(1);
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    bool is_open() const override { return fd_ >= 0 && ended_.load() == 0; }
    int native_handle() const override { return fd_; }
    std::int64_t buffered_bytes() const override { return -1; }
    void shutdown_write() override {
        if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
    }

private:
    static constexpr ssize_t kEnded = -2;

    // write_all, or with `watch` write_until_readable: the bytes sent, -1 on
    // failure.
    std::int64_t send_bytes(ByteSpan bytes, bool watch) {
        const int limit = write_timeout_ms_.load();
        // With a time-out each send takes only the room there is, and the
        // time-out bounds how long the peer may take nothing at all. A
        // watching send never blocks either: its waits ask for readability
        // too.
        const bool nonblocking = limit >= 0 || watch;
        const int flags = MSG_NOSIGNAL | (nonblocking ? MSG_DONTWAIT : 0);
        const short also = watch ? POLLIN : 0;
        start_run(watch);
        // The clock is read only where a time-out bounds the send.
        std::int64_t last_taken = limit < 0 ? 0 : (watch ? run_taken_ms_ : now_ms());
        bool said_room = false;
        std::size_t done = 0;
        while (done < bytes.size) {
            if (fd_ < 0) return -1;
            if (watch && brought_input(poll_events(fd_, POLLIN, 0))) {
                // What comes may never end (interim answers without end):
                // it does not stop the bound.
                if (limit >= 0 && now_ms() - last_taken >= limit) {
                    set_failure(stalled_peer_text(limit));
                    ended_.exchange(1);
                    return -1;
                }
                return static_cast<std::int64_t>(done);
            }
            const std::size_t piece = std::min(kPiece, bytes.size - done);
            // MSG_NOSIGNAL: a peer that went away is an error, not SIGPIPE.
            const ssize_t n = ::send(fd_, bytes.data + done, piece, flags);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && nonblocking && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                int slice = kRoomSliceMs;
                if (limit >= 0) {
                    const std::int64_t left = last_taken + limit - now_ms();
                    if (left <= 0) {
                        set_failure(stalled_peer_text(limit));
                        ended_.exchange(1);
                        return -1;
                    }
                    slice = static_cast<int>(std::min<std::int64_t>(left, kRoomSliceMs));
                }
                // The socket reports room only once much of its buffer is
                // free, which a slow but steady reader may take longer than
                // the time-out to make; so the wait is cut into slices, each
                // followed by a send that takes whatever room there is.
                if (said_room) {
                    // It said there was room and the send found none: wait
                    // the slice out rather than ask again at once.
                    said_room = false;
                    if (!watch) {
                        pause_ms(slice);
                        continue;
                    }
                    if (brought_input(poll_events(fd_, POLLIN, slice))) return static_cast<std::int64_t>(done);
                    continue;
                }
                const int r = poll_events(fd_, static_cast<short>(POLLOUT | also), slice);
                if (r < 0) {
                    ended_.exchange(1);
                    return -1;
                }
                if (watch && brought_input(r)) return static_cast<std::int64_t>(done);
                said_room = r > 0;
                continue;
            }
            if (n <= 0) {
                ended_.exchange(1);
                return -1;
            }
            done += static_cast<std::size_t>(n);
            said_room = false;
            if (limit >= 0) last_taken = now_ms();
            if (watch) {
                run_taken_ms_ = last_taken;
                run_queued_ = -1;  // more is queued than was last counted
            }
        }
        return static_cast<std::int64_t>(done);
    }

    // wait_taken, or with `watch` wait_taken_until_readable: 1, 0 or -1.
    int wait_until_taken(bool watch) {
        const int limit = write_timeout_ms_.load();
        if (fd_ < 0) return -1;
        start_run(watch);
        int queued = 0;
        if (limit < 0 || unacknowledged(queued) != 0) return 1;
        std::int64_t last_taken = watch ? run_taken_ms_ : now_ms();
        if (watch) {
            if (run_queued_ >= 0 && queued < run_queued_) last_taken = run_taken_ms_ = now_ms();
            run_queued_ = queued;
        }
        // The acknowledgement of a small request comes within microseconds
        // on a near peer: the pauses start that short and double up to the
        // room slice, so a query or request in a loop is not paid for in
        // whole slices.
        std::int64_t pause_us = kFirstAckPauseUs;
        while (queued > 0) {
            const std::int64_t left = last_taken + limit - now_ms();
            if (left <= 0) {
                set_failure(stalled_peer_text(limit));
                ended_.exchange(1);
                return -1;
            }
            // Without a watch no events are asked: only an error or a
            // hang-up ends the pause early, and the next read tells of it.
            const int r = pause_briefly(fd_, std::min<std::int64_t>(pause_us, left * 1000), watch ? POLLIN : 0);
            if (r != 0) return watch && brought_input(r) ? 0 : 1;
            pause_us = std::min<std::int64_t>(pause_us * 2, kRoomSliceMs * 1000);
            int now_queued = 0;
            if (unacknowledged(now_queued) != 0) return 1;
            if (now_queued < queued) last_taken = now_ms();
            queued = now_queued;
            if (watch) {
                run_taken_ms_ = last_taken;
                run_queued_ = queued;
            }
        }
        return 1;
    }

    // A run of watching calls (one after another, with no other write or
    // wait and no new time-out between) shares one stall clock: a peer that
    // keeps sending while it takes nothing must not start the bound again
    // at every call.
    void start_run(bool watch) {
        if (!watch) {
            in_run_ = false;
        } else if (!in_run_) {
            in_run_ = true;
            run_taken_ms_ = now_ms();
            run_queued_ = -1;
        }
    }

    // One receive of at most 1 MiB: bytes taken; 0 on time-out; kEnded when
    // the peer ended the stream; -1 on failure. Data already waiting is
    // taken without a readiness wait first.
    ssize_t receive(std::uint8_t* p, std::size_t n, int timeout_ms) {
        const std::size_t want = std::min(kPiece, n);
        for (;;) {
            const ssize_t got = ::recv(fd_, p, want, MSG_DONTWAIT);
            if (got > 0) return got;
            if (got == 0) {
                ended_.exchange(1);
                return kEnded;
            }
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                ended_.exchange(1);
                return -1;
            }
            const int w = wait_for(fd_, POLLIN, timeout_ms);
            if (w == 0) return 0;
            if (w < 0) {
                ended_.exchange(1);
                return -1;
            }
        }
    }

    // Bytes written that the peer has not acknowledged: 0 when it can tell,
    // -1 where the system does not say.
    int unacknowledged(int& queued) const {
#if defined(SIOCOUTQ)
        return ::ioctl(fd_, SIOCOUTQ, &queued) == 0 ? 0 : -1;
#else
        (void)queued;
        return -1;
#endif
    }

    void set_failure(std::string text) {
        std::lock_guard<std::mutex> hold(failure_lock_);
        failure_ = std::move(text);
    }

    int fd_;
    std::string description_;
    std::atomic<std::uint8_t> ended_{0};
    std::atomic<int> write_timeout_ms_{-1};
    bool in_run_ = false;
    std::int64_t run_taken_ms_ = 0;  // when the peer last took something in the run
    int run_queued_ = -1;            // unacknowledged bytes last counted in the run
    mutable std::mutex failure_lock_;
    std::string failure_;
};

class TcpListener final : public Listener {
public:
    TcpListener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
    ~TcpListener() override { close(); }

    Result<std::unique_ptr<Connection>> accept(int timeout_ms) override {
        if (fd_ < 0) return Error(error_kind::io_error, socket_error_text(EBADF));
        const int w = wait_for(fd_, POLLIN, timeout_ms);
        if (w == 0) return Error(error_kind::busy, "");
        if (w < 0) return Error(error_kind::io_error, sys_text());
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        int fd;
        do {
            fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return Error(error_kind::io_error, sys_text());
        try {
            return std::unique_ptr<Connection>(
                new TcpConnection(fd, address_text(peer) + ":" + std::to_string(ntohs(peer.sin_port))));
        } catch (const std::bad_alloc&) {
            // Not kept, so not left open and unanswered either.
            refuse_unkept(fd);
            return Error(error_kind::busy, std::string());
        }
    }
    std::uint16_t port() const override { return port_; }
    int native_handle() const override { return fd_; }
    void set_refusal(ByteSpan bytes) override { refusal_ = bytes; }
    void close() override {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    void refuse_unkept(int fd) const {
        if (refusal_.size > 0 && ::send(fd, refusal_.data, refusal_.size, MSG_NOSIGNAL) > 0) {
            ::shutdown(fd, SHUT_WR);
            char piece[4096];
            const std::int64_t until = now_ms() + 100;
            for (std::int64_t left = 100; left > 0; left = until - now_ms()) {
                if (wait_for(fd, POLLIN, static_cast<int>(left)) <= 0) break;
                if (::recv(fd, piece, sizeof piece, 0) <= 0) break;
            }
        }
        ::close(fd);
    }

    int fd_;
    std::uint16_t port_;
    ByteSpan refusal_;
};

}  // namespace

// The local stand-in for a named pipe: a stream socket at the path.
class PipeConnection final : public Connection {
public:
    PipeConnection(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~PipeConnection() override { close(); }

    bool write_all(ByteSpan bytes) override {
        std::size_t done = 0;
        while (done < bytes.size) {
            if (fd_ < 0) return false;
            const ssize_t n = ::send(fd_, bytes.data + done, std::min(kPiece, bytes.size - done), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                closed_.exchange(1);
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    bool read_exact(MutableByteSpan out, int timeout_ms) override {
        std::size_t done = 0;
        while (done < out.size) {
            const int n = read_piece(out.data + done, out.size - done, timeout_ms);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    int read_some(MutableByteSpan out, int timeout_ms) override {
        if (out.size == 0) return 0;
        return read_piece(out.data, out.size, timeout_ms);
    }
    std::string description() const override { return path_; }
    void close() override {
        closed_.exchange(1);
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    bool is_open() const override { return fd_ >= 0 && closed_.load() == 0; }
    int native_handle() const override { return -1; }
    std::int64_t buffered_bytes() const override { return -1; }

private:
    // Bytes read; 0 on time-out; -1 once the other end is gone or on error.
    int read_piece(std::uint8_t* p, std::size_t n, int timeout_ms) {
        if (fd_ < 0) return -1;
        const int w = wait_for(fd_, POLLIN, timeout_ms);
        if (w == 0) return 0;
        ssize_t got = -1;
        if (w > 0) {
            do {
                got = ::recv(fd_, p, std::min(kPiece, n), MSG_DONTWAIT);
            } while (got < 0 && errno == EINTR);
        }
        if (got <= 0) {
            closed_.exchange(1);
            return -1;
        }
        return static_cast<int>(got);
    }

    int fd_;
    std::string path_;
    std::atomic<std::uint8_t> closed_{0};
};

namespace {

// Host texts of datagram sockets.
bool udp_host_address(const std::string& host, in_addr& out) {
    if (host.empty() || host == "0.0.0.0") {
        out.s_addr = htonl(INADDR_ANY);
        return true;
    }
    if (host == "255.255.255.255") {
        out.s_addr = htonl(INADDR_BROADCAST);
        return true;
    }
    if (::inet_pton(AF_INET, host.c_str(), &out) == 1) return true;
    auto r = resolve_ipv4(host);
    if (!r.ok) return false;
    out.s_addr = r.value();
    return true;
}

class UdpSocketImpl final : public UdpSocket {
public:
    UdpSocketImpl(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
    ~UdpSocketImpl() override { close(); }

    bool send_to(const std::string& host, std::uint16_t port, ByteSpan data, std::string& error) override {
        if (fd_ < 0) {
            error = "socket is closed";
            return false;
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        if (!udp_host_address(host, to.sin_addr)) {
            error = "cannot resolve " + host;
            return false;
        }
        ssize_t n;
        do {
            n = ::sendto(fd_, data.data, data.size, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            error = "sendto: " + sys_text();
            return false;
        }
        return true;
    }

    Result<Datagram> receive(std::size_t max_bytes, int timeout_ms, bool cut) override {
        if (fd_ < 0) return Error(error_kind::invalid, "socket is closed");
        const int w = wait_for(fd_, POLLIN, timeout_ms);
        if (w == 0) return Error(error_kind::busy, "nothing arrived");
        if (w < 0) return Error(error_kind::io_error, "poll: " + sys_text());
        if (max_bytes == 0) max_bytes = 1;
        Datagram d;
        d.data.resize(max_bytes);
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n;
        // MSG_TRUNC reports the datagram's real length, so a datagram longer
        // than the buffer is refused rather than silently cut, unless a cut
        // one is asked for.
        do {
            n = ::recvfrom(fd_, d.data.data(), max_bytes, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &len);
        } while (n < 0 && errno == EINTR);
        if (n < 0) return Error(error_kind::io_error, "recvfrom: " + sys_text());
        if (static_cast<std::size_t>(n) > max_bytes) {
            if (!cut) return Error(error_kind::io_error, "recvfrom: " + socket_error_text(EMSGSIZE));
            n = static_cast<ssize_t>(max_bytes);
        }
        d.data.resize(static_cast<std::size_t>(n));
        d.from = address_text(from);
        d.from_port = ntohs(from.sin_port);
        return d;
    }

    int receive_into(std::uint8_t* buffer, int size, int timeout_ms, std::string& error) override {
        if (fd_ < 0) {
            error = "socket is closed";
            return -2;
        }
        const int w = wait_for(fd_, POLLIN, timeout_ms);
        if (w == 0) return -1;
        if (w < 0) {
            error = "poll: " + sys_text();
            return -2;
        }
        ssize_t n;
        do {
            n = ::recv(fd_, buffer, size > 0 ? static_cast<std::size_t>(size) : 0, 0);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            error = "recv: " + sys_text();
            return -2;
        }
        return static_cast<int>(n);
    }

    std::uint16_t port() const override { return port_; }
    void close() override {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_;
    std::uint16_t port_;
};

}  // namespace

void winsock_start() {}

std::string socket_error_text(int code) {
    const std::string t = error_code_text(static_cast<std::uint32_t>(code));
    if (t.rfind("error ", 0) == 0) return "winsock error " + std::to_string(code);
    return t;
}

int wait_readable(const std::vector<int>& handles, std::vector<std::uint8_t>& ready, int timeout_ms) {
    std::vector<pollfd> polls(handles.size());
    for (std::size_t i = 0; i < handles.size(); ++i) polls[i] = pollfd{handles[i], POLLIN, 0};
    ready.assign(handles.size(), 0);
    int r;
    do {
        r = ::poll(polls.data(), static_cast<nfds_t>(polls.size()), timeout_ms < 0 ? -1 : timeout_ms);
    } while (r < 0 && errno == EINTR);
    if (r <= 0) return r;
    int count = 0;
    for (std::size_t i = 0; i < polls.size(); ++i)
        if (polls[i].fd >= 0 && (polls[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) {
            ready[i] = 1;
            ++count;
        }
    return count;
}

void pause_ms(int ms) {
    if (ms <= 0) return;
    timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

Result<std::uint32_t> resolve_ipv4(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) {
        return Error(error_kind::not_found, "cannot resolve " + host);
    }
    const std::uint32_t a = reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(res);
    return a;
}

Result<std::unique_ptr<Connection>> tcp_connect(const std::string& host, std::uint16_t port, int timeout_ms) {
    winsock_start();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &res) != 0 || !res) {
        return Error(error_kind::not_found, "cannot resolve " + host);
    }
    sockaddr_in addr{};
    std::memcpy(&addr, res->ai_addr, sizeof addr);
    ::freeaddrinfo(res);

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Error(error_kind::io_error, sys_text());
    set_nonblocking(fd, true);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) {
            const std::string text = sys_text();
            ::close(fd);
            return Error(error_kind::io_error, text);
        }
        if (wait_for(fd, POLLOUT, timeout_ms) <= 0) {
            ::close(fd);
            return Error(error_kind::busy, "connect timed out");
        }
        int pending = 0;
        socklen_t len = sizeof pending;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &len) != 0) pending = errno;
        if (pending != 0) {
            ::close(fd);
            return Error(error_kind::io_error, socket_error_text(pending));
        }
    }
    set_nonblocking(fd, false);
    return std::unique_ptr<Connection>(new TcpConnection(fd, address_text(addr) + ":" + std::to_string(port)));
}

Result<std::unique_ptr<Listener>> tcp_listen_on(const std::string& address, std::uint16_t port, int backlog) {
    winsock_start();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (address.empty()) addr.sin_addr.s_addr = htonl(INADDR_ANY);
    else if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1)
        return Error(error_kind::invalid, address + " is not an IPv4 address");
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Error(error_kind::io_error, sys_text());
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0) {
        const std::string text = sys_text();
        ::close(fd);
        return Error(error_kind::io_error, "listen on " + std::to_string(port) + ": " + text);
    }
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
    return std::unique_ptr<Listener>(new TcpListener(fd, ntohs(bound.sin_port)));
}

Result<std::unique_ptr<Listener>> tcp_listen(std::uint16_t port, bool loopback) {
    return tcp_listen_on(loopback ? "127.0.0.1" : "", port, 1024);
}

Result<std::unique_ptr<Connection>> pipe_connect(const std::string& path, int timeout_ms) {
    winsock_start();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        return Error(error_kind::io_error, path + ": " + socket_error_text(ENAMETOOLONG));
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // A pipe with no time-out gets a short default wait, as on Windows.
    const int wait = timeout_ms > 0 ? timeout_ms : 50;
    const std::int64_t deadline = now_ms() + wait;
    for (;;) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return Error(error_kind::io_error, path + ": " + sys_text());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            return std::unique_ptr<Connection>(new PipeConnection(fd, path));
        }
        const int e = errno;
        ::close(fd);
        if (e == ENOENT || e == ECONNREFUSED || e == ENOTSOCK) {
            return Error(error_kind::not_found,
                         path + ": no agent is listening on this pipe (" + socket_error_text(e) + ")");
        }
        if (e != EAGAIN && e != EINTR) return Error(error_kind::io_error, path + ": " + socket_error_text(e));
        // Every instance is busy: wait for one to come free.
        if (now_ms() >= deadline) return Error(error_kind::busy, path + ": the agent is busy with other clients");
        pause_ms(1);
    }
}

Result<std::unique_ptr<UdpSocket>> udp_open(const std::string& bind_address, std::uint16_t port) {
    winsock_start();
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Error(error_kind::io_error, "socket: " + sys_text());
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (!udp_host_address(bind_address, addr.sin_addr)) {
        ::close(fd);
        return Error(error_kind::not_found, "cannot resolve " + bind_address);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        const std::string text = sys_text();
        ::close(fd);
        return Error(error_kind::io_error, "bind " + std::to_string(port) + ": " + text);
    }
    // Binding alone leaves the route to pick the interface multicast leaves by.
    if (addr.sin_addr.s_addr != htonl(INADDR_ANY))
        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &addr.sin_addr, sizeof addr.sin_addr);
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
    return std::unique_ptr<UdpSocket>(new UdpSocketImpl(fd, ntohs(bound.sin_port)));
}

}  // namespace ovex::hal
