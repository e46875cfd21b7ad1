// Batched datagram sends. One sendmmsg call hands the system many datagrams,
// and a run of equal-sized ones goes as a single segmented send that the
// system cuts into datagrams of that size, so a paced burst costs a few trips
// through the stack rather than one per datagram. A path that cannot segment
// turns segmenting off for the socket; a system without sendmmsg gets one
// sendto per datagram.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "hal/posix/udp_address_posix.h"
#include "hal/remote_udp.h"

namespace ovex::hal {

namespace {

constexpr std::size_t kMessages = 64;    // per sendmmsg call
constexpr std::size_t kPieces = 256;     // datagrams per sendmmsg call
constexpr std::size_t kSegments = 64;    // datagrams in one segmented send (the older systems' bound)
constexpr std::size_t kSegmentedBytes = 65000;  // below the largest UDP payload

std::string send_error(int e) {
    if (e == EAGAIN || e == EWOULDBLOCK || e == ENOBUFS) return "no room";
    return std::strerror(e);
}

// How many datagrams from d can go as one segmented send: all of the first
// one's size, but for a last one that may be shorter.
std::size_t run_length(const ByteSpan* d, std::size_t n) {
    const std::size_t size = d[0].size;
    if (size == 0) return 1;
    std::size_t k = 1, total = size;
    while (k < n && k < kSegments && d[k].size <= size && d[k].size > 0 && total + d[k].size <= kSegmentedBytes) {
        total += d[k].size;
        if (d[k++].size < size) break;
    }
    return k;
}

}  // namespace

std::size_t DualUdp::send_batch(const DualAddress& to, const ByteSpan* datagrams, std::size_t count,
                                std::string& error) {
    error.clear();
    sockaddr_storage ss;
    socklen_t len = 0;
    if (count > 0 && !udp_address::socket_address(to, ipv6_, ss, len)) {
        error = "an IPv4 socket reaches IPv4 addresses only";
        return 0;
    }
    const int fd = static_cast<int>(handle_);
    mmsghdr msgs[kMessages];
    std::size_t runs[kMessages];
    iovec iov[kPieces];
    alignas(cmsghdr) unsigned char control[kMessages][CMSG_SPACE(sizeof(std::uint16_t))];
    // Once the system says it has no sendmmsg, stay with single sends.
    static std::atomic<bool> single_only{false};
    std::size_t done = 0;
    while (done < count) {
        int sent = -1;
        std::size_t messages = 0;
        bool first_segmented = false;
        if (!single_only) {
            std::size_t at = done, pieces = 0;
            while (at < count && messages < kMessages && pieces < kPieces) {
                std::size_t k = segmenting_ ? run_length(datagrams + at, count - at) : 1;
                k = std::min(k, kPieces - pieces);
                for (std::size_t i = 0; i < k; ++i) {
                    iov[pieces + i].iov_base = const_cast<std::uint8_t*>(datagrams[at + i].data);
                    iov[pieces + i].iov_len = datagrams[at + i].size;
                }
                mmsghdr& m = msgs[messages];
                m = mmsghdr{};
                m.msg_hdr.msg_name = &ss;
                m.msg_hdr.msg_namelen = len;
                m.msg_hdr.msg_iov = &iov[pieces];
                m.msg_hdr.msg_iovlen = k;
                if (k > 1) {
                    m.msg_hdr.msg_control = control[messages];
                    m.msg_hdr.msg_controllen = sizeof control[messages];
                    cmsghdr* c = CMSG_FIRSTHDR(&m.msg_hdr);
                    c->cmsg_level = SOL_UDP;
                    c->cmsg_type = UDP_SEGMENT;
                    c->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
                    const auto size = static_cast<std::uint16_t>(datagrams[at].size);
                    std::memcpy(CMSG_DATA(c), &size, sizeof size);
                    if (messages == 0) first_segmented = true;
                }
                runs[messages++] = k;
                at += k;
                pieces += k;
            }
            do {
                sent = ::sendmmsg(fd, msgs, static_cast<unsigned>(messages), MSG_NOSIGNAL);
            } while (sent < 0 && errno == EINTR);
            if (sent < 0 && errno == ENOSYS) single_only = true;
            // A path that cannot segment (no checksum offload, a smaller
            // MTU, an old system) refuses the whole send: the same
            // datagrams go again one by one.
            if (sent < 0 && first_segmented && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS) {
                segmenting_ = false;
                continue;
            }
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
            if (r < 0) {
                error = send_error(errno);
                return done;
            }
            ++done;
            continue;
        }
        if (sent < 0) {
            error = send_error(errno);
            return done;
        }
        if (sent == 0) {
            error = "no room";
            return done;
        }
        // A short count is resumed from the first message not taken; the
        // call then reports what stopped it.
        for (int i = 0; i < sent; ++i) done += runs[i];
    }
    return done;
}

}  // namespace ovex::hal
