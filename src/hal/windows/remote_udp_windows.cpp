#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <mstcpip.h>
#include <windows.h>
#include <bcrypt.h>
#include <mmsystem.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "hal/remote_udp.h"

#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

namespace ovex::hal {

namespace {

constexpr int kBufferBytes = 4 * 1024 * 1024;
constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

bool is_mapped(const std::uint8_t a[16]) { return std::memcmp(a, kMapped, 12) == 0; }

SOCKET open_family(int family, std::uint16_t port, std::uint16_t& bound) {
    SOCKET s = ::socket(family, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return INVALID_SOCKET;
    const BOOL yes = TRUE;
    const DWORD zero = 0;
    const int size = kBufferBytes;
    bool good = ::setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&yes), sizeof yes) == 0;
    if (good && family == AF_INET6)
        good = ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&zero), sizeof zero) == 0;
    if (good) {
        ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), sizeof size);
        ::setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&size), sizeof size);
        sockaddr_storage ss{};
        int len;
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
        good = ::bind(s, reinterpret_cast<sockaddr*>(&ss), len) == 0;
        u_long nonblocking = 1;
        if (good) good = ::ioctlsocket(s, FIONBIO, &nonblocking) == 0;
        if (good) {
            // An ICMP port-unreachable would otherwise fail the next receive.
            BOOL report = FALSE;
            DWORD returned = 0;
            ::WSAIoctl(s, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr, nullptr);
            len = sizeof ss;
            good = ::getsockname(s, reinterpret_cast<sockaddr*>(&ss), &len) == 0;
            bound = family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port)
                                       : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
        }
    }
    if (!good) {
        ::closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

}  // namespace

bool remote_network_start() {
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] {
        // Lets the loop's 1-2 ms waits and sleeps be as short as asked.
        timeBeginPeriod(1);
        WSADATA data;
        started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    return started;
}

std::uint64_t remote_clock_us() {
    static const std::uint64_t frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<std::uint64_t>(f.QuadPart);
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    const std::uint64_t t = static_cast<std::uint64_t>(c.QuadPart);
    return t / frequency * 1000000u + t % frequency * 1000000u / frequency;
}

void remote_random_bytes(void* out, std::size_t size) {
    auto* p = static_cast<std::uint8_t*>(out);
    while (size > 0) {
        const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
        if (BCryptGenRandom(nullptr, p, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
            std::fputs("vistarune: this machine gives no random numbers\n", stderr);
            std::fflush(stderr);
            std::abort();
        }
        p += piece;
        size -= piece;
    }
}

Result<std::unique_ptr<DualUdp>> DualUdp::open(std::uint16_t port) {
    if (!remote_network_start()) return Error(error_kind::io_error, "no network on this machine");
    std::uint16_t bound = 0;
    SOCKET s = open_family(AF_INET6, port, bound);
    const bool v6 = s != INVALID_SOCKET;
    if (s == INVALID_SOCKET) s = open_family(AF_INET, port, bound);
    if (s == INVALID_SOCKET) return Error(error_kind::io_error, "cannot open UDP port " + std::to_string(port));
    return std::unique_ptr<DualUdp>(new DualUdp(static_cast<std::intptr_t>(s), v6, bound));
}

DualUdp::~DualUdp() { ::closesocket(static_cast<SOCKET>(handle_)); }

namespace {

// One datagram if one is queued: its length, or minus the system's error
// (WSAEWOULDBLOCK when none is).
int receive_queued(SOCKET s, DualAddress& from, std::uint8_t* buffer, std::size_t size) {
    sockaddr_storage ss{};
    int len = sizeof ss;
    const int n = ::recvfrom(s, reinterpret_cast<char*>(buffer), static_cast<int>(size), 0,
                             reinterpret_cast<sockaddr*>(&ss), &len);
    if (n < 0) return -WSAGetLastError();
    from = DualAddress{};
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
    return n;
}

// 1 once a datagram is waiting, 0 when the wait ran out, -1 when the handle
// is no longer a socket.
int wait_for_datagram(SOCKET s, std::int64_t wait_us) {
    WSAPOLLFD p{};
    p.fd = s;
    p.events = POLLRDNORM;
    const int r = WSAPoll(&p, 1, static_cast<INT>(std::max<std::int64_t>(1, wait_us / 1000)));
    if (r == SOCKET_ERROR && WSAGetLastError() == WSAENOTSOCK) return -1;
    return r > 0 ? 1 : 0;
}

}  // namespace

int DualUdp::receive(DualAddress& from, std::uint8_t* buffer, std::size_t size, std::int64_t wait_us) {
    const SOCKET s = static_cast<SOCKET>(handle_);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int n = receive_queued(s, from, buffer, size);
        if (n >= 0) return n;
        if (-n == WSAENOTSOCK) return -1;
        // WSAEMSGSIZE (a datagram longer than the buffer) and every other
        // error count as nothing arrived.
        if (-n != WSAEWOULDBLOCK) return 0;
        if (attempt == 1 || wait_us <= 0) return 0;
        const int r = wait_for_datagram(s, wait_us);
        if (r <= 0) return r;
    }
    return 0;
}

