#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "hal/connection.h"
#include "hal/text.h"
#include "hal/udp.h"

namespace ovex::hal {

namespace {

constexpr std::size_t kPiece = 1 << 20;
constexpr std::size_t kBoundedPiece = 64 << 10;
// How long a bounded write waits for room before it tries a send anyway.
constexpr int kRoomSliceMs = 50;
// The send buffer of a socket whose writes are bounded. Left to itself the
// system takes a send of any size at once, whatever the peer takes, so a
// write could never see a peer that stopped reading; set explicitly, what
// it holds for the peer stays within this, and room is reported only once
// the peer has acknowledged enough. A megabyte keeps a fast peer as fast
// as the system's own choice.
constexpr int kBoundedSendBuffer = 1 << 20;
// How finely the wait for the peer to take the rest tells progress.
constexpr int kHeldStep = 4096;

std::string wsa_text() { return socket_error_text(WSAGetLastError()); }

// The events that came (never 0), 0 time-out, -1 failure.
int poll_events(SOCKET s, short events, int timeout_ms) {
    WSAPOLLFD p{};
    p.fd = s;
    p.events = events;
    const int r = WSAPoll(&p, 1, timeout_ms < 0 ? -1 : timeout_ms);
    if (r == SOCKET_ERROR) return -1;
    if (r == 0) return 0;
    return p.revents != 0 ? p.revents : POLLNVAL;
}

// 1 ready, 0 time-out, -1 failure.
int wait_for(SOCKET s, short events, int timeout_ms) {
    const int r = poll_events(s, events, timeout_ms);
    return r > 0 ? 1 : r;
}

// Whether what poll_events gave holds bytes to read (or the end of the
// stream).
bool brought_input(int r) { return r > 0 && (r & POLLRDNORM) != 0; }

std::string address_text(const sockaddr_in& a) {
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return text;
}

class TcpConnection final : public Connection {
public:
    TcpConnection(SOCKET s, std::string description) : socket_(s), description_(std::move(description)) {
        const BOOL one = TRUE;
        setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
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
            if (socket_ == INVALID_SOCKET) return false;
            const int w = wait_for(socket_, POLLRDNORM, timeout_ms);
            if (w == 0) return false;
            if (w < 0) {
                ended_.exchange(1);
                return false;
            }
            const int n = recv(socket_, reinterpret_cast<char*>(out.data + done),
                               static_cast<int>(std::min(kPiece, out.size - done)), 0);
            if (n <= 0) {
                ended_.exchange(1);
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    int read_some(MutableByteSpan out, int timeout_ms) override {
        if (out.size == 0) return 0;
        if (socket_ == INVALID_SOCKET) return -1;
        const int w = wait_for(socket_, POLLRDNORM, timeout_ms);
        if (w == 0) return 0;
        if (w < 0) {
            ended_.exchange(1);
            return -1;
        }
        const int n = recv(socket_, reinterpret_cast<char*>(out.data), static_cast<int>(std::min(kPiece, out.size)), 0);
        if (n < 0) {
            ended_.exchange(1);
            return -1;
        }
        if (n == 0) ended_.exchange(1);
        return n;
    }

    std::string description() const override { return description_; }
    void close() override {
        ended_.exchange(1);
        if (socket_ != INVALID_SOCKET) {
            closesocket(socket_);
            socket_ = INVALID_SOCKET;
        }
    }
    bool is_open() const override { return socket_ != INVALID_SOCKET && ended_.load() == 0; }
    int native_handle() const override { return socket_ == INVALID_SOCKET ? -1 : static_cast<int>(socket_); }
    std::int64_t buffered_bytes() const override { return -1; }
    void shutdown_write() override {
        if (socket_ != INVALID_SOCKET) shutdown(socket_, SD_SEND);
    }

private:
    // write_all, or with `watch` write_until_readable: the bytes sent, -1 on
    // failure.
    std::int64_t send_bytes(ByteSpan bytes, bool watch) {
        const int limit = write_timeout_ms_.load();
        // With a time-out the socket sends without blocking for the call,
        // so each send takes only the room there is, and the time-out
        // bounds how long the peer may take nothing at all. A watching send
        // never blocks either: its waits ask for readability too.
        const bool nonblocking = limit >= 0 || watch;
        if (nonblocking) {
            bound_send_buffer();
            set_blocking(false);
        }
        // The system may take a whole send while it has any room, so the
        // pieces are kept small enough that a slow reader frees room for
        // the next one well within the time-out.
        const std::size_t most = nonblocking ? kBoundedPiece : kPiece;
        const short also = watch ? POLLRDNORM : 0;
        start_run(watch);
        // The clock is read only where a time-out bounds the send.
        ULONGLONG last_taken = limit < 0 ? 0 : (watch ? run_taken_ : GetTickCount64());
        bool said_room = false;
        bool ok = true;
        bool came = false;  // the peer has something to read
        std::size_t done = 0;
        while (ok && !came && done < bytes.size) {
            if (socket_ == INVALID_SOCKET) return -1;
            if (watch && brought_input(poll_events(socket_, POLLRDNORM, 0))) {
                // What comes may never end (interim answers without end):
                // it does not stop the bound.
                if (limit >= 0 && GetTickCount64() - last_taken >= static_cast<ULONGLONG>(limit)) {
                    set_failure(stalled_peer_text(limit));
                    ok = false;
                } else {
                    came = true;
                }
                continue;
            }
            const int piece = static_cast<int>(std::min(most, bytes.size - done));
            const int n = send(socket_, reinterpret_cast<const char*>(bytes.data + done), piece, 0);
            if (n == SOCKET_ERROR && nonblocking && WSAGetLastError() == WSAEWOULDBLOCK) {
                int slice = kRoomSliceMs;
                if (limit >= 0) {
                    const ULONGLONG waited = GetTickCount64() - last_taken;
                    if (waited >= static_cast<ULONGLONG>(limit)) {
                        set_failure(stalled_peer_text(limit));
                        ok = false;
                        continue;
                    }
                    slice = static_cast<int>(std::min<ULONGLONG>(limit - waited, kRoomSliceMs));
                }
                // The socket reports room only once much of its buffer is
                // free, which a slow but steady reader may take longer than
                // the time-out to make; so the wait is cut into slices, each
                // followed by a send that takes whatever room there is.
                if (said_room) {
                    // It said there was room and the send found none: wait
                    // the slice out rather than ask again at once.
                    said_room = false;
                    if (watch) came = brought_input(poll_events(socket_, POLLRDNORM, slice));
                    else Sleep(static_cast<DWORD>(slice));
                    continue;
                }
                const int r = poll_events(socket_, static_cast<short>(POLLWRNORM | also), slice);
                if (r < 0) ok = false;
                else if (watch && brought_input(r)) came = true;
                said_room = r > 0;
            } else if (n <= 0) {
                ok = false;
            } else {
                done += static_cast<std::size_t>(n);
                said_room = false;
                if (limit >= 0) last_taken = GetTickCount64();
                if (watch) {
                    run_taken_ = last_taken;
                    run_held_ = -1;  // more is held than was last counted
                }
            }
        }
        if (!ok) {
            ended_.exchange(1);
            return -1;
        }
        if (nonblocking) set_blocking(true);
        return static_cast<std::int64_t>(done);
    }

    // The system has no count of unacknowledged bytes to ask here (the
    // query for one is refused where it is missing), but it reports room
    // only while what it holds for the peer is below the send buffer's
    // size. So the buffer is shrunk for a moment to a size and room asked
    // for: room at the smallest size means the peer has acknowledged all
    // but a few bytes, and the smallest size with room tells, to a step,
    // how much it still holds, so a peer that takes slowly is told from
    // one that takes nothing. wait_taken, or with `watch`
    // wait_taken_until_readable: 1, 0 or -1.
    int wait_until_taken(bool watch) {
        const int limit = write_timeout_ms_.load();
        if (socket_ == INVALID_SOCKET) return -1;
        start_run(watch);
        if (limit < 0 || !bounded_buffer_) return 1;
        // The system may hold more than the size asked (it doubles it
        // for its own bookkeeping where it is Linux underneath).
        constexpr int kTop = 4 * kBoundedSendBuffer / kHeldStep;
        int held = watch ? run_held_ : -1;  // steps still held, once known
        ULONGLONG last_taken = watch ? run_taken_ : GetTickCount64();
        int pause = 0;  // ms: a small request is acknowledged at once on a near peer
        for (;;) {
            const int now_held = held_steps(held < 0 ? kTop + 1 : held);
            if (now_held <= 0) {
                restore_send_buffer();
                return 1;  // all taken, or a failure the next read tells of
            }
            if (held < 0 || now_held < held) last_taken = GetTickCount64();
            held = now_held;
            if (watch) {
                run_taken_ = last_taken;
                run_held_ = held;
            }
            const ULONGLONG waited = GetTickCount64() - last_taken;
            if (waited >= static_cast<ULONGLONG>(limit)) {
                restore_send_buffer();
                set_failure(stalled_peer_text(limit));
                ended_.exchange(1);
                return -1;
            }
            const DWORD wait = static_cast<DWORD>(std::min<ULONGLONG>(pause, limit - waited));
            if (!watch) {
                Sleep(wait);
            } else if (brought_input(poll_events(socket_, POLLRDNORM, static_cast<int>(wait)))) {
                restore_send_buffer();
                return 0;
            }
            pause = std::min(pause == 0 ? 1 : pause * 2, kRoomSliceMs);
        }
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
            run_taken_ = GetTickCount64();
            run_held_ = -1;
        }
    }

    void set_blocking(bool on) {
        u_long nonblocking = on ? 0 : 1;
        ioctlsocket(socket_, FIONBIO, &nonblocking);
    }
    void set_send_buffer(int bytes) {
        setsockopt(socket_, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
    }
    void bound_send_buffer() {
        if (bounded_buffer_) return;
        set_send_buffer(kBoundedSendBuffer);
        bounded_buffer_ = true;
    }
    void restore_send_buffer() { set_send_buffer(kBoundedSendBuffer); }
    // With the send buffer at `bytes`: 1 room, 0 none, -1 an error or a
    // hang-up.
    int room_at(int bytes) {
        set_send_buffer(bytes);
        WSAPOLLFD p{};
        p.fd = socket_;
        p.events = POLLWRNORM;
        if (WSAPoll(&p, 1, 0) == SOCKET_ERROR || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return -1;
        return (p.revents & POLLWRNORM) ? 1 : 0;
    }
    // The steps of kHeldStep bytes the system still holds for the peer,
    // known to be at most `most`: 0 when less than one step is held (a
    // buffer of size 0 means no buffer at all to some systems, so that
    // size tells nothing), or on failure.
    int held_steps(int most) {
        const int least = room_at(kHeldStep);
        if (least != 0) return 0;
        // The smallest size with room, in (1, most]; `most` itself when
        // there is none below it.
        int low = 1, high = most;
        while (high - low > 1) {
            const int mid = low + (high - low) / 2;
            const int r = room_at(mid * kHeldStep);
            if (r < 0) return 0;
            if (r > 0) high = mid;
            else low = mid;
        }
        return high;
    }
    void set_failure(std::string text) {
        std::lock_guard<std::mutex> hold(failure_lock_);
        failure_ = std::move(text);
    }

    SOCKET socket_;
    std::string description_;
    std::atomic<std::uint8_t> ended_{0};
    std::atomic<int> write_timeout_ms_{-1};
    bool bounded_buffer_ = false;
    bool in_run_ = false;
    ULONGLONG run_taken_ = 0;  // when the peer last took something in the run
    int run_held_ = -1;        // steps held when last counted in the run
    mutable std::mutex failure_lock_;
    std::string failure_;
};

class TcpListener final : public Listener {
public:
    TcpListener(SOCKET s, std::uint16_t port) : socket_(s), port_(port) {}
    ~TcpListener() override { close(); }

    Result<std::unique_ptr<Connection>> accept(int timeout_ms) override {
        if (socket_ == INVALID_SOCKET) return Error(error_kind::io_error, socket_error_text(WSAENOTSOCK));
        const int w = wait_for(socket_, POLLRDNORM, timeout_ms);
        if (w == 0) return Error(error_kind::busy, "");
        if (w < 0) return Error(error_kind::io_error, wsa_text());
        sockaddr_in peer{};
        int len = sizeof peer;
        const SOCKET s = ::accept(socket_, reinterpret_cast<sockaddr*>(&peer), &len);
        if (s == INVALID_SOCKET) return Error(error_kind::io_error, wsa_text());
        try {
            return std::unique_ptr<Connection>(
                new TcpConnection(s, address_text(peer) + ":" + std::to_string(ntohs(peer.sin_port))));
        } catch (const std::bad_alloc&) {
            // Not kept, so not left open and unanswered either.
            refuse_unkept(s);
            return Error(error_kind::busy, std::string());
        }
    }
    std::uint16_t port() const override { return port_; }
    int native_handle() const override { return socket_ == INVALID_SOCKET ? -1 : static_cast<int>(socket_); }
    void set_refusal(ByteSpan bytes) override { refusal_ = bytes; }
    void close() override {
        if (socket_ != INVALID_SOCKET) {
            closesocket(socket_);
            socket_ = INVALID_SOCKET;
        }
    }

private:
    void refuse_unkept(SOCKET s) const {
        if (refusal_.size > 0 &&
            ::send(s, reinterpret_cast<const char*>(refusal_.data), static_cast<int>(refusal_.size), 0) > 0) {
            ::shutdown(s, SD_SEND);
            char piece[4096];
            const ULONGLONG until = GetTickCount64() + 100;
            for (ULONGLONG now = GetTickCount64(); now < until; now = GetTickCount64()) {
                if (wait_for(s, POLLRDNORM, static_cast<int>(until - now)) <= 0) break;
                if (::recv(s, piece, sizeof piece, 0) <= 0) break;
            }
        }
        closesocket(s);
    }

    SOCKET socket_;
    std::uint16_t port_;
    ByteSpan refusal_;
};

}  // namespace

class PipeConnection final : public Connection {
public:
    PipeConnection(HANDLE h, std::string path) : pipe_(h), path_(std::move(path)) {}
    ~PipeConnection() override { close(); }

    bool write_all(ByteSpan bytes) override {
        std::size_t done = 0;
        while (done < bytes.size) {
            if (pipe_ == INVALID_HANDLE_VALUE) return false;
            DWORD n = 0;
            const DWORD piece = static_cast<DWORD>(std::min(kPiece, bytes.size - done));
            if (!WriteFile(pipe_, bytes.data + done, piece, &n, nullptr) || n == 0) {
                closed_.exchange(1);
                return false;
            }
            done += n;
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
        if (pipe_ != INVALID_HANDLE_VALUE) {
            FlushFileBuffers(pipe_);
            CloseHandle(pipe_);
            pipe_ = INVALID_HANDLE_VALUE;
        }
    }
    bool is_open() const override { return pipe_ != INVALID_HANDLE_VALUE && closed_.load() == 0; }
    int native_handle() const override { return -1; }
    std::int64_t buffered_bytes() const override { return -1; }

private:
    // Polls the pipe's byte count every millisecond up to the time-out, then
    // reads what is there: bytes read, 0 on time-out or an empty read, -1 on
    // failure.
    int read_piece(std::uint8_t* p, std::size_t want, int timeout_ms) {
        if (pipe_ == INVALID_HANDLE_VALUE) return -1;
        const ULONGLONG start = GetTickCount64();
        DWORD available = 0;
        for (;;) {
            if (!PeekNamedPipe(pipe_, nullptr, 0, nullptr, &available, nullptr)) {
                closed_.exchange(1);
                return -1;
            }
            if (available > 0) break;
            if (timeout_ms >= 0 && GetTickCount64() >= start + static_cast<ULONGLONG>(timeout_ms)) return 0;
            Sleep(1);
        }
        const DWORD n = static_cast<DWORD>(std::min<std::size_t>({want, available, kPiece}));
        DWORD got = 0;
        if (!ReadFile(pipe_, p, n, &got, nullptr)) {
            closed_.exchange(1);
            return -1;
        }
        return static_cast<int>(got);
    }

    HANDLE pipe_;
    std::string path_;
    std::atomic<std::uint8_t> closed_{0};
};

namespace {

bool udp_host_address(const std::string& host, in_addr& out) {
    if (host.empty() || host == "0.0.0.0") {
        out.s_addr = htonl(INADDR_ANY);
        return true;
    }
    if (host == "255.255.255.255") {
        out.s_addr = htonl(INADDR_BROADCAST);
        return true;
    }
    if (inet_pton(AF_INET, host.c_str(), &out) == 1) return true;
    auto r = resolve_ipv4(host);
    if (!r.ok) return false;
    out.s_addr = r.value();
    return true;
}

class UdpSocketImpl final : public UdpSocket {
public:
    UdpSocketImpl(SOCKET s, std::uint16_t port) : socket_(s), port_(port) {}
    ~UdpSocketImpl() override { close(); }

    bool send_to(const std::string& host, std::uint16_t port, ByteSpan data, std::string& error) override {
        if (socket_ == INVALID_SOCKET) {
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
        if (sendto(socket_, reinterpret_cast<const char*>(data.data), static_cast<int>(data.size), 0,
                   reinterpret_cast<sockaddr*>(&to), sizeof to) == SOCKET_ERROR) {
            error = "sendto: " + wsa_text();
            return false;
        }
        return true;
    }

    Result<Datagram> receive(std::size_t max_bytes, int timeout_ms, bool cut) override {
        if (socket_ == INVALID_SOCKET) return Error(error_kind::invalid, "socket is closed");
        const int w = wait_for(socket_, POLLRDNORM, timeout_ms);
        if (w == 0) return Error(error_kind::busy, "nothing arrived");
        if (w < 0) return Error(error_kind::io_error, "poll: " + wsa_text());
        if (max_bytes == 0) max_bytes = 1;
        Datagram d;
        d.data.resize(max_bytes);
        sockaddr_in from{};
        int len = sizeof from;
        int n = recvfrom(socket_, d.data.data(), static_cast<int>(max_bytes), 0, reinterpret_cast<sockaddr*>(&from),
                         &len);
        if (n == SOCKET_ERROR) {
            const int e = WSAGetLastError();
            // A datagram longer than the buffer fills it and reports
            // WSAEMSGSIZE; the rest of it is gone either way.
            if (e != WSAEMSGSIZE || !cut) return Error(error_kind::io_error, "recvfrom: " + socket_error_text(e));
            n = static_cast<int>(max_bytes);
        }
        d.data.resize(static_cast<std::size_t>(n));
        d.from = address_text(from);
        d.from_port = ntohs(from.sin_port);
        return d;
    }

    int receive_into(std::uint8_t* buffer, int size, int timeout_ms, std::string& error) override {
        if (socket_ == INVALID_SOCKET) {
            error = "socket is closed";
            return -2;
        }
        const int w = wait_for(socket_, POLLRDNORM, timeout_ms);
        if (w == 0) return -1;
        if (w < 0) {
            error = "poll: " + wsa_text();
            return -2;
        }
        const int n = recv(socket_, reinterpret_cast<char*>(buffer), size, 0);
        if (n == SOCKET_ERROR) {
            const int e = WSAGetLastError();
            if (e == WSAEMSGSIZE) return size;  // cut to the buffer
            error = "recv: " + socket_error_text(e);
            return -2;
        }
        return n;
    }

    std::uint16_t port() const override { return port_; }
    void close() override {
        if (socket_ != INVALID_SOCKET) {
            closesocket(socket_);
            socket_ = INVALID_SOCKET;
        }
    }

private:
    SOCKET socket_;
    std::uint16_t port_;
};

}  // namespace

void winsock_start() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}

std::string socket_error_text(int code) {
    wchar_t buf[256];
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                   static_cast<DWORD>(code), 0, buf, 256, nullptr);
    if (n == 0) return "winsock error " + std::to_string(code);
    std::string out = utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(buf), n));
    while (!out.empty() && (out.back() == '\r' || out.back() == '\n')) out.pop_back();
    return out;
}

int wait_readable(const std::vector<int>& handles, std::vector<std::uint8_t>& ready, int timeout_ms) {
    // Negative handles are left out: WSAPoll refuses the whole call for one.
    std::vector<WSAPOLLFD> polls;
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < handles.size(); ++i) {
        if (handles[i] < 0) continue;
        WSAPOLLFD p{};
        p.fd = static_cast<SOCKET>(handles[i]);
        p.events = POLLRDNORM;
        polls.push_back(p);
        at.push_back(i);
    }
    ready.assign(handles.size(), 0);
    if (polls.empty()) {
        pause_ms(timeout_ms < 0 ? 1000 : timeout_ms);
        return 0;
    }
    const int r = WSAPoll(polls.data(), static_cast<ULONG>(polls.size()), timeout_ms < 0 ? -1 : timeout_ms);
    if (r == SOCKET_ERROR) return -1;
    int count = 0;
    for (std::size_t k = 0; k < polls.size(); ++k)
        if (polls[k].revents & (POLLRDNORM | POLLHUP | POLLERR | POLLNVAL)) {
            ready[at[k]] = 1;
            ++count;
        }
    return count;
}

void pause_ms(int ms) {
    if (ms > 0) Sleep(static_cast<DWORD>(ms));
}

Result<std::uint32_t> resolve_ipv4(const std::string& host) {
    winsock_start();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) {
        return Error(error_kind::not_found, "cannot resolve " + host);
    }
    const std::uint32_t a = reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(res);
    return a;
}

