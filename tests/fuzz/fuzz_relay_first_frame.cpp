// Any bytes as what a relay client sends first: the HTTP request of an
// upgrade, the proof in front of the first frame and the body of each role.
// Nothing reads outside the input, and what the parsers give back stays
// within what the input can hold.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "vistarune/relay/relay_bodies.h"

using namespace ovex::vistarune;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> in(data, size);
    upgrade_request_accepted(std::string_view(reinterpret_cast<const char*>(data), size));

    if (size >= 17) {
        // nonce, type, payload
        const auto body = checked_body("a relay key of sixteen", in.first(16), in[16], in.subspan(17));
        if (body && body->size() + kProofSize != size - 17) std::abort();
    }
    if (auto h = parse_hello_body(in); h && size < 96) std::abort();
    if (auto v = parse_viewer_body(in)) {
        if (size < 21 || v->machine_id.size() != 20 || v->addresses.size() > kMaxAddresses) std::abort();
        if (21 + v->addresses.size() * 18 > size) std::abort();
    }
    size_t spans = 0;
    for (const auto& q : parse_lookup_body(in)) spans += 8 + q.size();
    if (spans > size) std::abort();
    if (auto j = parse_join_body(in); j && (size < 9 || j->side > 1)) std::abort();
    return 0;
}
