// Arbitrary bytes as what a browser sends to the web servers, through the
// one request reader, as the serve command and the app front door call it:
// no crash; the same reading however the bytes are cut (every server and
// thread reads a request alike); a head read has no line another reader
// could end elsewhere, and its framing is one; a body within its limit, a
// chunked one never longer than what came; a refusal is 400 or 501.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ui/web/request_reader.h"
#include "ui/web/serve.h"

#include "fuzz_connection.h"

namespace {

using namespace ovex::userland::velth;

struct Reading {
    bool ok = false, too_large = false;
    std::int32_t status = -1;
    std::string head, body;
    bool operator==(const Reading&) const = default;
};

Reading read_cut(const std::uint8_t* data, std::size_t size, std::size_t piece, std::uint64_t limit) {
    FuzzBytes c(data, size, piece);
    Reading r;
    r.ok = read_request(c, r.head, r.body, r.too_large, {}, nullptr, nullptr, &r.status, limit);
    if (!r.ok) r.body.clear();  // what came of a body given up is no reading
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t piece = 1 + data[0];
    const std::uint64_t limit = std::uint64_t{1} << (data[1] % 24);
    data += 2;
    size -= 2;
    const Reading whole = read_cut(data, size, 65536, limit);
    if (!(read_cut(data, size, piece, limit) == whole)) std::abort();
    if (whole.status != 0 && whole.status != 400 && whole.status != 414 && whole.status != 431 &&
        whole.status != 501 && whole.status != 505)
        std::abort();
    if (whole.ok) {
        if (whole.too_large || whole.status != 0 || whole.body.size() > limit || whole.body.size() > size) std::abort();
        const ServeFraming framing = serve_framing(whole.head);
        if (framing.kind != ServeFraming::Kind::length && framing.kind != ServeFraming::Kind::chunked) std::abort();
        if (framing.kind == ServeFraming::Kind::length && whole.body.size() != framing.length) std::abort();
        // Every CR and LF of a head read is one of its CRLFs, and no NUL.
        for (std::size_t i = 0; i < whole.head.size(); ++i) {
            const char c = whole.head[i];
            if (c == '\0') std::abort();
            if (c == '\r' && (i + 1 == whole.head.size() || whole.head[i + 1] != '\n')) std::abort();
            if (c == '\n' && (i == 0 || whole.head[i - 1] != '\r')) std::abort();
        }
        (void)header_value(whole.head, "content-length");
        // As a handler sees it: a path, and each field once.
        const WebRequest r = parse_serve_request(whole.head, whole.body, "");
        if (r.method != "OPTIONS" && r.method != "CONNECT" && (r.path.empty() || r.path[0] != '/')) std::abort();
        for (std::size_t i = 0; i < r.headers.size(); ++i)
            for (std::size_t j = i + 1; j < r.headers.size(); ++j)
                if (r.headers[i].first == r.headers[j].first && r.headers[i].first != "set-cookie") std::abort();
    }
    return 0;
}
