// Reads arbitrary bytes as the frames a websocket peer sends, on the client
// end or the server end: no crash, no read outside the bytes, messages never
// over the limit, and every close leaves the websocket without a connection.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "hal/host.h"
#include "net/websocket.h"

namespace {

class Bytes final : public ovex::hal::Connection {
public:
    Bytes(const std::uint8_t* d, std::size_t n, std::size_t piece) : in_(reinterpret_cast<const char*>(d), n), piece_(piece) {}
    bool write_all(ovex::hal::ByteSpan) override { return true; }
    bool read_exact(ovex::hal::MutableByteSpan, int) override { return false; }
    std::string description() const override { return "fuzz"; }
    void close() override { open_ = false; }
    bool is_open() const override { return open_ && at_ < in_.size(); }
    int native_handle() const override { return -1; }
    std::int64_t buffered_bytes() const override { return -1; }
    int read_some(ovex::hal::MutableByteSpan out, int) override {
        if (!open_) return -1;
        const std::size_t n = std::min({out.size, in_.size() - at_, piece_});
        std::memcpy(out.data, in_.data() + at_, n);
        at_ += n;
        return static_cast<int>(n);
    }

private:
    std::string in_;
    std::size_t at_ = 0;
    std::size_t piece_;
    bool open_ = true;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    using namespace ovex::net;
    WsHandle ws;
    ws.client = (data[0] & 1) != 0;
    const std::size_t piece = 1 + (data[0] >> 1);
    ws.connection = std::make_unique<Bytes>(data + 1, size - 1, piece);
    for (int i = 0; i < 10000; ++i) {
        WsRead r = ws_read_message(ws, ovex::hal::platform_host().monotonic_ns());
        if (r.kind == WsRead::Message && r.data.size() > kWsMaxMessage) std::abort();
        if (r.kind == WsRead::Closed) {
            if (ws.connection || !ws.closing) std::abort();
            break;
        }
        if (r.kind == WsRead::TimedOut && !ws.connection) std::abort();
        if (r.kind == WsRead::TimedOut && !ws.connection->is_open()) break;
    }
    return 0;
}
