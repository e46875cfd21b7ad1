// Reads arbitrary bytes as the frames a websocket peer sends, on the client
// end or the server end: no crash, no read outside the bytes, messages never
// over the limit, and every close leaves the websocket without a connection.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "hal/platform_host.h"
#include "net/websocket.h"

#include "fuzz_connection.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    using namespace ovex::net;
    WsHandle ws;
    ws.client = (data[0] & 1) != 0;
    const std::size_t piece = 1 + (data[0] >> 1);
    ws.connection = std::make_unique<FuzzBytes>(data + 1, size - 1, piece);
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
