/*
 * Speaks the websocket protocol over a plain or TLS connection and offers it to scripts as the ws_
 * builtins. A handshake builtin (ws_connect, ws_upgrade or ws_accept) exchanges the HTTP heads and
 * wraps the connection in a WsHandle; from then on make_frame builds what goes out, while fill and
 * ws_read_message take frames from the handle's buffer. That buffer, the half-built message and
 * the owed pong live in the handle, so a read that times out is continued by the next one. Two
 * flags order the ending: closing says no further frame may be sent, write_failed that none can
 * be, and reading may go on after either until end_websocket drops the connection.
 */
#include "net/websocket.h"

#include <algorithm>
#include <cstring>

#include "core/lang/builtin_args.h"
#include "core/vm/vm.h"
#include "crypto/base64.h"
#include "crypto/sha1.h"
#include "hal/startup_code.h"
#include "net/channel/url.h"
#include "net/client_text.h"
#include "net/lent.h"
#include "net/sockets.h"
#include "net/tls/tls_client.h"
#include "stdlib/system_builtins.h"

namespace ovex::net {

using namespace userland::velth;

namespace {

// How much fill asks the connection for at a time; the buffer grows by this much before a read and
// is trimmed to what came.
constexpr std::size_t kReadPiece = 16384;
// Joined to the client's key in websocket_accept_key. Both ends must use this exact text, or the
// handshake's answer does not match.
constexpr const char* kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// How long a server's send waits for a client that takes nothing, unless
// the script says. A slow reader's window opens only in steps, tens of
// seconds apart at a few KB a second, so this is as patient as the common
// web servers are between two writes. One script thread serves every client
// of a server, so a client that takes nothing holds the others this long.
constexpr std::int64_t kServerWriteMs = 60000;
// The least a pong waits for room, so one owed at the very end of a read is
// not lost to a buffer that is full for a moment.
constexpr int kPongLeastWaitMs = 250;

std::uint64_t now_ns() { return hal::platform_host().monotonic_ns(); }

// A zero or negative wait gives a deadline that has already passed, which fill treats as a poll:
// it still makes one read. 5000 ms adds 5,000,000,000 ns.
std::uint64_t deadline_after(std::int64_t ms) {
    const std::uint64_t now = now_ns();
    if (ms <= 0) return now;
    return now + static_cast<std::uint64_t>(ms) * 1000000u;
}

// Changes ASCII letters only, whatever the locale, which is what header names need.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// XORs the payload with the key, eight bytes at a time where it can.
void apply_mask(char* p, std::size_t n, const std::uint8_t key[4], std::size_t phase = 0) {
    // phase says which key byte the first payload byte meets; 0 means the data starts where the
    // masked payload starts.
    std::size_t i = 0;
    if (phase == 0 && n >= 8) {
        std::uint8_t k8[8];
        // The key is laid out twice in memory order, so the word XOR gives the same bytes on
        // machines of either byte order. memcpy is used because p need not be aligned.
        for (int j = 0; j < 8; ++j) k8[j] = key[j & 3];
        std::uint64_t k;
        std::memcpy(&k, k8, 8);
        for (; i + 8 <= n; i += 8) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            w ^= k;
            std::memcpy(p + i, &w, 8);
        }
    }
    // Takes the tail, or everything when the fast loop did not run. For 11 bytes the loop above
    // does 8, and bytes 8, 9 and 10 meet key[0], key[1] and key[2]. XOR undoes itself, so the same
    // call masks and unmasks.
    for (; i < n; ++i) p[i] = static_cast<char>(p[i] ^ key[(i + phase) & 3]);
}

// The way a builtin reports an error: the text goes into err and the value returned is nil.
Value fail(std::string& err, std::string message) {
    err = std::move(message);
    return make_nil();
}

Value ws_message_value(bool binary, std::string data) {
    auto map = new_map();
    map->set("type", make_string(binary ? "binary" : "text"));
    map->set("data", make_string(std::move(data)));
    return make_map_value(std::move(map));
}

// Ends the websocket and gives the close map.
void end_websocket(WsHandle& ws) {
    // With the connection gone a further ws_recv is an error instead of a second close map, and
    // closing stops any later send. Calling this twice does no harm.
    if (ws.connection) ws.connection->close();
    ws.connection.reset();
    ws.closing = true;
}

// The code in network byte order, as a close frame's body starts: 1000 is 0x03E8 and gives the
// bytes 3 and 232.
std::string code_bytes(int code) {
    std::string p(2, '\0');
    p[0] = static_cast<char>((code >> 8) & 0xFF);
    p[1] = static_cast<char>(code & 0xFF);
    return p;
}

// The common way out of ws_read_message when the websocket ends. send_code is for faults found
// here, which the peer is told about; it is false when the connection is already lost or the
// peer's close has been dealt with.
WsRead closed_with(WsHandle& ws, int code, std::string reason, bool send_code) {
    // One close frame per side: after ours went out, a fault only ends it.
    if (send_code && ws.connection && !ws.closing) {
        // An owed pong goes first, because nothing may follow a close frame. The 0 sends it under
        // the ordinary write time-out.
        ws.send_pending_pong(0);
        ws.send_frame(8, code_bytes(code));
    }
    end_websocket(ws);
    WsRead r;
    r.kind = WsRead::Closed;
    r.code = code;
    r.data = std::move(reason);
    return r;
}

// Why the connection under a websocket ended: a write the peer held past
// its time-out says so.
std::string ended_reason(const WsHandle& ws) {
    return ws.send_failure.empty() ? std::string("the connection ended") : ws.send_failure;
}

// Close codes a peer may put on the wire: the assigned ones (1004 to 1006
// and 1015 only ever describe a close locally) and the registered and
// private ranges.
bool close_code_allowed(int code) {
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

// A frame whose header and payload are both in `text` from `at` on.
struct FrameAt {
    int opcode = 0;
    std::size_t header = 0;  // masking key included
    std::size_t total = 0;
    bool masked = false;
};

// Looks without consuming and never waits. at must not be past the end of text, or the subtraction
// below wraps. A masked payload of 200 bytes has 126 in its length bits, so the header is 4 + 4 =
// 8 bytes and total is 208.
bool whole_frame_at(std::string_view text, std::size_t at, FrameAt& f) {
    const std::size_t n = text.size() - at;
    if (n < 2) return false;
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data() + at);
    std::uint64_t length = p[1] & 0x7F;
    std::size_t header = 2;
    if (length >= 126) {
        header = length == 126 ? 4 : 10;
        if (n < header) return false;
        length = 0;
        // The extended length is big-endian: two bytes after 126, eight after 127.
        for (std::size_t i = 2; i < header; ++i) length = (length << 8) | p[i];
    }
    f.masked = (p[1] & 0x80) != 0;
    if (f.masked) header += 4;
    // Compared in two steps because length comes from the peer and can be close to 2^64, where
    // header + length would wrap and look small.
    if (length > n || n - length < header) return false;
    f.opcode = p[0] & 0x0F;
    f.header = header;
    f.total = header + static_cast<std::size_t>(length);
    return true;
}

// Whether the buffer already holds one whole frame.
bool frame_buffered(const WsHandle& ws) {
    // Lets ws_read_message go on past its deadline as long as no waiting is needed.
    FrameAt f;
    return whole_frame_at(std::string_view(ws.data(), ws.available()), 0, f);
}

// The extra header lines of a handshake; false when a name or value could
// split the head.
bool option_header_lines(const Value* headers, std::string& out) {
    // Absent headers, or a value that is not a map, add no lines and are no error.
    if (!headers) return true;
    MapObj* m = headers->map_obj();
    if (!m) return true;
    for (const MapEntry& e : m->entries) {
        const std::string value = e.value.tag == ValueTag::String ? e.value.as_string() : e.value.to_text();
        // A colon would end the name early, so it is refused here; in a value it is ordinary text.
        if (e.key.find_first_of("\r\n:") != std::string::npos) return false;
        if (value.find_first_of("\r\n") != std::string::npos) return false;
        out += e.key;
        out += ": ";
        out += value;
        out += "\r\n";
    }
    return true;
}

// Null when there are no options, when they are not a map or when the key is missing, so callers
// need one test. The pointer leads into the map and is good only while that map stays unchanged.
const Value* option(const Value* options, const char* key) {
    if (!options) return nullptr;
    MapObj* m = options->map_obj();
    return m ? m->find(key) : nullptr;
}

// The protocol line and the header lines of a server's 101 reply.
bool server_option_lines(const std::vector<Value>& args, std::string& out) {
    const Value* options = args.size() > 1 ? &args[1] : nullptr;
    if (const Value* p = option(options, "protocol"); p && p->tag == ValueTag::String) {
        // The protocol text goes into the head as it is: a line break in it
        // would split the reply like one in a header.
        if (p->as_string().find_first_of("\r\n") != std::string::npos) return false;
        out += "Sec-WebSocket-Protocol: " + p->as_string() + "\r\n";
    }
    return option_header_lines(option(options, "headers"), out);
}

// A server websocket's write bound: the options' "timeout_ms" when a number.
int server_write_timeout(const std::vector<Value>& args) {
    std::int64_t ms = kServerWriteMs;
    if (const Value* t = option(args.size() > 1 ? &args[1] : nullptr, "timeout_ms"); t && t->is_number())
        ms = t->to_int();
    // A negative number from the script becomes 0 here; a negative bound is never passed on.
    return clamp_timeout(std::max<std::int64_t>(ms, 0));
}

// Each option line already ends in its own line break, so the last "\r\n" makes the empty line
// that closes the head.
std::string switching_reply(const std::string& key, const std::string& option_lines) {
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
           websocket_accept_key(key) + "\r\n" + option_lines + "\r\n";
}

std::shared_ptr<MapObj> header_map(const std::vector<std::pair<std::string, std::string>>& pairs) {
    auto map = new_map();
    for (const auto& [name, value] : pairs) map->set(name, make_string(value));
    return map;
}

// The websocket behind a handle; a released handle reads as a closed one.
std::shared_ptr<WsHandle> websocket_of(const Value& v, const char* builtin, std::string& err) {
    // The kind name has to be checked before the cast below, since the payload itself carries no
    // type.
    ExternObj* ext = v.extern_obj();
    if (!ext || ext->kind_name != "websocket") {
        err = std::string(builtin) + "() wants a websocket";
        return nullptr;
    }
    if (auto ws = std::static_pointer_cast<WsHandle>(ext->payload)) return ws;
    // A fresh handle with closing set and no connection sends each builtin down its path for a
    // closed websocket, so none has to test for a null payload.
    auto closed = std::make_shared<WsHandle>();
    closed->closing = true;
    return closed;
}

// Opens a client websocket. Everything the script passed is checked before the network is touched,
// and the handle is returned only after the server has proved that it answered this very request.
Value bi_ws_connect(Vm&, std::vector<Value>& args, std::string& err) {
    if (args[0].tag != ValueTag::String) return fail(err, "ws_connect() wants a ws:// or wss:// url");
    const std::string& url = args[0].as_string();
    const std::string shown = "ws_connect(" + url_without_user(url) + "): ";
    std::string rewritten;
    if (url.rfind("ws://", 0) == 0) rewritten = "http://" + url.substr(5);
    else if (url.rfind("wss://", 0) == 0) rewritten = "https://" + url.substr(6);
    else return fail(err, "ws_connect(): the url starts ws:// or wss://");
    // A line break in the url would end up in the request head.
    if (channel::has_control_byte(url)) return fail(err, shown + "the url holds a control character (a byte below 32 or 127)");
    auto parsed = channel::parse_url(rewritten);
    if (!parsed.ok) return fail(err, shown + parsed.error.message);
    const channel::HttpEndpoint& ep = parsed.value();

    const Value* options = args.size() > 1 ? &args[1] : nullptr;
    std::int64_t timeout = 10000;
    if (const Value* t = option(options, "timeout_ms"); t && t->is_number()) timeout = t->to_int();
    std::string lines;
    // A bad header does not return at once: the protocols below are tested into the same flag and
    // one message covers both.
    bool clean = option_header_lines(option(options, "headers"), lines);
    if (const Value* p = option(options, "protocols"); p && p->tag == ValueTag::List && !p->as_list().empty()) {
        std::string joined;
        for (const Value& e : p->as_list()) {
            if (!joined.empty()) joined += ", ";
            // A list of "a" and "b" is sent as "a, b" on a single header line.
            joined += e.to_text();
        }
        if (joined.find_first_of("\r\n") != std::string::npos) clean = false;
        lines += "Sec-WebSocket-Protocol: " + joined + "\r\n";
    }
    if (!clean) return fail(err, "ws_connect(): a header name or value holds a line break");

    if (const std::string why = channel::unreachable_host_reason(ep.host); !why.empty()) return fail(err, shown + why);
    // Taken before connecting, so connecting and waiting for the reply share one time-out: of
    // 10000 ms, a connect that took 3000 leaves 7000 for the head.
    const std::uint64_t started = now_ns();
    auto conn = ep.tls ? net::open_tls_connection(hal::platform_host(),
                                                  net::trust_store_path(hal::platform_host(), channel::tls_home_dir()),
                                                  ep.host, ep.port, clamp_timeout(timeout))
                       : hal::tcp_connect(ep.host, ep.port, clamp_timeout(timeout));
    if (!conn.ok) return fail(err, shown + conn.error.message);
    auto ws = std::make_shared<WsHandle>();
    ws->connection = std::move(conn.value());
    // Comes after the connection is in place, because set_write_timeout passes the bound on only
    // to a connection that exists.
    ws->set_write_timeout(clamp_timeout(std::max<std::int64_t>(timeout, 0)));

    // A new random key for each handshake; its 16 bytes become 24 characters of base64. The
    // server's answer is checked against it below.
    std::uint8_t nonce[16];
    hal::platform_host().random_bytes(hal::MutableByteSpan(nonce, sizeof nonce));
    const std::string key = crypto::base64_encode(std::span<const std::uint8_t>(nonce, sizeof nonce));
    // Appended piece by piece: GCC 12 warns falsely on chains of + here.
    std::string request = "GET ";
    request.append(ep.path).append(" HTTP/1.1\r\nHost: ").append(ep.host);
    if (ep.port != (ep.tls ? 443 : 80)) request.append(":").append(std::to_string(ep.port));
    request.append("\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ").append(key);
    request.append("\r\nSec-WebSocket-Version: 13\r\n").append(lines).append("\r\n");
    // A TLS connection can say why it failed (an alert, a refused
    // certificate); a plain one keeps the general words.
    auto failure = [&](const char* otherwise) {
        const std::string why = ws->connection->failure_text();
        return fail(err, shown + (why.empty() ? otherwise : why));
    };
    if (!ws->connection->write_all(hal::ByteSpan(request))) return failure("the connection failed");

    std::string head;
    // With a time-out of 0 this deadline has already passed, and read_head then takes only what
    // has arrived.
    const std::uint64_t deadline = started + static_cast<std::uint64_t>(std::max<std::int64_t>(timeout, 0)) * 1000000u;
    if (!ws->read_head(head, deadline)) return failure("no answer to the upgrade");
    const std::string status_line = head.substr(0, head.find("\r\n"));
    // In "HTTP/1.1 101" the status code sits at offset 9 and ends at 12, hence the least length.
    // Any other status is shown to the script as the server wrote it.
    if (status_line.size() < 12 || status_line.compare(9, 3, "101") != 0)
        return fail(err, shown + "the server said " + status_line);
    auto pairs = parse_header_lines(head);
    // Shows that the peer understood the websocket request and is not replaying a reply to another
    // key. The name is in lower case because parse_header_lines stores names that way.
    if (find_header(pairs, "sec-websocket-accept") != websocket_accept_key(key))
        return fail(err, shown + "the server's Sec-WebSocket-Accept is wrong");
    // From here make_frame masks what goes out and ws_read_message refuses masked frames. No frame
    // may be sent or read before this is set.
    ws->client = true;
    ws->headers = header_map(pairs);
    ws->path = ep.path;
    return make_websocket_value(std::move(ws));
}

// Serves a websocket on a raw TCP connection, reading the request head itself. The connection is
// taken over at the start, so it does not go back to the script when a later step fails.
Value bi_ws_upgrade(Vm&, std::vector<Value>& args, std::string& err) {
    std::unique_ptr<hal::Connection> conn = take_tcp_connection(args[0], "ws_upgrade", err);
    if (!conn) return make_nil();
    auto ws = std::make_shared<WsHandle>();
    ws->connection = std::move(conn);
    ws->client = false;
    ws->set_write_timeout(server_write_timeout(args));
    std::string head;
    // The request has a fixed 10 seconds to arrive; the script's "timeout_ms" bounds only the
    // writes.
    if (!ws->read_head(head, deadline_after(10000))) return fail(err, "ws_upgrade(): no request came");
    const std::string request_line = head.substr(0, head.find("\r\n"));
    auto pairs = parse_header_lines(head);
    const std::string key = find_header(pairs, "sec-websocket-key");
    // The value of Upgrade is compared without regard to case. A request that fails here gets an
    // HTTP answer, since the peer may be an ordinary browser or client.
    if (request_line.rfind("GET ", 0) != 0 || lower(find_header(pairs, "upgrade")) != "websocket" || key.empty()) {
        ws->connection->write_all(hal::ByteSpan(std::string_view(
            "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")));
        ws->connection->close();
        return fail(err, "ws_upgrade(): not a websocket request: " + request_line);
    }
    std::string lines;
    if (!server_option_lines(args, lines)) return fail(err, "ws_upgrade(): a header name or value holds a line break");
    if (!ws->connection->write_all(hal::ByteSpan(switching_reply(key, lines))))
        return fail(err, "ws_upgrade(): the connection failed");
    const std::size_t sp1 = request_line.find(' ');
    const std::size_t sp2 = request_line.find(' ', sp1 + 1);
    // For "GET /chat HTTP/1.1" the spaces are at 3 and 9, so 5 characters from 4 on give "/chat".
    // Without a second space the rest of the line is the path. The first space is certain, as the
    // line was seen to start with "GET ".
    ws->path = request_line.substr(sp1 + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp1 - 1);
    ws->headers = header_map(pairs);
    return make_websocket_value(std::move(ws));
}

// Empty for a missing header and for one that is not a string, so callers test only for empty. The
// name must be spelled as the request map spells it.
std::string request_header(MapObj& request, const char* name) {
    const Value* headers = request.find("headers");
    MapObj* m = headers ? headers->map_obj() : nullptr;
    const Value* v = m ? m->find(name) : nullptr;
    return v && v->tag == ValueTag::String ? v->as_string() : std::string();
}

// Serves a websocket from inside an HTTP route. The server has already read the head, so the
// request map stands for it, and the connection is found through the id in its "x-velth-upgrade"
// header.
Value bi_ws_accept(Vm&, std::vector<Value>& args, std::string& err) {
    MapObj* request = args[0].map_obj();
    if (!request) return fail(err, "ws_accept() wants the route's request");
    const std::string key = request_header(*request, "sec-websocket-key");
    if (lower(request_header(*request, "upgrade")) != "websocket" || key.empty())
        return fail(err, "ws_accept(): the request is not a websocket upgrade");
    const std::string id = request_header(*request, "x-velth-upgrade");
    std::shared_ptr<Lent> lent = id.empty() ? nullptr : find_lent(id);
    if (!lent) return fail(err, "ws_accept(): this server does not hand its connections to routes");
    {
        // Testing and setting taken under one lock lets exactly one caller have the connection,
        // even when two accept the same request at once.
        std::lock_guard<std::mutex> hold(lent->lock);
        if (lent->taken || !lent->connection) return fail(err, "ws_accept(): the request was already answered");
        lent->taken = true;
    }
    std::string lines;
    if (!server_option_lines(args, lines)) return fail(err, "ws_accept(): a header name or value holds a line break");
    auto ws = std::make_shared<WsHandle>();
    ws->connection = std::make_unique<LentConn>(lent);
    ws->client = false;
    ws->set_write_timeout(server_write_timeout(args));
    if (!ws->connection->write_all(hal::ByteSpan(switching_reply(key, lines))))
        return fail(err, "ws_accept(): the connection failed");
    if (const Value* p = request->find("path"); p && p->tag == ValueTag::String) ws->path = p->as_string();
    // Copied into a new map instead of sharing the request's, so that the header with the
    // connection's id can be left out of what ws_info shows.
    ws->headers = new_map();
    if (const Value* h = request->find("headers"))
        if (MapObj* m = h->map_obj())
            for (const MapEntry& e : m->entries)
                if (e.key != "x-velth-upgrade") ws->headers->set(e.key, e.value);
    return make_websocket_value(std::move(ws));
}

Value bi_ws_info(Vm&, std::vector<Value>& args, std::string& err) {
    auto ws = websocket_of(args[0], "ws_info", err);
    if (!ws) return make_nil();
    auto map = new_map();
    map->set("path", make_string(ws->path));
    // A released handle has no headers, and the script then gets an empty map instead of nil.
    map->set("headers", make_map_value(ws->headers ? ws->headers : new_map()));
    return make_map_value(std::move(map));
}

Value bi_ws_send(Vm&, std::vector<Value>& args, std::string& err) {
    auto ws = websocket_of(args[0], "ws_send", err);
    if (!ws) return make_nil();
    if (ws->closing || !ws->connection) return fail(err, "ws_send(): the websocket is closed");
    const Value& data = args[1];
    bool binary = args.size() > 2 && truthy(args[2]);
    // Backs payload when the value has to be turned into text, so it must live until the send is
    // over. Strings and bytes are viewed in place without a copy.
    std::string text;
    std::string_view payload;
    if (data.tag == ValueTag::String) {
        payload = data.as_string();
    } else if (BytesObj* b = data.bytes_obj()) {
        payload = std::string_view(reinterpret_cast<const char*>(b->data.data()), b->data.size());
        // Bytes go out as binary whatever the third argument says.
        binary = true;
    } else {
        text = data.to_text();
        payload = text;
    }
    // The limit that ws_read_message applies to what comes in, tested before a frame is built.
    if (payload.size() > kWsMaxMessage) return fail(err, "ws_send(): a message is at most 16 MB");
    const WsHandle::SendEnd sent = ws->send_message(binary ? 2 : 1, payload);
    // A close that arrived in the middle of the send is told apart from a broken connection, so
    // the script sees the peer's code and reason.
    if (sent.kind == WsHandle::SendEnd::PeerClosed) {
        return fail(err, "ws_send(): the peer closed the websocket before it took the whole message: " +
                             std::to_string(sent.code) + (sent.reason.empty() ? "" : " " + sent.reason));
    }
    if (sent.kind == WsHandle::SendEnd::Failed)
        return fail(err, "ws_send(): " + (ws->send_failure.empty() ? std::string("the connection failed") : ws->send_failure));
    return make_bool(true);
}

Value bi_ws_recv(Vm&, std::vector<Value>& args, std::string& err) {
    auto ws = websocket_of(args[0], "ws_recv", err);
    if (!ws) return make_nil();
    // Only a missing connection is refused. closing is not tested, because after ws_close the
    // peer's answering close still has to be read, and so do messages it sent before that.
    if (!ws->connection) return fail(err, "ws_recv(): the websocket is closed");
    const std::int64_t timeout = args.size() > 1 ? int_arg_or(args[1], 5000) : 5000;
    WsRead r = ws_read_message(*ws, deadline_after(timeout));
    switch (r.kind) {
        // Nil means nothing complete came in time. Fragments and partial frames stay in the handle
        // for the next call.
        case WsRead::TimedOut: return make_nil();
        case WsRead::Message: return ws_message_value(r.binary, std::move(r.data));
        case WsRead::Closed: break;
    }
    auto map = new_map();
    map->set("type", make_string("close"));
    map->set("code", make_int(r.code));
    map->set("reason", make_string(std::move(r.data)));
    return make_map_value(std::move(map));
}

// The first call sends the close frame and leaves the connection open, so ws_recv can wait for the
// peer's answer; a call on a websocket already closing drops the connection without waiting.
Value bi_ws_close(Vm&, std::vector<Value>& args, std::string& err) {
    auto ws = websocket_of(args[0], "ws_close", err);
    if (!ws) return make_nil();
    if (ws->connection && !ws->closing) {
        const std::int64_t code = args.size() > 1 ? int_arg_or(args[1], 1000) : 1000;
        std::string payload = code_bytes(static_cast<int>(code & 0xFFFF));
        // A control frame holds at most 125 bytes, and the code takes 2, which leaves 123 for the
        // reason.
        if (args.size() > 2 && args[2].tag == ValueTag::String) payload += args[2].as_string().substr(0, 123);
        ws->send_frame(8, payload);
        ws->closing = true;
    } else if (ws->closing) {
        end_websocket(*ws);
    }
    return make_bool(true);
}

}  // namespace

