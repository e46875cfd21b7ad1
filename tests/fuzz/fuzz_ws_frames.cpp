// Reads arbitrary bytes as the frames a websocket peer sends, on the client
// end or the server end: no crash, no read outside the bytes, messages never
// over the limit and text always UTF-8, a close from the peer only with a
// code it may send, and every close leaves the websocket without a
// connection. With the top bit of the first byte the bytes repeat without
// end, as a peer flooding frames would send them: a read whose deadline has
// passed still returns, having read no more than one frame's worth.
// Without it, a large message is sent first while the bytes come in (the
// peer speaks after every piece written): a close among them ends the send
// with the websocket closing and the connection gone, and the reads after
// it still end in a close.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "hal/platform_host.h"
#include "net/websocket.h"
#include "stdlib/system_builtins.h"

#include "fuzz_connection.h"

namespace {

// The input over and over, never closed; counts what it hands out where
// the caller can read it after the websocket dropped the connection.
class EndlessBytes final : public ovex::hal::Connection {
public:
    EndlessBytes(const std::uint8_t* d, std::size_t n, std::size_t piece, std::uint64_t& served)
        : in_(reinterpret_cast<const char*>(d), n), piece_(piece), served_(served) {}
    bool write_all(ovex::hal::ByteSpan) override { return true; }
    bool read_exact(ovex::hal::MutableByteSpan, int) override { return false; }
    std::string description() const override { return "fuzz"; }
    void close() override { open_ = false; }
    bool is_open() const override { return open_; }
    int native_handle() const override { return -1; }
    std::int64_t buffered_bytes() const override { return -1; }
    int read_some(ovex::hal::MutableByteSpan out, int) override {
        if (!open_) return -1;
        const std::size_t n = std::min({out.size, in_.size() - at_, piece_});
        std::memcpy(out.data, in_.data() + at_, n);
        at_ = (at_ + n) % in_.size();
        served_ += n;
        return static_cast<int>(n);
    }

private:
    std::string in_;
    std::size_t at_ = 0;
    std::size_t piece_;
    std::uint64_t& served_;
    bool open_ = true;
};

// The fuzzer's bytes, with a peer that has something to read after every
// `piece` bytes written.
class WatchedBytes final : public ovex::hal::Connection {
public:
    WatchedBytes(const std::uint8_t* d, std::size_t n, std::size_t piece) : inner_(d, n, piece), piece_(piece) {}
    bool write_all(ovex::hal::ByteSpan) override { return open_; }
    bool read_exact(ovex::hal::MutableByteSpan, int) override { return false; }
    std::string description() const override { return "fuzz"; }
    void close() override {
        open_ = false;
        inner_.close();
    }
    bool is_open() const override { return open_ && inner_.is_open(); }
    int native_handle() const override { return -1; }
    std::int64_t buffered_bytes() const override { return -1; }
    int read_some(ovex::hal::MutableByteSpan out, int timeout_ms) override { return inner_.read_some(out, timeout_ms); }
    std::int64_t write_until_readable(ovex::hal::ByteSpan bytes) override {
        if (!open_) return -1;
        return static_cast<std::int64_t>(std::min(bytes.size, piece_));
    }

private:
    FuzzBytes inner_;
    std::size_t piece_;
    bool open_ = true;
};

bool close_code_from_peer(int code) {
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

// Codes this end closes with itself, or reports for a close without one.
bool close_code_of_ours(int code) { return code == 1002 || code == 1005 || code == 1006 || code == 1007 || code == 1009; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    using namespace ovex::net;
    WsHandle ws;
    ws.client = (data[0] & 1) != 0;
    const bool endless = (data[0] & 0x80) != 0;
    // Floods come in larger pieces, so a long frame is read in few calls.
    const std::size_t piece = (1 + ((data[0] >> 1) & 0x3F)) * (endless ? 64 : 1);
    std::uint64_t served = 0;
    bool peer_closed = false;
    if (endless) {
        ws.connection = std::make_unique<EndlessBytes>(data + 1, size - 1, piece, served);
    } else {
        ws.connection = std::make_unique<WatchedBytes>(data + 1, size - 1, piece * 512);
        const WsHandle::SendEnd sent = ws.send_message(2, std::string(1u << 20, 'm'));
        if (sent.kind == WsHandle::SendEnd::PeerClosed) {
            if (!ws.closing || !ws.write_failed || ws.connection->is_open()) std::abort();
            peer_closed = true;
        }
    }
    const int calls = endless ? 64 : 10000;
    for (int i = 0; i < calls; ++i) {
        const std::uint64_t served_before = served;
        WsRead r = ws_read_message(ws, ovex::hal::platform_host().monotonic_ns());
        // Past the deadline only the first frame is read; the rest comes
        // from bytes already held. A frame is at most the message limit and
        // its 14-byte head, and the last read may overshoot by one piece.
        if (served - served_before > kWsMaxMessage + 14 + 16384 + piece) std::abort();
        if (r.kind == WsRead::Message) {
            if (r.data.size() > kWsMaxMessage) std::abort();
            if (!r.binary && !ovex::userland::velth::utf8_is_valid(r.data)) std::abort();
        }
        if (r.kind == WsRead::Closed) {
            if (ws.connection || !ws.closing) std::abort();
            if (!close_code_from_peer(r.code) && !close_code_of_ours(r.code)) std::abort();
            break;
        }
        // The close that ended the send is still there to be read.
        if (peer_closed && r.kind == WsRead::TimedOut) std::abort();
        if (r.kind == WsRead::TimedOut && !ws.connection) std::abort();
        if (r.kind == WsRead::TimedOut && !ws.connection->is_open()) break;
    }
    return 0;
}
