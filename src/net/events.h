// Server-sent event streams for scripts: events follows a stream on a thread
// of its own and hands each event's data to a script function through the
// program's loop (a 20 ms timer); http_stream makes one blocking request
// and calls the function as events arrive.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace ovex::userland::velth {
class Vm;
}

namespace ovex::channel {
struct HttpEndpoint;
}

namespace ovex::net {

// Decodes one reply body (plain or chunked) and splits it into events; only
// the data lines count. The callback gets each event's data and answers
// whether to go on.
struct EventStreamParser {
    static constexpr std::size_t kMaxBody = 65536;
    // Bound on a line or an event being put together, so a server that never
    // ends a line cannot fill the memory; passing it stops the parser.
    static constexpr std::size_t kMaxPending = 16777216;

    bool chunked = false;
    std::function<bool(const std::string&)> callback;
    bool collect_body = false;
    std::string body;
    bool ended = false;
    bool stopped = false;
    bool overflowed = false;
    const char* overflow_what = "";  // what passed kMaxPending: a line, an event's data, a chunk size line
    std::string input;
    std::string text;
    std::string data;
    bool has_data = false;
    int chunk_state = 0;  // 0 size line, 1 chunk data, 2 the line break after it
    std::uint32_t chunk_left = 0;

    // Takes received bytes and runs the decoder and the line splitter.
    void feed(const char* bytes, std::size_t n);
    void dechunk();
    void append_plain();
    void take_lines();

private:
    void add_text(const char* p, std::size_t n);
};

// The request of a stream: method, path, Host (with the port when it is not
// the scheme's), the fixed lines, the script's headers (any with a line
// break left out), Accept unless given, and for a one-shot request
// Connection: close and the body's length.
std::string stream_request_head(const std::string& method, const channel::HttpEndpoint& endpoint,
                                const std::vector<std::pair<std::string, std::string>>& headers,
                                const std::string& body, bool one_shot);

// The status number after a reply head's first space; 0 when there is none.
int reply_status(const std::string& head);

// events, events_close and http_stream.
void register_event_builtins(userland::velth::Vm& vm);

}  // namespace ovex::net
