#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hal/posix/udp_address_posix.h"
#include "hal/remote_udp.h"

namespace ovex::hal {

namespace {

constexpr int kBufferBytes = 4 * 1024 * 1024;
using udp_address::kMapped;

int open_family(int family, std::uint16_t port, std::uint16_t& bound) {
    const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int one = 1, zero = 0, size = kBufferBytes;
    bool good = ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) == 0;
    if (good && family == AF_INET6) good = ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero) == 0;
    if (good) {
        // The system may cap the buffers below the request; that is not a failure.
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        sockaddr_storage ss{};
        socklen_t len;
        if (family == AF_INET6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_any;
            a->sin6_port = htons(port);
            len = sizeof(sockaddr_in6);
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&ss);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_ANY);
            a->sin_port = htons(port);
            len = sizeof(sockaddr_in);
        }
        good = ::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0;
        if (good) {
            const int flags = ::fcntl(fd, F_GETFL, 0);
            good = flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
        }
        if (good) {
            len = sizeof ss;
            good = ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0;
            bound = family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port)
                                       : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
        }
    }
    if (!good) {
        ::close(fd);
        return -1;
    }
    return fd;
}

DualAddress dual_address(const sockaddr_storage& ss) {
    DualAddress from;
    if (ss.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
        std::memcpy(from.address, &a->sin6_addr, 16);
        from.port = ntohs(a->sin6_port);
    } else if (ss.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
        std::memcpy(from.address, kMapped, 12);
        std::memcpy(from.address + 12, &a->sin_addr, 4);
        from.port = ntohs(a->sin_port);
    }
    return from;
}

// Waits until fd has something to read: 1 when it has, 0 when the wait ran
// out or failed, -1 when fd is no longer a socket.
int wait_readable(int fd, std::int64_t wait_us) {
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(1, wait_us / 1000)));
    if (r < 0 && errno == EBADF) return -1;
    if (r > 0 && (p.revents & POLLNVAL)) return -1;
    return r > 0 ? 1 : 0;
}

constexpr std::size_t kReceiveBatch = 64;  // datagrams per recvmmsg call

}  // namespace

bool remote_network_start() {
    // Nothing to start: POSIX sockets need no library start, and poll waits
    // are as fine as asked without a timer call.
    return true;
}

std::uint64_t remote_clock_us() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

void remote_random_bytes(void* out, std::size_t size) {
    auto* p = static_cast<std::uint8_t*>(out);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::getrandom(p + done, size - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::fputs("vistarune: this machine gives no random numbers\n", stderr);
            std::fflush(stderr);
            std::abort();
        }
        done += static_cast<std::size_t>(n);
    }
}

Result<std::unique_ptr<DualUdp>> DualUdp::open(std::uint16_t port) {
    if (!remote_network_start()) return Error(error_kind::io_error, "no network on this machine");
    std::uint16_t bound = 0;
    int fd = open_family(AF_INET6, port, bound);
    bool v6 = fd >= 0;
    if (fd < 0) fd = open_family(AF_INET, port, bound);
    if (fd < 0) return Error(error_kind::io_error, "cannot open UDP port " + std::to_string(port));
    return std::unique_ptr<DualUdp>(new DualUdp(fd, v6, bound));
}

DualUdp::~DualUdp() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

int DualUdp::receive(DualAddress& from, std::uint8_t* buffer, std::size_t size, std::int64_t wait_us) {
    const int fd = static_cast<int>(handle_);
    for (int attempt = 0; attempt < 2; ++attempt) {
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        // MSG_TRUNC gives the datagram's real length, so a cut one is seen
        // and counted as nothing, as the other platform reports it.
        const ssize_t n = ::recvfrom(fd, buffer, size, MSG_TRUNC, reinterpret_cast<sockaddr*>(&ss), &len);
        if (n >= 0) {
            if (static_cast<std::size_t>(n) > size) return 0;
            from = dual_address(ss);
            return static_cast<int>(n);
        }
        if (errno == EBADF || errno == ENOTSOCK) return -1;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return 0;
        if (attempt == 1 || wait_us <= 0) return 0;
        const int r = wait_readable(fd, wait_us);
        if (r <= 0) return r;
    }
    return 0;
}