// Marks bytes from the front as used. Mostly only start moves; the rest is shifted down once over
// 64 KB are used up and they are more than half the buffer. With start at 70000 of 100000 bytes,
// 30000 are moved. Views from data() taken earlier must not be used afterwards.
void WsHandle::consume(std::size_t n) {
    start += n;
    if (start == buffer.size()) {
        buffer.clear();
        start = 0;
    } else if (start > 65536 && start * 2 > buffer.size()) {
        buffer.erase(0, start);
        start = 0;
    }
}

void WsHandle::set_write_timeout(int timeout_ms) {
    // Remembered as well as passed on, because send_pending_pong changes the connection's bound
    // for a moment and needs this value to put back.
    write_timeout_ms = timeout_ms;
    if (connection) connection->set_write_timeout(timeout_ms);
}

// Sends the one owed pong, if there is one. A deadline of 0 means no special limit; otherwise the
// pong may use roughly what is left of the read that it belongs to.
void WsHandle::send_pending_pong(std::uint64_t deadline_ns) {
    if (!pong_due) return;
    // Cleared before anything else, so a pong that fails or is no longer allowed is not tried
    // again.
    pong_due = false;
    if (closing || !connection || write_failed) return;
    if (deadline_ns == 0) {
        send_frame(10, pong);
        return;
    }
    const std::uint64_t now = now_ns();
    // Rounded up to whole milliseconds, so a fraction left does not turn into no wait.
    std::uint64_t wait = deadline_ns > now ? (deadline_ns - now + 999999u) / 1000000u : 0;
    wait = std::max<std::uint64_t>(wait, kPongLeastWaitMs);
    // The ordinary write bound still wins: with 40 ms left the least wait makes it 250, and a
    // write time-out of 100 brings that down to 100.
    if (write_timeout_ms >= 0) wait = std::min<std::uint64_t>(wait, static_cast<std::uint64_t>(write_timeout_ms));
    connection->set_write_timeout(static_cast<int>(std::min<std::uint64_t>(wait, 0x7FFFFFFF)));
    send_frame(10, pong);
    if (connection) connection->set_write_timeout(write_timeout_ms);
}

