// Arbitrary bytes as what a browser sends to the web server, through both
// request readers: no crash, pieces never over the asked size, heads within
// their limit, every request read to its end before the next, and a body
// behind its pace only where it has one.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ui/web/request_reader.h"

#include "fuzz_connection.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    using namespace ovex::userland::velth;
    const std::size_t piece = 1 + data[0];
    const std::size_t body_piece = 1 + data[1] % 64;
    {
        FuzzBytes c(data + 2, size - 2, piece);
        HttpReadBuffer buffer(c);
        for (int n = 0; n < 1000; ++n) {
            auto head = read_http_request(buffer, 0);
            if (!head.ok) break;
            if (head->method.find("\r\n") != std::string::npos || head->target.find("\r\n") != std::string::npos) std::abort();
            // Every other body under a pace, on a clock that moves with each look.
            std::int64_t clock = 0;
            ServeTimes times;
            times.body_ms = 1000;
            times.body_min_rate = 500;
            times.clock = [&clock] { return clock += 7; };
            HttpBodyPlan plan = data[1] & 0x80 ? http_body_plan(buffer, *head, times) : http_body_plan(buffer, *head);
            bool failed = false;
            while (!plan.done) {
                auto got = read_http_body(plan, body_piece, 0);
                if (!got.ok) {
                    if (got.error.message == "the body fell behind its pace" && !plan.pace) std::abort();
                    failed = true;
                    break;
                }
                if (got->size() > body_piece || (got->empty() && !plan.done)) std::abort();
            }
            if (failed) break;
        }
    }
    {
        FuzzBytes c(data + 2, size - 2, piece);
        std::string head, body;
        bool too_large = false;
        if (read_request(c, head, body, too_large)) {
            if (head.size() > 65536 + 4096 || body.size() > serve_body_limit.load()) std::abort();
            (void)header_value(head, "content-length");
        }
    }
    return 0;
}
