// Arbitrary bytes as what a browser sends to the web server, through both
// request readers: no crash, pieces never over the asked size, heads within
// their limit, and every request read to its end before the next.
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
            HttpBodyPlan plan = http_body_plan(buffer, *head);
            bool failed = false;
            while (!plan.done) {
                auto got = read_http_body(plan, body_piece, 0);
                if (!got.ok) {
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