Result<std::unique_ptr<Connection>> tcp_connect(const std::string& host, std::uint16_t port, int timeout_ms) {
    winsock_start();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &res) != 0 || !res) {
        return Error(error_kind::not_found, "cannot resolve " + host);
    }
    sockaddr_in addr{};
    std::memcpy(&addr, res->ai_addr, sizeof addr);
    freeaddrinfo(res);

    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return Error(error_kind::io_error, wsa_text());
    u_long nonblocking = 1;
    ioctlsocket(s, FIONBIO, &nonblocking);
    if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == SOCKET_ERROR) {
        const int e = WSAGetLastError();
        if (e != WSAEWOULDBLOCK) {
            closesocket(s);
            return Error(error_kind::io_error, socket_error_text(e));
        }
        if (wait_for(s, POLLWRNORM, timeout_ms) <= 0) {
            closesocket(s);
            return Error(error_kind::busy, "connect timed out");
        }
        int pending = 0;
        int len = sizeof pending;
        if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending), &len) != 0) {
            pending = WSAGetLastError();
        }
        if (pending != 0) {
            closesocket(s);
            return Error(error_kind::io_error, socket_error_text(pending));
        }
    }
    nonblocking = 0;
    ioctlsocket(s, FIONBIO, &nonblocking);
    return std::unique_ptr<Connection>(new TcpConnection(s, address_text(addr) + ":" + std::to_string(port)));
}

