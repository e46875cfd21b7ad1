// The cross-reference: reading the chain of tables and streams from the end
// of the file, and rebuilding it by scanning when the chain is broken.
#include <cmath>
#include <set>

#include "docs/pdf_read/pdf_doc.h"

namespace ovex::userland::velth::pdf {

namespace {

// Converting a double outside the target range is undefined in C++, so the ends are clamped first;
// 9.2e18 lies a little below 2^63. A NaN is the one value unequal to itself, and it gives 0.
std::int64_t to_i64(double v) {
    if (!(v == v)) return 0;
    if (v >= 9.2e18) return INT64_MAX;
    if (v <= -9.2e18) return INT64_MIN;
    return static_cast<std::int64_t>(v);
}

// NaN and values out of range give the lowest 32-bit number. In the subsection ranges below, that
// value drops out by itself: as a count it is not above zero, and as a first number it keeps every
// sum negative, which record() ignores.
std::int32_t to_i32_or_min(double v) {
    if (!(v == v) || v >= 2147483648.0 || v < -2147483648.0) return -2147483647 - 1;
    return static_cast<std::int32_t>(v);
}

// NaN, zero and negative numbers become 0, which read_xref_chain refuses as a starting offset.
// Huge values become the largest offset, which fails the comparison with the file size.
std::uint64_t to_offset(double v) {
    if (!(v == v) || v <= 0) return 0;
    if (v >= 1.8e19) return UINT64_MAX;
    return static_cast<std::uint64_t>(v);
}

// Takes the entries alone, without the stream's kind or data. Keys added to the copy later do not
// show up in the source, though the values themselves stay shared. The source must not be null.
ObjPtr copy_dict(const ObjPtr& src) {
    ObjPtr d = make_obj(ObjKind::Dict);
    d->entries = src->entries;
    return d;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Walks from the newest section to the oldest through Prev. Whatever is seen first wins, both for
// object entries and for trailer keys. A break further down the chain keeps what has been read so
// far; false means that not one section could be used.
bool Doc::read_xref_chain() {
    // This also keeps the subtraction of 4 from the file size below from wrapping round.
    if (bytes.size() <= 8) return false;
    // A file that was updated in place holds several of these keywords, and the last one belongs
    // to the newest update. The 9 below is the keyword's length.
    const std::size_t sx = bytes.rfind("startxref");
    if (sx == std::string::npos) return false;
    Lexer lx(bytes, sx + 9);
    const ObjPtr off = lx.parse_object(false);
    if (!is_kind(off, ObjKind::Number)) return false;
    std::uint64_t offset = to_offset(off->number);
    if (offset == 0) return false;
    std::set<std::uint64_t> visited;
    bool any = false;
    while (offset < bytes.size()) {
        // A Prev that points back to an earlier section would otherwise loop forever.
        if (!visited.insert(offset).second) break;
        ObjPtr sec;
        if (!read_xref_section(offset, sec)) {
            // Writers that miscount often point a little before the keyword.
            const std::size_t limit = std::min<std::size_t>(bytes.size() - 4, static_cast<std::size_t>(offset) + 64);
            // The search runs backwards from 64 bytes past the stated offset, so with offset 1000
            // a keyword at 1010 is found. If it lands on an offset already tried, including the
            // one that has just failed, the walk stops.
            const std::size_t at = bytes.rfind("xref", limit);
            if (at == std::string::npos || visited.count(at)) break;
            sec.reset();
            if (!read_xref_section(at, sec)) break;
        }
        any = true;
        if (!trailer) {
            trailer = sec;
        } else {
            // Older trailers fill in missing keys and do not replace newer ones.
            for (const auto& e : sec->entries)
                if (!dict_get(trailer, e.key)) trailer->entries.push_back(e);
        }
        const ObjPtr xs = dict_get(sec, "XRefStm");
        if (is_kind(xs, ObjKind::Number)) {
            ObjPtr ignored;
            read_xref_section(to_offset(xs->number), ignored);
        }
        const ObjPtr prev = dict_get(sec, "Prev");
        if (!is_kind(prev, ObjKind::Number) || prev->number == 0) break;
        offset = to_offset(prev->number);
    }
    return any && trailer;
}

// Reads one section in either form: a text table if the bytes start with "xref", otherwise a
// cross-reference stream. trailer_out is set on success alone, but rows recorded before a table
// breaks off stay in xref.
bool Doc::read_xref_section(std::uint64_t offset, ObjPtr& trailer_out) {
    if (offset >= bytes.size()) return false;
    Lexer lx(bytes, static_cast<std::size_t>(offset));
    lx.skip_whitespace();
    auto record = [&](std::int64_t num, const XrefEntry& e) {
        if (num < 0 || num > INT32_MAX) return;
        // emplace leaves an existing entry alone. Since newer sections are read first, an object's
        // latest position survives; plain assignment would bring back outdated ones.
        xref.emplace(static_cast<std::int32_t>(num), e);
    };
    if (bytes.compare(lx.pos, 4, "xref") == 0) {
        lx.pos += 4;
        // A table is a run of subsections, each headed by a first object number and a count, and
        // ends at the trailer. Rows are read as three tokens and not as fixed-width records, so
        // unusual spacing or line ends do not matter.
        while (true) {
            lx.skip_whitespace();
            if (lx.at_end()) return false;
            if (bytes.compare(lx.pos, 7, "trailer") == 0) {
                lx.pos += 7;
                ObjPtr t = lx.parse_object(true);
                if (!is_kind(t, ObjKind::Dict)) return false;
                trailer_out = t;
                return true;
            }
            const ObjPtr first = lx.parse_object(false);
            const ObjPtr count = lx.parse_object(false);
            if (!is_kind(first, ObjKind::Number) || !is_kind(count, ObjKind::Number)) return false;
            const std::int64_t start = to_i64(first->number);
            const std::int64_t n = to_i64(count->number);
            for (std::int64_t i = 0; i < n; ++i) {
                const ObjPtr o = lx.parse_object(false);
                const ObjPtr g = lx.parse_object(false);
                const ObjPtr w = lx.parse_object(false);
                // The row count comes from the file, so this check is also what stops a count far
                // above the rows present: the first token that does not fit ends the section as
                // failed.
                if (!is_kind(o, ObjKind::Number) || !g || !is_kind(w, ObjKind::Keyword)) return false;
                XrefEntry e;
                e.offset = to_offset(o->number);
                e.gen = is_kind(g, ObjKind::Number) ? static_cast<std::int32_t>(to_i32_or_min(g->number)) : 0;
                // A row marked "n" with offset 0 is recorded as type 0, like a free one, since no
                // object can start there.
                e.type = (w->text == "n" && o->number != 0) ? 1 : 0;
                // A start past every object number would overflow the sum.
                if (start <= INT32_MAX - i) record(start + i, e);
            }
        }
    }
    const ObjPtr s = read_object_at(offset, -1, false);
    if (!is_kind(s, ObjKind::Stream) || !is_name(dict_get(s, "Type"), "XRef")) return false;
    std::string data;
    if (!decode_stream(*this, s, data)) return false;
    const ObjPtr W = dict_get(s, "W");
    if (!is_kind(W, ObjKind::Array) || W->items.size() < 3) return false;
    std::int64_t w[3];
    for (int k = 0; k < 3; ++k) {
        const ObjPtr it = W->items[static_cast<std::size_t>(k)];
        w[k] = is_kind(it, ObjKind::Number) ? to_i64(it->number) : 0;
        // A field wider than eight bytes cannot be a number we use; keep sums small.
        if (w[k] < 0 || w[k] > 8) return false;
    }
    // With W [1 2 1] an entry takes 4 bytes, and the bytes 01 02 5A 00 read as type 1, offset 602,
    // generation 0. A total of zero is refused because such entries would use up no data, leaving
    // the file's own count as the loop's limit.
    const std::size_t entry = static_cast<std::size_t>(w[0] + w[1] + w[2]);
    if (entry < 1) return false;
    std::vector<std::pair<std::int64_t, std::int64_t>> subs;
    const ObjPtr index = dict_get(s, "Index");
    auto num32 = [](const ObjPtr& o) -> std::int64_t {
        return is_kind(o, ObjKind::Number) ? to_i32_or_min(o->number) : 0;
    };
    // Index holds pairs of first number and count, and an odd last item is ignored. Without it
    // there is one range, from 0 up to Size.
    if (is_kind(index, ObjKind::Array)) {
        for (std::size_t i = 0; i + 1 < index->items.size(); i += 2)
            subs.emplace_back(num32(index->items[i]), num32(index->items[i + 1]));
    } else {
        subs.emplace_back(0, num32(dict_get(s, "Size")));
    }
    std::size_t pos = 0;
    // Reads a big-endian number and moves pos on, so the three calls below must stay in this
    // order. A width of 0 uses no bytes and gives the fallback, which makes the type 1 when that
    // column is left out. It has no bounds check of its own; the loop condition ensures that a
    // whole entry is left.
    auto field = [&](std::int64_t width, std::uint64_t fallback) {
        if (width == 0) return fallback;
        std::uint64_t v = 0;
        for (std::int64_t k = 0; k < width; ++k) v = (v << 8) | static_cast<std::uint8_t>(data[pos++]);
        return v;
    };
    for (const auto& [first, count] : subs) {
        if (count <= 0) continue;
        for (std::int64_t i = 0; i < count && pos + entry <= data.size(); ++i) {
            const std::uint64_t type = field(w[0], 1);
            const std::uint64_t f2 = field(w[1], 0);
            const std::uint64_t f3 = field(w[2], 0);
            XrefEntry e;
            // The cap comes before the narrowing, which could otherwise turn a huge type such as
            // 2^32 + 1 into 1.
            e.type = type > 1000 ? 1000 : static_cast<std::int32_t>(type);
            if (type == 1) {
                e.offset = f2;
                // The mask keeps the generation from turning negative in 32 bits.
                e.gen = static_cast<std::int32_t>(f3 & 0x7FFFFFFF);
            } else if (type == 2) {
                // For a packed object the second field is the number of the object stream that
                // holds it and the third its place inside. A value too large for 32 bits becomes
                // -1.
                e.stream = f2 > INT32_MAX ? -1 : static_cast<std::int32_t>(f2);
                e.index = f3 > INT32_MAX ? -1 : static_cast<std::int32_t>(f3);
            }
            record(first + i, e);
        }
    }
    trailer_out = copy_dict(s);
    return true;
}

// Builds the table from the file's contents in stages that depend on each other: object headers
// first, then a trailer, then the objects packed in streams, which can be loaded once their
// containers are known, and last a search for the catalog. Here a later find replaces an earlier
// one, unlike in read_xref_section.
void Doc::rebuild_xref() {
    const std::size_t n = bytes.size();
    for (std::size_t at = bytes.find("obj"); at != std::string::npos; at = bytes.find("obj", at + 3)) {
        if (at + 3 < n && is_regular_char(static_cast<std::uint8_t>(bytes[at + 3]))) continue;
        // The header is read backwards from the keyword: for "12 0 obj" the 0, the gap, then the
        // 12. "endobj" drops out at the first test because no digit stands before its "obj".
        std::size_t i = at;
        while (i > 0 && is_pdf_space(static_cast<std::uint8_t>(bytes[i - 1]))) --i;
        std::size_t gen_end = i;
        while (i > 0 && is_digit(bytes[i - 1])) --i;
        if (i == gen_end) continue;
        const std::size_t gap_end = i;
        while (i > 0 && is_pdf_space(static_cast<std::uint8_t>(bytes[i - 1]))) --i;
        if (i == gap_end) continue;
        const std::size_t num_end = i;
        while (i > 0 && is_digit(bytes[i - 1])) --i;
        if (i == num_end) continue;
        // The number must stand on its own: in "x12 0 obj" the 12 is the tail of another word.
        if (i > 0 && is_regular_char(static_cast<std::uint8_t>(bytes[i - 1]))) continue;
        std::int64_t num = 0;
        // The loop stops once the value passes the 32-bit limit, so a long run of digits cannot
        // overflow the sum.
        for (std::size_t k = i; k < num_end && num <= INT32_MAX; ++k) num = num * 10 + (bytes[k] - '0');
        if (num > INT32_MAX) continue;
        XrefEntry e;
        e.type = 1;
        e.offset = i;
        // The scan goes forward through the file, so of several definitions of one object the last
        // wins, which is the newest in a file that grows by appending.
        xref[static_cast<std::int32_t>(num)] = e;
    }
    // Goes from the end to the start and takes the first trailer that names a Root. Position 0 is
    // handled apart because at - 1 would wrap to the largest value and restart the search at the
    // end.
    for (std::size_t at = bytes.rfind("trailer"); at != std::string::npos; at = at == 0 ? std::string::npos : bytes.rfind("trailer", at - 1)) {
        Lexer lx(bytes, at + 7);
        const ObjPtr t = lx.parse_object(true);
        if (is_kind(t, ObjKind::Dict) && dict_get(t, "Root")) {
            trailer = t;
            break;
        }
        if (at == 0) break;
    }
    // The numbers are copied first because the loop adds entries to xref while it works.
    std::vector<std::int32_t> nums;
    nums.reserve(xref.size());
    for (const auto& [num, e] : xref) nums.push_back(num);
    for (const std::int32_t num : nums) {
        const ObjPtr o = get_object(num);
        if (!is_kind(o, ObjKind::Stream)) continue;
        const ObjPtr type = dict_get(o, "Type");
        if (is_name(type, "XRef")) {
            if (!trailer) trailer = copy_dict(o);
        } else if (is_name(type, "ObjStm")) {
            // Called for the list of contents it leaves in packed_index, which the next line
            // reads; its result is not needed.
            get_packed_object(num, -1, -1);
            for (const auto& slot : packed_index[num]) {
                // An object found directly in the file, or in an earlier stream, keeps its entry;
                // packed ones fill gaps.
                if (xref.count(slot.num)) continue;
                XrefEntry e;
                e.type = 2;
                e.stream = num;
                e.index = -1;
                xref[slot.num] = e;
            }
        }
    }
    // Last resort when no trailer leads to a Root: the first dictionary of type Catalog is linked
    // in through a new reference, just as a trailer would name it.
    if (!trailer || !dict_get(trailer, "Root")) {
        for (const auto& [num, e] : xref) {
            const ObjPtr o = get_object(num);
            if (is_kind(o, ObjKind::Dict) && is_name(dict_get(o, "Type"), "Catalog")) {
                if (!trailer) trailer = make_obj(ObjKind::Dict);
                ObjPtr r = make_obj(ObjKind::Ref);
                r->num = num;
                trailer->entries.push_back({"Root", r});
                break;
            }
        }
    }
}

}  // namespace ovex::userland::velth::pdf
