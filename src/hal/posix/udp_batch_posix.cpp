// Batched datagram sends: one sendmmsg call hands the system up to kPerCall
// datagrams, so a paced burst costs one trip into the kernel rather than one
// per datagram. Where the call is missing, datagrams go one sendto at a time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "hal/remote_udp.h"

namespace ovex::hal {

namespace {

constexpr std::size_t kPerCall = 64;
constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

std::string send_error(int e) {
    if (e == EAGAIN || e == EWOULDBLOCK || e == ENOBUFS) return "no room";
    return std::strerror(e);
}

}  // namespace

std::size_t DualUdp::send_batch(const DualAddress& to, const ByteSpan* datagrams, std::size_t count,
                                std::string& error) {
    error.clear();
    sockaddr_storage ss{};
    socklen_t len;
    if (ipv6_) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        std::memcpy(&a->sin6_addr, to.address, 16);
        a->sin6_port = htons(to.port);
        len = sizeof(sockaddr_in6);
    } else {
        if (count > 0 && std::memcmp(to.address, kMapped, 12) != 0) {
            error = "an IPv4 socket reaches IPv4 addresses only";
            return 0;
        }
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        std::memcpy(&a->sin_addr, to.address + 12, 4);
        a->sin_port = htons(to.port);
        len = sizeof(sockaddr_in);
    }
    const int fd = static_cast<int>(handle_);
    mmsghdr msgs[kPerCall];
    iovec iov[kPerCall];
    std::size_t done = 0;
    // Once the system says it has no sendmmsg, stay with single sends.
    static std::atomic<bool> single_only{false};
    while (done < count) {
        const std::size_t n = std::min(kPerCall, count - done);
        int sent = -1;
        if (!single_only) {
            for (std::size_t i = 0; i < n; ++i) {
                iov[i].iov_base = const_cast<std::uint8_t*>(datagrams[done + i].data);
                iov[i].iov_len = datagrams[done + i].size;
                msgs[i] = mmsghdr{};
                msgs[i].msg_hdr.msg_name = &ss;
                msgs[i].msg_hdr.msg_namelen = len;
                msgs[i].msg_hdr.msg_iov = &iov[i];
                msgs[i].msg_hdr.msg_iovlen = 1;
            }
            do {
                sent = ::sendmmsg(fd, msgs, static_cast<unsigned>(n), MSG_NOSIGNAL);
            } while (sent < 0 && errno == EINTR);
            if (sent < 0 && errno == ENOSYS) single_only = true;
        }
        if (single_only) {
            const ByteSpan& d = datagrams[done];
            ssize_t r;
            do {
                r = ::sendto(fd, d.data, d.size, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&ss), len);
            } while (r < 0 && errno == EINTR);
            if (r >= 0 && static_cast<std::size_t>(r) != d.size) {
                error = "the datagram was cut";
                return done;
            }
            sent = r < 0 ? -1 : 1;
        }
        if (sent < 0) {
            error = send_error(errno);
            return done;
        }
        // A short count is resumed from the first datagram not taken; the
        // call then reports what stopped it.
        done += static_cast<std::size_t>(sent);
        if (sent == 0) {
            error = "no room";
            return done;
        }
    }
    return done;
}

}  // namespace ovex::hal
