// The zones built into the program: the records tools/gen-tz-zones writes,
// unpacked into a Zone on first use.
#include <algorithm>
#include <cstdint>

#include "stdlib/tz.h"

namespace ovex::userland::velth::tz {

namespace {

// load_builtin_zone binary-searches these by name, so the generated table has to be sorted in byte
// order of name.
struct BuiltinZoneEntry {
    const char* name;
    uint32_t offset;
    uint32_t size;
};

#include "stdlib/tz_zones.inc"

// Reads a record; the data is the program's own, but a short or odd record
// still fails rather than reading past its end.
class Reader {
public:
    explicit Reader(std::string_view bytes) : b_(bytes) {}
    // Takes seven bits per byte, lowest group first: 0xAC 0x02 gives 44 + (2 << 7) = 300. Running
    // out of bytes, or a tenth byte with its high bit still set, returns false.
    bool varint(uint64_t& out) {
        out = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (p_ >= b_.size()) return false;
            const auto byte = static_cast<uint8_t>(b_[p_++]);
            out |= static_cast<uint64_t>(byte & 0x7f) << shift;
            if (!(byte & 0x80)) return true;
        }
        return false;
    }
    bool zigzag(int64_t& out) {
        uint64_t u = 0;
        if (!varint(u)) return false;
        // The low bit is the sign: 0, 1, 2, 3 decode to 0, -1, 1, -2.
        out = static_cast<int64_t>(u >> 1) ^ -static_cast<int64_t>(u & 1);
        return true;
    }
    bool bytes(size_t n, std::string_view& out) {
        // Compares with what is left rather than with p_ + n, which could wrap for a huge n taken
        // from the record.
        if (b_.size() - p_ < n) return false;
        out = b_.substr(p_, n);
        p_ += n;
        return true;
    }
    bool done() const { return p_ == b_.size(); }

private:
    std::string_view b_;
    size_t p_ = 0;
};

bool unpack(std::string_view record, Zone& z) {
    Reader r(record);
    uint64_t types = 0, count = 0;
    if (!r.varint(types) || types == 0 || types > 256) return false;
    z = Zone{};
    for (uint64_t i = 0; i < types; ++i) {
        int64_t off = 0;
        if (!r.zigzag(off)) return false;
        z.type_offsets.push_back(off);
    }
    // A transition needs at least one byte for its time and one for its type, so a count above the
    // record size is rejected before the loop.
    if (!r.varint(count) || count > record.size()) return false;
    int64_t t = 0;
    for (uint64_t i = 0; i < count; ++i) {
        if (i == 0) {
            if (!r.zigzag(t)) return false;
        } else {
            uint64_t step = 0;
            if (!r.varint(step)) return false;
            // Later times are steps from the one before. An odd step holds the difference itself,
            // an even one holds it divided by 60: 7 adds 3, while 6 adds 3 * 60 = 180.
            t += static_cast<int64_t>(step & 1 ? step >> 1 : (step >> 1) * 60);
        }
        z.transitions.push_back(t);
    }
    std::string_view indices, footer;
    uint64_t footer_size = 0;
    if (!r.bytes(count, indices) || !r.varint(footer_size) || !r.bytes(footer_size, footer) || !r.done()) return false;
    for (char c : indices) {
        // Keeps every entry of transition_types a valid index into type_offsets.
        if (static_cast<uint8_t>(c) >= types) return false;
        z.transition_types.push_back(static_cast<uint8_t>(c));
    }
    // A footer that does not parse only leaves has_rule false; the record still loads.
    if (!footer.empty()) z.has_rule = TzRule::parse(footer, z.rule);
    return true;
}

}  // namespace

bool load_builtin_zone(std::string_view name, Zone& out) {
    const auto* begin = std::begin(kBuiltinZones);
    const auto* end = std::end(kBuiltinZones);
    const auto* it = std::lower_bound(begin, end, name,
                                      [](const BuiltinZoneEntry& e, std::string_view n) { return std::string_view(e.name) < n; });
    // lower_bound gives the first name not less than the wanted one, so equality still has to be
    // checked.
    if (it == end || std::string_view(it->name) != name) return false;
    const std::string_view record(reinterpret_cast<const char*>(kBuiltinZoneData) + it->offset, it->size);
    return unpack(record, out);
}

std::vector<std::string_view> builtin_zone_names() {
    std::vector<std::string_view> names;
    for (const BuiltinZoneEntry& e : kBuiltinZones) names.emplace_back(e.name);
    return names;
}

const char* builtin_zone_version() { return kBuiltinTzdataVersion; }

}  // namespace ovex::userland::velth::tz
