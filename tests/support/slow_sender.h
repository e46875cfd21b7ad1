// A client that sends a request's body slowly and reads nothing until it has
// sent for a while, as a simple uploader does: a server that cut it short
// must still let it read the answer.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "hal/connection.h"

namespace velth_test {

// Sends `head`, then `piece` bytes every 100 ms for `send_ms` or until a send
// fails, then reads until the end of the stream: what was read, or "(send
// failed)" before it when a send failed.
inline std::string send_slowly_then_read(ovex::hal::Connection& c, const std::string& head, int piece, int send_ms) {
    if (!c.write_all(ovex::hal::ByteSpan(head))) return "(send failed)";
    std::string out;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(send_ms)) {
        if (!c.write_all(ovex::hal::ByteSpan(std::string(static_cast<std::size_t>(piece), 'b')))) {
            out = "(send failed)";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    char buf[4096];
    for (int n; (n = c.read_some(ovex::hal::MutableByteSpan(buf, sizeof buf), 20000)) > 0;)
        out.append(buf, static_cast<std::size_t>(n));
    return out;
}

}  // namespace velth_test
