// Websockets for scripts: ws_connect dials, ws_upgrade answers on a raw TCP
// socket, ws_accept on a connection a front door lends; ws_send, ws_recv,
// ws_close and ws_info work on all three. Everything runs on the script's
// own thread; control frames are answered while ws_recv reads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/value/value.h"
#include "hal/connection.h"

namespace ovex::userland::velth {
class Vm;
}

namespace ovex::net {

using userland::velth::MapObj;
using userland::velth::Value;
using userland::velth::Vm;

inline constexpr std::size_t kWsMaxMessage = 16777216;
inline constexpr std::size_t kWsMaxHead = 65536;

// One websocket. Not locked: only the thread of the script holding it uses it.
struct WsHandle {
    std::unique_ptr<hal::Connection> connection;  // empty once closed
    std::string buffer;       // received bytes from `start` on are not yet consumed
    std::size_t start = 0;
    bool client = true;       // clients mask what they send; servers what they receive
    bool closing = false;     // a close frame went one way: no more messages out
    std::string path;
    std::shared_ptr<MapObj> headers;
    // A fragmented message under way; it survives a ws_recv time-out.
    int message_opcode = 0;
    std::string message;
    // A ping answered by the next read from the connection or the end of
    // the read: of pings that come together only the last gets its pong, so
    // a flood of them cannot fill the peer's window with answers.
    bool pong_due = false;
    std::string pong;
    // How long a write waits for a peer that takes nothing (negative: no
    // limit); whether a write failed, and why when the stream said.
    int write_timeout_ms = -1;
    bool write_failed = false;
    std::string send_failure;
    // Masking keys, fetched from the system's random source in batches.
    std::uint8_t key_pool[256];
    std::size_t key_pool_left = 0;

    std::size_t available() const { return buffer.size() - start; }
    const char* data() const { return buffer.data() + start; }
    void consume(std::size_t n);
    // Reads until `count` bytes are available: 1 when they are, 0 when the
    // deadline (monotonic ns) passed first, -1 when the connection ended.
    int fill(std::size_t count, std::uint64_t deadline_ns);
    // Moves one HTTP head (through its empty line) into out.
    bool read_head(std::string& out, std::uint64_t deadline_ns);
    // Bounds every later write of the websocket.
    void set_write_timeout(int timeout_ms);
    // One frame with FIN set, masked when this is the client end. After a
    // failed write every later one fails: part of a frame may have gone.
    bool send_frame(int opcode, std::string_view payload);
    // A message's frame, with what the peer sends read while it goes: a
    // ping is answered once the frame is out, and a close frame (the peer
    // takes no more) stops the send at once. The close stays buffered for
    // ws_recv, behind any messages the peer sent before it.
    struct SendEnd {
        enum Kind { Sent, Failed, PeerClosed } kind = Sent;
        int code = 0;        // PeerClosed: the peer's code (1005: none)
        std::string reason;  // and its reason
    };
    SendEnd send_message(int opcode, std::string_view payload);
    std::string make_frame(int opcode, std::string_view payload);
    // The pong owed, if any. It waits for room only until the read's
    // deadline (monotonic ns; 0: the websocket's own write time-out), so a
    // peer that floods pings and reads nothing cannot hold the read.
    void send_pending_pong(std::uint64_t deadline_ns);
};

// The Sec-WebSocket-Accept value for a client's key.
std::string websocket_accept_key(std::string_view key);

// A head's header lines after its first line: names lower-cased, values
// trimmed of spaces and tabs; lines without a colon are skipped.
std::vector<std::pair<std::string, std::string>> parse_header_lines(std::string_view head);
std::string find_header(const std::vector<std::pair<std::string, std::string>>& pairs, std::string_view name);

// What one read of frames ended with.
struct WsRead {
    enum Kind { TimedOut, Message, Closed } kind = TimedOut;
    bool binary = false;
    std::string data;  // the message, or the close reason
    int code = 0;      // the close code
};
// Reads frames until a whole message, a close or the deadline; answers
// pings and protocol faults on the way (the websocket ends on a close).
WsRead ws_read_message(WsHandle& ws, std::uint64_t deadline_ns);

Value make_websocket_value(std::shared_ptr<WsHandle> ws);

// ws_connect, ws_upgrade, ws_accept, ws_info, ws_send, ws_recv, ws_close.
void register_websocket_builtins(Vm& vm);

}  // namespace ovex::net