// Waits until count unread bytes are in the buffer: 1 when they are, 0 when the time is up, -1
// when the connection is gone or ended. What did arrive is kept in each case. The buffer may be
// reallocated, so pointers from data() have to be fetched again after the call.
int WsHandle::fill(std::size_t count, std::uint64_t deadline_ns) {
    // The peer may wait for its pong before it sends more.
    if (available() < count) send_pending_pong(deadline_ns);
    while (available() < count) {
        if (!connection) return -1;
        const std::uint64_t now = now_ns();
        const std::uint64_t left_ms = deadline_ns > now ? (deadline_ns - now) / 1000000u : 0;
        const std::size_t old = buffer.size();
        buffer.resize(old + kReadPiece);
        const int n = connection->read_some(
            hal::MutableByteSpan(buffer.data() + old, kReadPiece),
            static_cast<int>(std::min<std::uint64_t>(left_ms, 0x7FFFFFFF)));
        // Trims to what really came. Zero and a negative result both bring back the old size, so
        // no unwritten bytes count as data.
        buffer.resize(old + static_cast<std::size_t>(std::max(n, 0)));
        if (n > 0) continue;
        // No bytes from a connection that is no longer open is an end; no bytes from an open one
        // is only time passing.
        if (n < 0 || !connection->is_open()) return -1;
        // Tests the time measured before the read, so even a deadline already past gets one read.
        if (left_ms == 0) return 0;
    }
    return 1;
}