int DualUdp::receive_batch(ReceiveSlot* slots, std::size_t count, std::int64_t wait_us) {
    const int fd = static_cast<int>(handle_);
    // Once the system says it has no recvmmsg, stay with single receives.
    static std::atomic<bool> single_only{false};
    if (single_only) {
        int filled = 0;
        for (std::size_t i = 0; i < count; ++i) {
            ReceiveSlot& s = slots[i];
            const int n = receive(s.from, s.buffer, s.capacity, filled == 0 ? wait_us : 0);
            if (n < 0) return filled > 0 ? filled : -1;
            if (n == 0) break;
            s.size = static_cast<std::size_t>(n);
            ++filled;
        }
        return filled;
    }
    count = std::min(count, kReceiveBatch);
    mmsghdr msgs[kReceiveBatch];
    iovec iov[kReceiveBatch];
    sockaddr_storage names[kReceiveBatch];
    for (std::size_t i = 0; i < count; ++i) {
        iov[i].iov_base = slots[i].buffer;
        iov[i].iov_len = slots[i].capacity;
        msgs[i] = mmsghdr{};
        msgs[i].msg_hdr.msg_name = &names[i];
        msgs[i].msg_hdr.msg_namelen = sizeof names[i];
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        int n;
        do {
            n = ::recvmmsg(fd, msgs, static_cast<unsigned>(count), MSG_DONTWAIT, nullptr);
        } while (n < 0 && errno == EINTR);
        if (n > 0) {
            // A cut datagram is dropped, as receive counts it as nothing;
            // the ones after it move up a slot (or are dropped too, where
            // that slot is too small for them).
            std::size_t filled = 0;
            for (int i = 0; i < n; ++i) {
                if (msgs[i].msg_hdr.msg_flags & MSG_TRUNC) continue;
                ReceiveSlot& s = slots[filled];
                if (static_cast<std::size_t>(i) != filled) {
                    if (msgs[i].msg_len > s.capacity) continue;
                    std::memmove(s.buffer, slots[i].buffer, msgs[i].msg_len);
                }
                s.size = msgs[i].msg_len;
                s.from = dual_address(names[i]);
                ++filled;
            }
            return static_cast<int>(filled);
        }
        if (n == 0) return 0;
        if (errno == ENOSYS) {
            single_only = true;
            return receive_batch(slots, count, wait_us);
        }
        if (errno == EBADF || errno == ENOTSOCK) return -1;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return 0;
        if (attempt == 1 || wait_us <= 0) return 0;
        const int r = wait_readable(fd, wait_us);
        if (r <= 0) return r;
    }
    return 0;
}

bool DualUdp::send(const DualAddress& to, const std::uint8_t* data, std::size_t size) {
    sockaddr_storage ss;
    socklen_t len = 0;
    if (!udp_address::socket_address(to, ipv6_, ss, len)) return false;
    ssize_t n;
    do {
        n = ::sendto(static_cast<int>(handle_), data, size, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&ss), len);
    } while (n < 0 && errno == EINTR);
    return n >= 0 && static_cast<std::size_t>(n) == size;
}

bool DualUdp::send_hop_limited(const DualAddress& to, const std::uint8_t* data, std::size_t size, int hops) {
    sockaddr_storage ss;
    socklen_t len = 0;
    if (!udp_address::socket_address(to, ipv6_, ss, len)) return false;
    // The limit rides on this one datagram, so other threads' sends on the
    // shared socket keep the system's hop limit.
    const bool v4 = ss.ss_family == AF_INET || std::memcmp(to.address, kMapped, 12) == 0;
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int))] = {};
    iovec iov{const_cast<std::uint8_t*>(data), size};
    msghdr m{};
    m.msg_name = &ss;
    m.msg_namelen = len;
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = v4 ? IPPROTO_IP : IPPROTO_IPV6;
    c->cmsg_type = v4 ? IP_TTL : IPV6_HOPLIMIT;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &hops, sizeof hops);
    ssize_t n;
    do {
        n = ::sendmsg(static_cast<int>(handle_), &m, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n >= 0 && static_cast<std::size_t>(n) == size;
}

std::vector<std::array<std::uint8_t, 16>> adapter_unicast_addresses() {
    std::vector<std::array<std::uint8_t, 16>> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || !(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
        std::array<std::uint8_t, 16> a{};
        if (i->ifa_addr->sa_family == AF_INET) {
            std::memcpy(a.data(), kMapped, 12);
            std::memcpy(a.data() + 12, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, 4);
        } else if (i->ifa_addr->sa_family == AF_INET6) {
            std::memcpy(a.data(), &reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr, 16);
        } else {
            continue;
        }
        out.push_back(a);
    }
    ::freeifaddrs(list);
    return out;
}

bool resolve_ipv6_datagram(const std::string& host, std::uint16_t port, DualAddress& out) {
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return false;
    const auto* a = reinterpret_cast<const sockaddr_in6*>(res->ai_addr);
    std::memcpy(out.address, &a->sin6_addr, 16);
    out.port = port;
    ::freeaddrinfo(res);
    return true;
}

}  // namespace ovex::hal
