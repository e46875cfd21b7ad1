#include "vistarune/relay/relay_link.h"

#include <algorithm>

#include "vistarune/session/udp.h"

namespace ovex::vistarune {

namespace {
constexpr int kSliceMs = 100;
constexpr int kPayloadWaitMs = 10000;
}  // namespace

RelayLink::RelayLink(std::shared_ptr<hal::Connection> conn)
    : conn_(std::move(conn)), description_(conn_ ? conn_->description() : std::string()) {}

RelayLink::~RelayLink() { close(); }

bool RelayLink::send_frame(uint8_t type, std::span<const uint8_t> payload) {
    if (payload.size() > kMaxFramePayload) return false;
    std::vector<uint8_t> frame;
    frame.reserve(5 + payload.size());
    ByteWriter w(frame);
    w.put_u32(static_cast<uint32_t>(payload.size() + 1));
    w.put_u8(type);
    w.put_raw(payload);
    return write(frame);
}

bool RelayLink::write(std::span<const uint8_t> bytes) {
    write_lock_.lock();
    bool ok = false;
    if (!shut_.load() && conn_) {
        ok = conn_->write_all(hal::ByteSpan(bytes.data(), bytes.size()));
        if (!ok) shut_.store(true);
    }
    write_lock_.unlock();
    return ok;
}

int RelayLink::read_some(uint8_t* out, size_t size, int timeout_ms) {
    if (!conn_) return -1;
    const uint64_t deadline = monotonic_us() + uint64_t(std::max(timeout_ms, 0)) * 1000;
    for (;;) {
        if (shut_.load()) return -1;
        const uint64_t now = monotonic_us();
        const int left = now >= deadline ? 0 : static_cast<int>((deadline - now + 999) / 1000);
        const int n = conn_->read_some(hal::MutableByteSpan(out, size), std::min(left, kSliceMs));
        if (n > 0) return n;
        if (n < 0 || !conn_->is_open()) {
            shut_.store(true);
            return -1;
        }
        if (left <= kSliceMs) return 0;
    }
}

RelayLink::Read RelayLink::read_frame(uint8_t& type, std::vector<uint8_t>& payload, int header_timeout_ms) {
    uint64_t deadline = monotonic_us() + uint64_t(std::max(header_timeout_ms, 0)) * 1000;
    bool begun = false;
    uint8_t buffer[4096];
    for (;;) {
        switch (cutter_.next(type, payload)) {
        case FrameCutter::Step::frame:
            return Read::frame;
        case FrameCutter::Step::bad_length:
            shut();
            return Read::bad_length;
        case FrameCutter::Step::need_more:
            break;
        }
        // Once the header is in, the rest of the frame gets its own wait.
        if (!begun && cutter_.buffered() > 4) {
            begun = true;
            deadline = monotonic_us() + uint64_t(kPayloadWaitMs) * 1000;
        }
        const uint64_t now = monotonic_us();
        if (now >= deadline) return Read::timeout;
        const int n = read_some(buffer, sizeof buffer, static_cast<int>((deadline - now + 999) / 1000));
        if (n < 0) return Read::closed;
        if (n > 0) cutter_.push(buffer, static_cast<size_t>(n));
    }
}

void RelayLink::shut() { shut_.store(true); }

void RelayLink::close() {
    shut_.store(true);
    write_lock_.lock();
    if (conn_) conn_->close();
    write_lock_.unlock();
}

}  // namespace ovex::vistarune