// Reads up to and including the empty line that ends an HTTP head. False covers a head that is too
// long, a time-out and a lost connection alike.
bool WsHandle::read_head(std::string& out, std::uint64_t deadline_ns) {
    std::size_t searched = 0;
    for (;;) {
        const std::string_view have(data(), available());
        // The end mark may be split between two reads, so the search steps back 3 bytes: with 100
        // already searched it starts at 97.
        const std::size_t from = searched > 3 ? searched - 3 : 0;
        const std::size_t end = have.find("\r\n\r\n", from);
        if (end != std::string_view::npos) {
            out.assign(have.substr(0, end + 4));
            // What follows the head stays in the buffer: a peer may send its first frame right
            // behind it, and ws_recv finds it there.
            consume(end + 4);
            return true;
        }
        searched = have.size();
        if (have.size() > kWsMaxHead) return false;
        // Asks for just one byte more than there is, so each arrival, however small, is searched
        // at once.
        if (fill(have.size() + 1, deadline_ns) != 1) return false;
    }
}

namespace {

// Frames past this size are sent watching for what the peer sends; smaller
// ones go at once into the connection's buffers.
constexpr std::size_t kWatchedFrame = 16384;

}  // namespace

// Sends one message as one frame. A large frame is written while watching for input, because a
// peer that is itself blocked on sending may take nothing until its own bytes are read.
WsHandle::SendEnd WsHandle::send_message(int opcode, std::string_view payload) {
    SendEnd out;
    // 14 is the longest header: 2 bytes, 8 of length and 4 of masking key. A missing connection or
    // an earlier failure goes this way too, since send_frame reports both.
    if (payload.size() + 14 <= kWatchedFrame || !connection || write_failed) {
        if (!send_frame(opcode, payload)) out.kind = SendEnd::Failed;
        return out;
    }
    const std::string frame = make_frame(opcode, payload);
    // The last byte goes with a plain write, which also sends what a
    // watching write over TLS sealed but left unsent.
    std::string_view rest(frame.data(), frame.size() - 1);
    std::size_t scan_at = start;  // frames before it are messages, left for ws_recv
    bool watching = true;
    for (;;) {
        // What came so far, read before the send or while it went: control
        // frames are taken, messages left for ws_recv.
        FrameAt f;
        // A frame that is only partly here ends this loop; it is looked at again from the same
        // scan_at when more has come.
        while (whole_frame_at(buffer, scan_at, f)) {
            // The body is unmasked in a copy. The buffer has to keep the bytes as they came, since
            // ws_read_message unmasks the frames left there itself.
            std::string body(buffer.data() + scan_at + f.header, f.total - f.header);
            if (f.masked) {
                std::uint8_t key[4];
                std::memcpy(key, buffer.data() + scan_at + f.header - 4, 4);
                apply_mask(body.data(), body.size(), key);
            }
            if (f.opcode == 8) {
                // The peer reads no more of this message: end the send here.
                // No close can go back in the middle of a frame, so the
                // connection ends; ws_recv still finds the close.
                out.kind = SendEnd::PeerClosed;
                // 1005 stands for a close that carried no code. The bytes 3 and 233 give 3 * 256 +
                // 233 = 1001.
                out.code = body.size() < 2 ? 1005
                                           : (static_cast<std::uint8_t>(body[0]) << 8) | static_cast<std::uint8_t>(body[1]);
                if (body.size() > 2 && utf8_is_valid(std::string_view(body).substr(2))) out.reason = body.substr(2);
                closing = true;
                write_failed = true;
                send_failure = "the peer closed the websocket while a message went";
                // Closed but not reset: the handle must keep its connection object, or ws_recv
                // would refuse to run and the close in the buffer would never be read.
                connection->close();
                return out;
            }
            if (f.opcode == 9 || f.opcode == 10) {
                // Answered (a ping) once the frame is out; taken out of the
                // buffer so that ws_recv does not answer it again.
                if (f.opcode == 9) {
                    // A newer ping replaces an older one not yet answered, so a single pong
                    // answers the latest.
                    pong = std::move(body);
                    pong_due = true;
                }
                // The next frame slides down to scan_at, which is why the loop goes on without
                // moving it.
                buffer.erase(scan_at, f.total);
                continue;
            }
            scan_at += f.total;
        }
        if (rest.empty()) break;
        if (!watching) {
            if (!connection->write_all(hal::ByteSpan(rest))) break;
            rest = {};
            break;
        }
        const std::int64_t n = connection->write_until_readable(hal::ByteSpan(rest));
        // Leaves rest not empty, which is how the code after the loop knows that the send failed.
        if (n < 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
        if (rest.empty()) break;
        // Something came: take it in.
        const std::size_t old = buffer.size();
        buffer.resize(old + kReadPiece);
        // A time-out of 0, as the write came back because something is there to read. Zero bytes
        // from an open connection is no fault, and the send just goes on.
        const int got = connection->read_some(hal::MutableByteSpan(buffer.data() + old, kReadPiece), 0);
        buffer.resize(old + static_cast<std::size_t>(std::max(got, 0)));
        if (got < 0 || (got == 0 && !connection->is_open())) break;
        // A peer that keeps sending while it takes little is not buffered
        // without end: past one whole message, the rest goes unwatched.
        if (available() > kWsMaxMessage + kReadPiece) watching = false;
    }
    // An empty rest means that all but the last byte went. The frame is whole only when this write
    // succeeds too.
    if (rest.empty() && connection->write_all(hal::ByteSpan(std::string_view(frame).substr(frame.size() - 1)))) {
        // Only now may another frame go out; a pong sent earlier would have landed inside the
        // message's payload.
        send_pending_pong(0);
        return out;
    }
    write_failed = true;
    // The reason is fetched before close, while the connection still describes the failed write.
    send_failure = connection->failure_text();
    connection->close();
    out.kind = SendEnd::Failed;
    return out;
}

std::string WsHandle::make_frame(int opcode, std::string_view payload) {
    std::string frame;
    frame.reserve(payload.size() + 14);
    // The top bit marks a final frame: each message goes out as a single frame, never in
    // fragments.
    frame += static_cast<char>(0x80 | opcode);
    const char mask_bit = client ? static_cast<char>(0x80) : 0;
    const std::size_t n = payload.size();
    // The shortest form that fits is used. 125 fits in the second byte; 300 is sent as 126, 1, 44;
    // 70000 as 127 and eight bytes, highest first.
    if (n <= 125) {
        frame += static_cast<char>(mask_bit | static_cast<char>(n));
    } else if (n <= 65535) {
        frame += static_cast<char>(mask_bit | 126);
        frame += static_cast<char>(n >> 8);
        frame += static_cast<char>(n & 0xFF);
    } else {
        frame += static_cast<char>(mask_bit | 127);
        for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((static_cast<std::uint64_t>(n) >> shift) & 0xFF);
    }
    if (client) {
        // Random bytes are fetched a pool at a time to spare a call per frame. Keys are cut from
        // the pool's end downwards and the count only falls until the next refill, so no four
        // bytes serve two frames.
        if (key_pool_left < 4) {
            hal::platform_host().random_bytes(hal::MutableByteSpan(key_pool, sizeof key_pool));
            key_pool_left = sizeof key_pool;
        }
        key_pool_left -= 4;
        const std::uint8_t* key = key_pool + key_pool_left;
        frame.append(reinterpret_cast<const char*>(key), 4);
        const std::size_t at = frame.size();
        frame.append(payload);
        // Masks the copy inside the frame; the caller's payload is left as it was.
        apply_mask(frame.data() + at, n, key);
    } else {
        frame.append(payload);
    }
    return frame;
}

// Writes one whole frame or ends all writing. It does not look at closing, so callers check that
// first where a close frame may already have gone out.
bool WsHandle::send_frame(int opcode, std::string_view payload) {
    if (!connection || write_failed) return false;
    const std::string frame = make_frame(opcode, payload);
    if (connection->write_all(hal::ByteSpan(frame))) return true;
    // Part of the frame may have gone: nothing more can be written, and the
    // next read ends the websocket, with the reason when the peer held the
    // write past its time-out.
    write_failed = true;
    send_failure = connection->failure_text();
    connection->close();
    return false;
}

// Returns the next complete message, a close or a time-out. A frame is consumed only when all of
// it is in the buffer, so a time-out halfway loses nothing: the next call parses its header again.
// Fragments already taken wait in ws.message, with their type in ws.message_opcode.
WsRead ws_read_message(WsHandle& ws, std::uint64_t deadline_ns) {
    // Sends an owed pong on each way out of the function. After closed_with there is no connection
    // left, and the destructor then sends nothing.
    struct PongAtTheEnd {
        WsHandle& ws;
        std::uint64_t deadline_ns;
        ~PongAtTheEnd() { ws.send_pending_pong(deadline_ns); }
    } pong_at_the_end{ws, deadline_ns};
    WsRead timed_out;
    for (bool first = true;; first = false) {
        // One deadline for the whole call: frames that finish no message
        // (pings, pongs, empty fragments) never start the wait again. Past
        // it, only frames already read are taken, so a poll with no
        // time-out still sees what has arrived.
        if (!first && now_ns() >= deadline_ns && !frame_buffered(ws)) return timed_out;
        // Every frame has at least these 2 bytes, and they tell how long the rest of the header
        // is.
        int got = ws.fill(2, deadline_ns);
        if (got == 0) return timed_out;
        if (got < 0) return closed_with(ws, 1006, ended_reason(ws), false);
        const auto b0 = static_cast<std::uint8_t>(ws.data()[0]);
        const auto b1 = static_cast<std::uint8_t>(ws.data()[1]);
        const bool fin = (b0 & 0x80) != 0;
        const int opcode = b0 & 0x0F;
        const bool masked = (b1 & 0x80) != 0;
        std::uint64_t length = b1 & 0x7F;
        // No extension is ever agreed, so no reserved bit may be set.
        if ((b0 & 0x70) != 0) return closed_with(ws, 1002, "reserved bits set with no extension agreed", true);
        // Opcodes from 8 up are control frames. They may arrive between the fragments of a
        // message, and so must be whole and short themselves.
        if (opcode >= 8 && !fin) return closed_with(ws, 1002, "a fragmented control frame", true);
        if (opcode >= 8 && length > 125) return closed_with(ws, 1002, "a control frame over 125 bytes", true);
        std::size_t header = 2;
        if (length >= 126) {
            header = length == 126 ? 4 : 10;
            got = ws.fill(header, deadline_ns);
            if (got == 0) return timed_out;
            if (got < 0) return closed_with(ws, 1006, ended_reason(ws), false);
            // The 126 or 127 was only a marker; the real length is read from the bytes after it,
            // highest first.
            length = 0;
            for (std::size_t i = 2; i < header; ++i) length = (length << 8) | static_cast<std::uint8_t>(ws.data()[i]);
        }
        // Tested before the payload is waited for, so an oversized frame is never buffered. The
        // first test keeps the sum in the second from wrapping when the peer claims a length near
        // 2^64. Counting ws.message makes the limit hold for all fragments together.
        if (length > kWsMaxMessage || length + ws.message.size() > kWsMaxMessage)
            return closed_with(ws, 1009, "a message over 16 MB", true);
        // Clients must mask and servers must not, so the frame is wrong exactly when masked equals
        // our own side being the client.
        if (masked == ws.client)
            return closed_with(ws, 1002, ws.client ? "a masked frame from the server" : "an unmasked frame from the client",
                               true);
        if (masked) header += 4;
        const std::size_t total = header + static_cast<std::size_t>(length);
        got = ws.fill(total, deadline_ns);
        if (got == 0) return timed_out;
        if (got < 0) return closed_with(ws, 1006, ended_reason(ws), false);
        std::uint8_t key[4] = {0, 0, 0, 0};
        // The key is the last 4 bytes of the header. data() is asked again because the fill above
        // may have moved the buffer.
        if (masked) std::memcpy(key, ws.data() + header - 4, 4);
        std::string payload(ws.data() + header, static_cast<std::size_t>(length));
        // The header and payload have been copied by now; this may shift or clear the buffer.
        ws.consume(total);
        if (masked) apply_mask(payload.data(), payload.size(), key);
        switch (opcode) {
            case 1:
            case 2:
            case 0:
                // A text or binary frame starts a message and needs none open, while opcode 0
                // continues one and needs one open. message_opcode is 0 exactly when no message is
                // open.
                if (opcode != 0 && ws.message_opcode != 0)
                    return closed_with(ws, 1002, "a new message inside a fragmented one", true);
                if (opcode == 0 && ws.message_opcode == 0) return closed_with(ws, 1002, "an unknown frame", true);
                // Kept from the first fragment, as later ones carry 0: a text frame "Hel" without
                // the final bit, then a final 0 frame "lo", give the text "Hello".
                if (opcode != 0) ws.message_opcode = opcode;
                // A message in a single frame is moved, not copied.
                if (ws.message.empty()) ws.message = std::move(payload);
                else ws.message += payload;
                if (fin) {
                    // Checked on the joined text, because one character's bytes may be split
                    // between two fragments.
                    if (ws.message_opcode == 1 && !utf8_is_valid(ws.message))
                        return closed_with(ws, 1007, "a text message that is not UTF-8", true);
                    WsRead r;
                    r.kind = WsRead::Message;
                    r.binary = ws.message_opcode == 2;
                    r.data = std::move(ws.message);
                    // A moved-from string has no promised content, so it is emptied before the
                    // next message is gathered in it.
                    ws.message.clear();
                    ws.message_opcode = 0;
                    return r;
                }
                break;
            case 8: {
                // A close body is either empty or starts with a two-byte code, so a single byte
                // cannot be right.
                if (payload.size() == 1) return closed_with(ws, 1002, "a close frame with a one-byte body", true);
                if (payload.size() >= 2) {
                    const int sent = (static_cast<std::uint8_t>(payload[0]) << 8) | static_cast<std::uint8_t>(payload[1]);
                    if (!close_code_allowed(sent))
                        return closed_with(ws, 1002, "a close code not allowed on the wire (" + std::to_string(sent) + ")",
                                           true);
                    if (!utf8_is_valid(std::string_view(payload).substr(2)))
                        return closed_with(ws, 1007, "a close reason that is not UTF-8", true);
                }
                const int code = payload.size() < 2
                                     ? 1005
                                     : (static_cast<std::uint8_t>(payload[0]) << 8) | static_cast<std::uint8_t>(payload[1]);
                // Answers only when our own close has not gone out yet. The reply repeats the
                // peer's code without its reason, or is empty when no code came, and an owed pong
                // has to go before it.
                if (!ws.closing) {
                    ws.send_pending_pong(deadline_ns);
                    ws.send_frame(8, std::string_view(payload).substr(0, 2));
                }
                // send_code is false, as any answer due has gone out above.
                return closed_with(ws, code, payload.size() < 2 ? std::string() : payload.substr(2), false);
            }
            case 9:
                // Only noted here. The pong goes out when fill next has to wait or when this call
                // returns, so of several pings read in a row the last one is answered.
                ws.pong = std::move(payload);
                ws.pong_due = true;
                break;
            // A pong finishes nothing and is dropped; the loop goes on under the same deadline.
            case 10: break;
            default: return closed_with(ws, 1002, "an unknown frame", true);
        }
    }
}

// The server computes this to answer, the client to check the answer. SHA-1 gives 20 bytes, which
// base64 makes 28 characters.
std::string websocket_accept_key(std::string_view key) {
    std::string text(key);
    text += kGuid;
    const auto digest = crypto::sha1(std::string_view(text));
    return crypto::base64_encode(std::span<const std::uint8_t>(digest.data(), digest.size()));
}

// Splits a head into name and value pairs in the order they came, leaving out the request or
// status line. "Upgrade: WebSocket " becomes "upgrade" and "WebSocket": names are lowered, values
// keep their case and lose the blanks around them.
std::vector<std::pair<std::string, std::string>> parse_header_lines(std::string_view head) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t pos = head.find("\r\n");
    if (pos == std::string_view::npos) return pairs;
    pos += 2;
    while (pos < head.size()) {
        std::size_t end = head.find("\r\n", pos);
        // A last line without a line break still counts; pos then lies past the end and the loop
        // stops.
        if (end == std::string_view::npos) end = head.size();
        const std::string_view line = head.substr(pos, end - pos);
        pos = end + 2;
        const std::size_t colon = line.find(':');
        // Drops the empty line that ends the head, along with any line that is no header.
        if (colon == std::string_view::npos) continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        pairs.emplace_back(lower(line.substr(0, colon)), std::string(value));
    }
    return pairs;
}