// No call takes many datagrams at once here: one receive each, waiting only
// for the first; one longer than its slot is dropped and the next tried.
int DualUdp::receive_batch(ReceiveSlot* slots, std::size_t count, std::int64_t wait_us) {
    const SOCKET s = static_cast<SOCKET>(handle_);
    std::size_t filled = 0;
    bool waited = false;
    while (filled < count) {
        ReceiveSlot& slot = slots[filled];
        const int n = receive_queued(s, slot.from, slot.buffer, slot.capacity);
        if (n >= 0) {
            slot.size = static_cast<std::size_t>(n);
            ++filled;
            continue;
        }
        if (-n == WSAENOTSOCK) return filled > 0 ? static_cast<int>(filled) : -1;
        if (-n == WSAEMSGSIZE) continue;  // that one is gone; the next may fit
        if (-n != WSAEWOULDBLOCK || filled > 0 || waited || wait_us <= 0) break;
        waited = true;
        const int r = wait_for_datagram(s, wait_us);
        if (r < 0) return -1;
        if (r == 0) break;
    }
    return static_cast<int>(filled);
}

bool DualUdp::send(const DualAddress& to, const std::uint8_t* data, std::size_t size) {
    sockaddr_storage ss{};
    int len;
    if (ipv6_) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        std::memcpy(&a->sin6_addr, to.address, 16);
        a->sin6_port = htons(to.port);
        len = sizeof(sockaddr_in6);
    } else {
        if (!is_mapped(to.address)) return false;
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        std::memcpy(&a->sin_addr, to.address + 12, 4);
        a->sin_port = htons(to.port);
        len = sizeof(sockaddr_in);
    }
    const int n = ::sendto(static_cast<SOCKET>(handle_), reinterpret_cast<const char*>(data), static_cast<int>(size), 0,
                           reinterpret_cast<sockaddr*>(&ss), len);
    return n >= 0 && static_cast<std::size_t>(n) == size;
}

bool DualUdp::send_hop_limited(const DualAddress& to, const std::uint8_t* data, std::size_t size, int hops) {
    // The limit is the socket's for the one send, then the old one again;
    // IPv4 datagrams of a dual-stack socket follow the IPv4 option.
    const SOCKET s = static_cast<SOCKET>(handle_);
    const bool v4 = !ipv6_ || is_mapped(to.address);
    const int level = v4 ? IPPROTO_IP : IPPROTO_IPV6;
    const int name = v4 ? IP_TTL : IPV6_UNICAST_HOPS;
    DWORD old = 0;
    int old_len = sizeof old;
    if (::getsockopt(s, level, name, reinterpret_cast<char*>(&old), &old_len) != 0) return send(to, data, size);
    const DWORD low = static_cast<DWORD>(hops);
    if (::setsockopt(s, level, name, reinterpret_cast<const char*>(&low), sizeof low) != 0) return send(to, data, size);
    const bool sent = send(to, data, size);
    ::setsockopt(s, level, name, reinterpret_cast<const char*>(&old), sizeof old);
    return sent;
}

std::vector<std::array<std::uint8_t, 16>> adapter_unicast_addresses() {
    std::vector<std::array<std::uint8_t, 16>> out;
    ULONG size = 32 * 1024;
    std::vector<unsigned char> buffer;
    ULONG r = ERROR_BUFFER_OVERFLOW;
    const ULONG flags = GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_ANYCAST;
    for (int attempt = 0; attempt < 4 && r == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.assign(size, 0);
        r = GetAdaptersAddresses(AF_UNSPEC, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()),
                                 &size);
    }
    if (r != NO_ERROR) return out;
    for (auto* ad = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); ad; ad = ad->Next) {
        if (ad->OperStatus != IfOperStatusUp || ad->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
        for (auto* u = ad->FirstUnicastAddress; u; u = u->Next) {
            const sockaddr* sa = u->Address.lpSockaddr;
            if (!sa) continue;
            std::array<std::uint8_t, 16> a{};
            if (sa->sa_family == AF_INET) {
                std::memcpy(a.data(), kMapped, 12);
                std::memcpy(a.data() + 12, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, 4);
            } else if (sa->sa_family == AF_INET6) {
                std::memcpy(a.data(), &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, 16);
            } else {
                continue;
            }
            out.push_back(a);
        }
    }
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
