// Any bytes as a relay connection's stream, cut into frames the way the
// machine's membership does, in pieces whose sizes the input also chooses.
// Every byte is either in a frame, still buffered, or behind a bad length;
// no frame is longer than the protocol allows.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "vistarune/relay/relay_wire.h"

using namespace ovex::vistarune;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const size_t piece = size_t(data[0]) * 37 + 1;
    FrameCutter cut;
    size_t consumed = 0, pushed = 0;
    uint8_t type = 0;
    std::vector<uint8_t> payload;
    for (size_t at = 1; at < size; at += piece) {
        const size_t n = std::min(piece, size - at);
        cut.push(data + at, n);
        pushed += n;
        for (;;) {
            const auto step = cut.next(type, payload);
            if (step == FrameCutter::Step::bad_length) return 0;
            if (step == FrameCutter::Step::need_more) break;
            if (payload.size() > kMaxFramePayload) std::abort();
            consumed += 5 + payload.size();
        }
        if (consumed + cut.buffered() != pushed) std::abort();
    }
    return 0;
}