// Gives the first match, and empty text for a missing header as well as for an empty one. name
// must be in lower case to match what parse_header_lines stores.
std::string find_header(const std::vector<std::pair<std::string, std::string>>& pairs, std::string_view name) {
    for (const auto& [n, v] : pairs)
        if (n == name) return v;
    return {};
}

// The kind name must stay the one websocket_of tests for, or no builtin would accept the handle.
Value make_websocket_value(std::shared_ptr<WsHandle> ws) { return make_handle_value("websocket", std::move(ws)); }

VELTH_STARTUP_CODE void register_websocket_builtins(Vm& vm) {
    // The two numbers are the fewest and most arguments. The functions index args up to the fewest
    // without a test (ws_send reads args[1]) and check the size for the rest, so a lower first
    // number needs a new check there.
    static constexpr BuiltinRow kRows[] = {
        {"ws_connect", 1, 2, bi_ws_connect}, {"ws_upgrade", 1, 2, bi_ws_upgrade}, {"ws_accept", 1, 2, bi_ws_accept}, {"ws_info", 1, 1, bi_ws_info},
        {"ws_send", 2, 3, bi_ws_send},       {"ws_recv", 1, 2, bi_ws_recv},     {"ws_close", 1, 3, bi_ws_close},
    };
    register_rows(vm, kRows);
}

}  // namespace ovex::net
