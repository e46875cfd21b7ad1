// Feeds arbitrary reply bodies, plain or chunked, to the event-stream
// decoder in pieces of a size the input picks: no crash, and the events are
// the same as when the whole body arrives at once.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "net/events.h"

namespace {

std::vector<std::string> events_of(const std::string& body, bool chunked, std::size_t piece) {
    std::vector<std::string> got;
    ovex::net::EventStreamParser p;
    p.chunked = chunked;
    p.collect_body = true;
    p.callback = [&](const std::string& d) {
        got.push_back(d);
        return true;
    };
    for (std::size_t at = 0; at < body.size(); at += piece) p.feed(body.data() + at, std::min(piece, body.size() - at));
    if (p.body.size() > ovex::net::EventStreamParser::kMaxBody) std::abort();
    return got;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const bool chunked = (data[0] & 1) != 0;
    const std::size_t piece = 1 + (data[0] >> 1) % 16;
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    if (events_of(body, chunked, piece) != events_of(body, chunked, body.size() + 1)) std::abort();
    return 0;
}
