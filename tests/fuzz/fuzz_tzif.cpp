// Any bytes as a TZif file and as a TZ rule: parsing never reads outside
// the input, and a zone or rule that parsed answers every instant, the far
// ends of the 64-bit range included, with an offset it holds.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "stdlib/tz.h"

using ovex::userland::velth::tz::TzRule;
using ovex::userland::velth::tz::Zone;

namespace {

const std::int64_t kInstants[] = {INT64_MIN, INT64_MIN + 1, -62167219200LL, -1, 0, 1, 1719792000LL,
                                  4102444800LL, 253402300799LL, INT64_MAX - 1, INT64_MAX};

bool known_offset(const Zone& z, std::int64_t off) {
    if (z.has_rule && (off == z.rule.std_offset || (z.rule.has_dst && off == z.rule.dst_offset))) return true;
    for (std::int64_t o : z.type_offsets)
        if (o == off) return true;
    return z.type_offsets.empty() && off == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    Zone z;
    std::string err;
    if (Zone::parse_tzif(bytes, z, err)) {
        if (z.transitions.size() != z.transition_types.size() || z.type_offsets.empty()) std::abort();
        for (std::int64_t t : kInstants)
            if (!known_offset(z, z.offset_at(t))) std::abort();
        for (std::int64_t t : z.transitions)
            if (!known_offset(z, z.offset_at(t))) std::abort();
    } else if (err.empty()) {
        std::abort();
    }
    TzRule rule;
    if (TzRule::parse(bytes, rule)) {
        for (std::int64_t t : kInstants) {
            const std::int64_t off = rule.offset_at(t);
            if (off != rule.std_offset && !(rule.has_dst && off == rule.dst_offset)) std::abort();
        }
    }
    return 0;
}