Result<std::unique_ptr<Listener>> tcp_listen_on(const std::string& address, std::uint16_t port, int backlog) {
    winsock_start();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (address.empty()) addr.sin_addr.s_addr = htonl(INADDR_ANY);
    else if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1)
        return Error(error_kind::invalid, address + " is not an IPv4 address");
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return Error(error_kind::io_error, wsa_text());
    // Exclusive use: plain address reuse on Windows would let another
    // program bind the same port and take this listener's connections.
    const BOOL one = TRUE;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == SOCKET_ERROR || listen(s, backlog) == SOCKET_ERROR) {
        const std::string text = wsa_text();
        closesocket(s);
        return Error(error_kind::io_error, "listen on " + std::to_string(port) + ": " + text);
    }
    sockaddr_in bound{};
    int len = sizeof bound;
    getsockname(s, reinterpret_cast<sockaddr*>(&bound), &len);
    return std::unique_ptr<Listener>(new TcpListener(s, ntohs(bound.sin_port)));
}

Result<std::unique_ptr<Listener>> tcp_listen(std::uint16_t port, bool loopback) {
    return tcp_listen_on(loopback ? "127.0.0.1" : "", port, 1024);
}

Result<std::unique_ptr<Connection>> pipe_connect(const std::string& path, int timeout_ms) {
    winsock_start();
    std::wstring wide;
    for (unsigned char c : path) wide.push_back(static_cast<wchar_t>(c));
    const DWORD wait = timeout_ms > 0 ? static_cast<DWORD>(timeout_ms) : NMPWAIT_USE_DEFAULT_WAIT;
    if (!WaitNamedPipeW(wide.c_str(), wait)) {
        const DWORD e = GetLastError();
        if (e == ERROR_SEM_TIMEOUT) return Error(error_kind::busy, path + ": the agent is busy with other clients");
        if (e == ERROR_FILE_NOT_FOUND) {
            return Error(error_kind::not_found,
                         path + ": no agent is listening on this pipe (" + socket_error_text(static_cast<int>(e)) + ")");
        }
        return Error(error_kind::io_error, path + ": " + socket_error_text(static_cast<int>(e)));
    }
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PIPE_BUSY) {
            return Error(error_kind::not_found,
                         path + ": no agent is listening on this pipe (" + socket_error_text(static_cast<int>(e)) + ")");
        }
        return Error(error_kind::io_error, path + ": " + socket_error_text(static_cast<int>(e)));
    }
    DWORD mode = PIPE_READMODE_BYTE | PIPE_WAIT;
    SetNamedPipeHandleState(h, &mode, nullptr, nullptr);
    return std::unique_ptr<Connection>(new PipeConnection(h, path));
}

Result<std::unique_ptr<UdpSocket>> udp_open(const std::string& bind_address, std::uint16_t port) {
    winsock_start();
    const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return Error(error_kind::io_error, "socket: " + wsa_text());
    const BOOL one = TRUE;
    setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&one), sizeof one);
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (!udp_host_address(bind_address, addr.sin_addr)) {
        closesocket(s);
        return Error(error_kind::not_found, "cannot resolve " + bind_address);
    }
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == SOCKET_ERROR) {
        const std::string text = wsa_text();
        closesocket(s);
        return Error(error_kind::io_error, "bind " + std::to_string(port) + ": " + text);
    }
    // Binding alone leaves the route to pick the interface multicast leaves by.
    if (addr.sin_addr.s_addr != htonl(INADDR_ANY))
        setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, reinterpret_cast<const char*>(&addr.sin_addr), sizeof addr.sin_addr);
    sockaddr_in bound{};
    int len = sizeof bound;
    getsockname(s, reinterpret_cast<sockaddr*>(&bound), &len);
    return std::unique_ptr<UdpSocket>(new UdpSocketImpl(s, ntohs(bound.sin_port)));
}

}  // namespace ovex::hal
