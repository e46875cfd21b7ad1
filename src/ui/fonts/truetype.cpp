// Reading TrueType tables: directory, cmap, metrics, GPOS pair kerning
// and glyph outlines flattened into straight edges.
#include "ui/fonts/truetype.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ovex::userland::velth {

namespace {

// Big-endian reads at an absolute file position; callers check bounds.
inline uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// A bounds-checked window onto one table.
struct Span {
    const uint8_t* p = nullptr;
    uint64_t n = 0;
    // Must be asked before u16, i16 or u32, which read unchecked. Offsets are 64-bit so that sums
    // of values from the file do not wrap.
    bool has(uint64_t at, uint64_t len) const { return at + len <= n; }
    uint16_t u16(uint64_t at) const { return be16(p + at); }
    int16_t i16(uint64_t at) const { return static_cast<int16_t>(be16(p + at)); }
    uint32_t u32(uint64_t at) const { return be32(p + at); }
};

// The span points into bytes and stays valid while that vector is unchanged. The view must lie
// inside the file; find_table sees to that by trimming lengths.
Span span_of(const std::vector<uint8_t>& bytes, TableView v) {
    return Span{bytes.data() + v.start, v.length};
}

// Index of glyph in a coverage table, or -1 when not covered.
int coverage_index(Span t, uint64_t at, uint16_t glyph) {
    if (!t.has(at, 4)) return -1;
    uint16_t format = t.u16(at);
    uint16_t count = t.u16(at + 2);
    if (format == 1) {
        // The whole array is checked at once, so the search below can read without further tests.
        // A count of 0 makes hi -1 and skips the loop.
        if (!t.has(at, 4 + 2ull * count)) return -1;
        int lo = 0, hi = count - 1;
        while (lo <= hi) {
            int mid = (lo + hi) / 2;
            uint16_t g = t.u16(at + 4 + 2ull * mid);
            if (g == glyph) return mid;
            if (g < glyph) lo = mid + 1; else hi = mid - 1;
        }
        return -1;
    }
    if (format == 2) {
        if (!t.has(at, 4 + 6ull * count)) return -1;
        int lo = 0, hi = count - 1;
        while (lo <= hi) {
            int mid = (lo + hi) / 2;
            uint64_t r = at + 4 + 6ull * mid;
            uint16_t start = t.u16(r), end = t.u16(r + 2);
            if (glyph < start) hi = mid - 1;
            else if (glyph > end) lo = mid + 1;
            else return t.u16(r + 4) + glyph - start;
        }
    }
    return -1;
}

// Glyphs that the table does not list, and tables that are cut short, give class 0, the format's
// class for everything else.
uint16_t class_of(Span t, uint64_t at, uint16_t glyph) {
    if (!t.has(at, 4)) return 0;
    uint16_t format = t.u16(at);
    if (format == 1) {
        if (!t.has(at, 6)) return 0;
        uint16_t start = t.u16(at + 2), count = t.u16(at + 4);
        if (!t.has(at, 6 + 2ull * count)) return 0;
        // Format 1 is a plain array from the start glyph on: with a start of 40, glyph 42 takes
        // the third entry.
        if (glyph >= start && glyph - start < count) return t.u16(at + 6 + 2ull * (glyph - start));
        return 0;
    }
    if (format == 2) {
        uint16_t count = t.u16(at + 2);
        if (!t.has(at, 4 + 6ull * count)) return 0;
        int lo = 0, hi = count - 1;
        while (lo <= hi) {
            int mid = (lo + hi) / 2;
            uint64_t r = at + 4 + 6ull * mid;
            uint16_t start = t.u16(r), end = t.u16(r + 2);
            if (glyph < start) hi = mid - 1;
            else if (glyph > end) lo = mid + 1;
            else return t.u16(r + 4);
        }
    }
    return 0;
}

// A value format has one bit per 2-byte field present, so this count gives the size of a value
// record.
int bits_set(uint16_t v) { return __builtin_popcount(v); }

struct Point {
    float x, y;
};

void add_edge(std::vector<OutlineEdge>& edges, Point a, Point b) {
    if (a.y == b.y) return;  // horizontal edges never cross a scanline
    edges.push_back({a.x, a.y, b.x, b.y});
}

// Flattens a quadratic curve. The points are already in pixels, so the number of segments follows
// the size on screen: a control path of 20 pixels gives 12 segments, with limits of 3 and 24. At
// the last step t is exactly 1, so the curve ends on p2 and the contour stays joined.
void add_curve(std::vector<OutlineEdge>& edges, Point p0, Point p1, Point p2) {
    float len = std::fabs(p1.x - p0.x) + std::fabs(p1.y - p0.y) + std::fabs(p2.x - p1.x) +
                std::fabs(p2.y - p1.y);
    int n = static_cast<int>(0.6f * len);
    n = std::clamp(n, 3, 24);
    Point prev = p0;
    for (int i = 1; i <= n; ++i) {
        float t = static_cast<float>(i) / static_cast<float>(n);
        float u = 1 - t;
        Point q{u * u * p0.x + 2 * u * t * p1.x + t * t * p2.x,
                u * u * p0.y + 2 * u * t * p1.y + t * t * p2.y};
        add_edge(edges, prev, q);
        prev = q;
    }
}

// Two neighbouring off-curve points imply an on-curve point halfway between them, which the format
// leaves out.
Point mid(Point a, Point b) { return {(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f}; }

}  // namespace

// Takes over the bytes and returns null when parse() refuses them. The bytes are stored first
// because the table views are offsets into them.
std::unique_ptr<TrueTypeFont> parse_truetype(std::vector<uint8_t> bytes, std::string name) {
    auto font = std::make_unique<TrueTypeFont>();
    font->bytes = std::move(bytes);
    font->name = std::move(name);
    if (!font->parse()) return nullptr;
    return font;
}

std::optional<TableView> TrueTypeFont::find_table(const char* tag) const {
    const uint64_t size = bytes.size();
    if (static_cast<uint64_t>(font_start_) + 6 > size) return std::nullopt;
    const uint8_t* b = bytes.data();
    uint16_t count = be16(b + font_start_ + 4);
    for (uint32_t i = 0; i < count; ++i) {
        // Records start 12 bytes after the font's header and take 16 bytes. Their offsets count
        // from the start of the file, even inside a collection, so font_start_ is not added to
        // them.
        uint64_t rec = static_cast<uint64_t>(font_start_) + 12 + 16ull * i;
        if (rec + 16 > size) break;
        if (std::memcmp(b + rec, tag, 4) != 0) continue;
        uint32_t offset = be32(b + rec + 8), length = be32(b + rec + 12);
        if (offset > size) return std::nullopt;
        // A table that claims to run past the file is cut to what is there, and later checks
        // against the view's length then cover the file's end too.
        length = static_cast<uint32_t>(std::min<uint64_t>(length, size - offset));
        return TableView{offset, length};
    }
    return std::nullopt;
}

bool TrueTypeFont::parse() {
    const uint64_t size = bytes.size();
    if (size < 12) return false;
    const uint8_t* b = bytes.data();
    font_start_ = 0;
    // In a collection the first font is used; the offset of its header is at byte 12.
    if (std::memcmp(b, "ttcf", 4) == 0) {
        if (size < 16 || be32(b + 8) == 0) return false;
        uint32_t first = be32(b + 12);
        if (static_cast<uint64_t>(first) + 12 > size) return false;
        font_start_ = first;
    }
    uint32_t version = be32(b + font_start_);
    // Fonts with another signature, such as OpenType fonts with CFF outlines, are refused, since
    // glyph_outline reads glyf data.
    if (version != 0x00010000 && std::memcmp(b + font_start_, "true", 4) != 0) return false;

    auto head = find_table("head");
    if (!head || head->length <= 53) return false;
    Span h = span_of(bytes, *head);
    units_per_em = h.u16(18);
    if (units_per_em == 0) return false;
    // Any non-zero value selects 4-byte loca entries; zero means 2-byte ones.
    long_loca = h.p[50] != 0 || h.p[51] != 0;

    auto maxp = find_table("maxp");
    if (!maxp || maxp->length <= 5) return false;
    num_glyphs = span_of(bytes, *maxp).u16(4);

    auto hhea = find_table("hhea");
    if (!hhea || hhea->length <= 35) return false;
    Span hh = span_of(bytes, *hhea);
    ascender = hh.i16(4);
    descender = hh.i16(6);
    line_gap = hh.i16(8);
    num_hmetrics = hh.u16(34);

    // hmtx may be absent: advance_units then returns 0. Without loca or glyf there would be no
    // outlines, so those are required.
    hmtx = find_table("hmtx");
    auto l = find_table("loca");
    auto g = find_table("glyf");
    if (!l || !g) return false;
    loca = *l;
    glyf = *g;

    auto cmap = find_table("cmap");
    if (!cmap || cmap->length <= 3) return false;
    Span c = span_of(bytes, *cmap);
    uint16_t tables = c.u16(2);
    // Picks the cmap subtable with the highest score. Format 12 ranks first because it reaches
    // code points above U+FFFF, which format 4 cannot; the byte table of format 0 is the last
    // resort. On a tie the earlier record stays, as the comparison is strict.
    int best = -1;
    for (uint32_t i = 0; i < tables && 12 + 8ull * i <= c.n; ++i) {
        uint64_t rec = 4 + 8ull * i;
        uint16_t platform = c.u16(rec), encoding = c.u16(rec + 2);
        uint32_t offset = c.u32(rec + 4);
        if (static_cast<uint64_t>(offset) + 4 > c.n) continue;
        uint16_t format = c.u16(offset);
        int score = -1;
        if (platform == 3 && encoding == 10 && format == 12) score = 4;
        else if (platform == 0 && format == 12) score = 3;
        else if (platform == 3 && encoding == 1 && format == 4) score = 2;
        else if (platform == 0 && format == 4) score = 1;
        else if (platform == 1 && encoding == 0 && format == 0) score = 0;
        if (score > best) {
            best = score;
            // The view runs to the end of the cmap table, and the subtable's own length field is
            // not read.
            cmap_subtable = TableView{cmap->start + offset, cmap->length - offset};
            cmap_format = format;
        }
    }
    if (best < 0) return false;

    // Kerning is optional: a font without GPOS still parses and its pairs give 0.
    gpos = find_table("GPOS");
    if (gpos) load_kerning();
    return true;
}

uint16_t TrueTypeFont::glyph_index(uint32_t cp) const {
    Span t = span_of(bytes, cmap_subtable);
    const uint64_t L = t.n;
    if (cmap_format == 4) {
        if (L <= 13 || cp > 0xFFFF) return 0;
        uint16_t seg_x2 = t.u16(6);
        // Four arrays of seg_x2 bytes follow each other from byte 14, with 2 bytes of padding
        // after the first. This one check covers them, and the reads up to the glyph array rely on
        // it.
        if (seg_x2 == 0 || L < 16 + 4ull * seg_x2) return 0;
        int segs = seg_x2 / 2;
        int lo = 0, hi = segs - 1, found = -1;
        while (lo <= hi) {
            int m = (lo + hi) / 2;
            // Looks for the first segment whose end is not below cp. Segments are sorted by end,
            // so if that one starts after cp, the character lies in a gap.
            if (t.u16(14 + 2ull * m) >= cp) found = m, hi = m - 1;
            else lo = m + 1;
        }
        if (found < 0) return 0;
        uint64_t s = 2ull * found;
        uint16_t start = t.u16(16 + seg_x2 + s);
        if (start > cp) return 0;
        uint16_t delta = t.u16(16 + 2ull * seg_x2 + s);
        uint64_t ro_at = 16 + 3ull * seg_x2 + s;
        uint16_t ro = t.u16(ro_at);
        // The delta is added modulo 65536, so it can act as a negative number: 0x41 with a delta
        // of 0xFFE2 gives 0x23.
        if (ro == 0) return static_cast<uint16_t>(cp + delta);
        // The range offset counts from its own position in the file, not from the start of the
        // subtable.
        uint64_t at = ro_at + ro + 2ull * (cp - start);
        if (!t.has(at, 2)) return 0;
        uint16_t v = t.u16(at);
        // A stored 0 means no glyph and must stay 0, so the delta is not added to it.
        return v ? static_cast<uint16_t>(v + delta) : 0;
    }
    if (cmap_format == 12) {
        if (L <= 15) return 0;
        // The group count is cut to the 12-byte groups that fit in the view, so the search needs
        // no checks of its own.
        uint64_t groups = std::min<uint64_t>(t.u32(12), (L - 16) / 12);
        int64_t lo = 0, hi = static_cast<int64_t>(groups) - 1;
        while (lo <= hi) {
            int64_t m = (lo + hi) / 2;
            uint64_t g = 16 + 12ull * m;
            uint32_t start = t.u32(g), end = t.u32(g + 4);
            if (cp < start) hi = m - 1;
            else if (cp > end) lo = m + 1;
            else return static_cast<uint16_t>(t.u32(g + 8) + (cp - start));
        }
        return 0;
    }
    if (cmap_format == 0) {
        // The 6-byte header and 256 entries need 262 bytes.
        if (cp > 255 || L <= 261) return 0;
        return t.p[6 + cp];
    }
    return 0;
}

uint16_t TrueTypeFont::advance_units(uint16_t glyph) const {
    if (!hmtx || num_hmetrics == 0) return 0;
    Span t = span_of(bytes, *hmtx);
    // Glyphs beyond the last full entry share its advance, which is how a monospaced font can
    // store a single one. An entry holds the advance and a side bearing, 4 bytes together.
    uint64_t at = 4ull * std::min<uint32_t>(glyph, num_hmetrics - 1u);
    return t.has(at, 2) ? t.u16(at) : 0;
}

// Gathers the pair subtables that kerning() will search. It goes from the features tagged "kern"
// to their lookups and on to the subtables, for every script and language alike. Damaged feature
// data ends the work with an empty list; a damaged lookup is skipped.
void TrueTypeFont::load_kerning() {
    pair_subtables.clear();
    if (!gpos || gpos->length <= 9) return;
    Span t = span_of(bytes, *gpos);
    uint16_t features = t.u16(6), lookups = t.u16(8);
    if (!t.has(features, 2) || !t.has(lookups, 2)) return;
    std::vector<uint16_t> indices;
    uint16_t feature_count = t.u16(features);
    for (uint32_t i = 0; i < feature_count; ++i) {
        uint64_t rec = features + 2 + 6ull * i;
        if (!t.has(rec, 6)) return;
        if (std::memcmp(t.p + rec, "kern", 4) != 0) continue;
        uint64_t ft = features + static_cast<uint64_t>(t.u16(rec + 4));
        if (!t.has(ft, 4)) return;
        uint16_t n = t.u16(ft + 2);
        for (uint32_t k = 0; k < n; ++k) {
            if (!t.has(ft + 4 + 2ull * k, 2)) return;
            uint16_t idx = t.u16(ft + 4 + 2ull * k);
            // Features of several scripts often name the same lookup, and a repeat would have its
            // subtables searched twice.
            if (std::find(indices.begin(), indices.end(), idx) == indices.end()) indices.push_back(idx);
        }
    }
    uint16_t lookup_count = t.u16(lookups);
    for (uint16_t idx : indices) {
        if (idx >= lookup_count || !t.has(lookups + 2 + 2ull * idx, 2)) continue;
        uint64_t lk = lookups + static_cast<uint64_t>(t.u16(lookups + 2 + 2ull * idx));
        if (!t.has(lk, 6)) continue;
        uint16_t type = t.u16(lk), subs = t.u16(lk + 4);
        for (uint32_t s = 0; s < subs; ++s) {
            if (!t.has(lk + 6 + 2ull * s, 2)) break;
            uint64_t sub = lk + t.u16(lk + 6 + 2ull * s);
            uint16_t sub_type = type;
            // Type 9 is a wrapper that holds the real type and a 32-bit offset from itself, for
            // subtables too far away for 16 bits.
            if (type == 9) {
                if (!t.has(sub, 8)) continue;
                sub_type = t.u16(sub + 2);
                sub += t.u32(sub + 4);
            }
            // Type 2 is pair adjustment. The 10 bytes checked here are the header fields that
            // pair_value reads first.
            if (sub_type == 2 && t.has(sub, 10) && sub <= UINT32_MAX)
                pair_subtables.push_back(static_cast<uint32_t>(sub));
        }
    }
}

// An empty result means that this subtable has nothing for the pair, so kerning() tries the next.
// A result of 0 is an answer and ends the search.
std::optional<int16_t> TrueTypeFont::pair_value(uint32_t sub, uint16_t first, uint16_t second) const {
    Span t = span_of(bytes, *gpos);
    if (!t.has(sub, 10)) return std::nullopt;
    uint16_t format = t.u16(sub), vf1 = t.u16(sub + 4), vf2 = t.u16(sub + 6);
    int ci = coverage_index(t, sub + static_cast<uint64_t>(t.u16(sub + 2)), first);
    if (ci < 0) return std::nullopt;
    // Fields are stored for set bits alone, so record sizes depend on the formats. With vf1 = 5 a
    // record has 4 bytes for the first glyph, and its x advance sits at byte 2, after the x
    // placement.
    const uint64_t size1 = 2ull * bits_set(vf1), size2 = 2ull * bits_set(vf2);
    const bool has_x = (vf1 & 4) != 0;
    const uint64_t x_at = 2ull * bits_set(vf1 & 3);
    if (format == 1) {
        uint16_t sets = t.u16(sub + 8);
        // The coverage index of the first glyph selects its pair set.
        if (ci >= sets || !t.has(sub + 10 + 2ull * ci, 2)) return std::nullopt;
        uint64_t ps = sub + t.u16(sub + 10 + 2ull * ci);
        if (!t.has(ps, 2)) return std::nullopt;
        uint16_t count = t.u16(ps);
        const uint64_t rec = 2 + size1 + size2;
        if (!t.has(ps + 2, rec * count)) return std::nullopt;
        int lo = 0, hi = count - 1;
        while (lo <= hi) {
            int m = (lo + hi) / 2;
            // Records are sorted by the second glyph, whose id takes the first 2 bytes; the values
            // follow it.
            uint64_t r = ps + 2 + rec * m;
            uint16_t g = t.u16(r);
            if (g == second) return has_x ? t.i16(r + 2 + x_at) : int16_t{0};
            if (g < second) lo = m + 1; else hi = m - 1;
        }
        return std::nullopt;
    }
    if (format == 2) {
        if (!t.has(sub, 16)) return std::nullopt;
        uint16_t c1 = class_of(t, sub + static_cast<uint64_t>(t.u16(sub + 8)), first);
        uint16_t c2 = class_of(t, sub + static_cast<uint64_t>(t.u16(sub + 10)), second);
        uint16_t n1 = t.u16(sub + 12), n2 = t.u16(sub + 14);
        if (c1 >= n1 || c2 >= n2) return std::nullopt;
        // The values form a grid with one row per first class and n2 columns. With n2 = 5, classes
        // 2 and 3 select record 13.
        uint64_t r = sub + 16 + (static_cast<uint64_t>(n2) * c1 + c2) * (size1 + size2);
        if (!t.has(r, size1 + size2)) return std::nullopt;
        return has_x ? t.i16(r + x_at) : int16_t{0};
    }
    return std::nullopt;
}

// Returns the adjustment in font units and remembers it, zeros included, because most pairs have
// none and a miss searches every subtable. It writes to kerning_cache, so calls on one font must
// not overlap.
int16_t TrueTypeFont::kerning(uint16_t first, uint16_t second) {
    if (pair_subtables.empty()) return 0;
    uint32_t key = static_cast<uint32_t>(first) * 65536u + second;
    if (auto it = kerning_cache.find(key); it != kerning_cache.end()) return it->second;
    int16_t value = 0;
    for (uint32_t sub : pair_subtables) {
        if (auto v = pair_value(sub, first, second)) {
            value = *v;
            // The first subtable that answers wins, so the order from load_kerning matters.
            break;
        }
    }
    // At 65536 entries the cache stops growing; later pairs are still worked out on every call.
    if (kerning_cache.size() < 65536) kerning_cache.emplace(key, value);
    return value;
}

// Appends the glyph's edges in pixels, with y pointing down. Composite glyphs call this again for
// their parts with a combined transform and add to the same list. Data that ends too early stops
// the work, and edges already added by other parts remain.
void TrueTypeFont::glyph_outline(uint16_t glyph, const GlyphTransform& tr, float scale,
                                 std::vector<OutlineEdge>& edges, int depth) const {
    // The depth limit ends composites that refer to themselves.
    if (depth > 4 || glyph >= num_glyphs) return;
    Span lt = span_of(bytes, loca);
    uint64_t start, end;
    if (long_loca) {
        // A glyph's length is the distance to the next loca entry, so that entry must be present
        // too.
        if (!lt.has(0, 4ull * glyph + 8)) return;
        start = lt.u32(4ull * glyph);
        end = lt.u32(4ull * glyph + 4);
    } else {
        if (!lt.has(0, 2ull * glyph + 4)) return;
        // Short entries store half the offset: 100 means byte 200.
        start = 2ull * lt.u16(2ull * glyph);
        end = 2ull * lt.u16(2ull * glyph + 2);
    }
    // Equal offsets mark a glyph without an outline, such as a space. The 10 bytes are the header
    // with the contour count and bounding box.
    if (start >= end || end > glyf.length || end - start < 10) return;
    Span g{bytes.data() + glyf.start + start, end - start};
    int16_t contours = g.i16(0);

    if (contours < 0) {
        uint64_t at = 10;
        while (g.has(at, 4)) {
            uint8_t flags = static_cast<uint8_t>(g.u16(at));
            uint16_t comp = g.u16(at + 2);
            at += 4;
            float dx = 0, dy = 0;
            if (flags & 1) {
                if (!g.has(at, 4)) break;
                // Bit 2 says that the two arguments are x and y offsets; without it dx and dy stay
                // 0.
                if (flags & 2) dx = g.i16(at), dy = g.i16(at + 2);
                at += 4;
            } else {
                if (!g.has(at, 2)) break;
                if (flags & 2) dx = static_cast<int8_t>(g.p[at]), dy = static_cast<int8_t>(g.p[at + 1]);
                at += 2;
            }
            float xs = 1, s01 = 0, s10 = 0, ys = 1;
            // Scale factors are fixed-point numbers with 14 fraction bits, so 0x2000 is 0.5.
            auto f2 = [&](uint64_t p) { return static_cast<float>(g.i16(p)) / 16384.0f; };
            if (flags & 8) {
                if (!g.has(at, 2)) break;
                xs = ys = f2(at);
                at += 2;
            } else if (flags & 0x40) {
                if (!g.has(at, 4)) break;
                xs = f2(at), ys = f2(at + 2);
                at += 4;
            } else if (flags & 0x80) {
                if (!g.has(at, 8)) break;
                xs = f2(at), s01 = f2(at + 2), s10 = f2(at + 4), ys = f2(at + 6);
                at += 8;
            }
            // Joins the two transforms so that the component's own scale and offset act first and
            // the parent's second. Swapping the order would leave dx and dy out of the parent's
            // scaling.
            GlyphTransform m;
            m.a = tr.a * xs + tr.c * s01;
            m.b = tr.b * xs + tr.d * s01;
            m.c = tr.a * s10 + tr.c * ys;
            m.d = tr.b * s10 + tr.d * ys;
            m.e = tr.a * dx + tr.c * dy + tr.e;
            m.f = tr.b * dx + tr.d * dy + tr.f;
            glyph_outline(comp, m, scale, edges, depth + 1);
            // Bit 0x20 announces another component.
            if (!(flags & 0x20)) break;
        }
        return;
    }

    const uint64_t nc = static_cast<uint64_t>(contours);
    if (nc == 0 || !g.has(10, 2 * nc + 2)) return;
    // The last contour's end index gives the number of points, which sizes the flag and coordinate
    // arrays.
    uint16_t last_end = g.u16(10 + 2 * (nc - 1));
    if (last_end == 65535) return;
    const uint32_t points = last_end + 1u;
    uint64_t at = 10 + 2 * nc;
    uint16_t instr = g.u16(at);
    // The hinting instructions are skipped, as the outline is used unhinted.
    at += 2 + instr;
    if (at > g.n) return;

    std::vector<uint8_t> flags(points);
    for (uint32_t i = 0; i < points;) {
        if (!g.has(at, 1)) return;
        uint8_t f = g.p[at++];
        flags[i++] = f;
        if (f & 8) {
            if (!g.has(at, 1)) return;
            uint8_t rep = g.p[at++];
            // Bit 8 adds a repeat count, so a flag followed by 3 stands for four points. The limit
            // on i keeps a large count from writing past the array.
            for (uint32_t k = 0; k < rep && i < points; ++k) flags[i++] = f;
        }
    }
    std::vector<Point> pts(points);
    int32_t v = 0;
    for (uint32_t i = 0; i < points; ++i) {
        uint8_t f = flags[i];
        // Coordinates are differences from the previous point. Bit 2 means one byte with its sign
        // in bit 16; without bit 2, a set bit 16 means no change and no bytes, otherwise a signed
        // 16-bit difference follows.
        if (f & 2) {
            if (!g.has(at, 1)) return;
            v += (f & 16) ? g.p[at] : -static_cast<int32_t>(g.p[at]);
            at += 1;
        } else if (!(f & 16)) {
            if (!g.has(at, 2)) return;
            v += g.i16(at);
            at += 2;
        }
        pts[i].x = static_cast<float>(v);
    }
    // The y values come after all the x values, with bits 4 and 32 in the same roles, so the sum
    // starts again at 0.
    v = 0;
    for (uint32_t i = 0; i < points; ++i) {
        uint8_t f = flags[i];
        if (f & 4) {
            if (!g.has(at, 1)) return;
            v += (f & 32) ? g.p[at] : -static_cast<int32_t>(g.p[at]);
            at += 1;
        } else if (!(f & 32)) {
            if (!g.has(at, 2)) return;
            v += g.i16(at);
            at += 2;
        }
        pts[i].y = static_cast<float>(v);
    }
    for (Point& p : pts) {
        float x = p.x, y = p.y;
        p.x = (tr.a * x + tr.c * y + tr.e) * scale;
        // Font y points up and bitmap rows go down, hence the minus sign. At a scale of 1/128 a
        // point 1280 units above the baseline lands at -10.
        p.y = -(tr.b * x + tr.d * y + tr.f) * scale;
    }

    uint32_t first = 0;
    for (uint64_t c = 0; c < nc; ++c) {
        uint32_t last = g.u16(10 + 2 * c);
        // An end index that goes backwards or beyond the points drops that contour; first still
        // never moves back.
        if (last >= points || last < first) {
            first = std::max(first, last + 1);
            continue;
        }
        const uint32_t n = last - first + 1;
        const uint32_t base = first;
        // Indices wrap around the contour, so the loop below can step past its last point and back
        // to the start.
        auto P = [&](uint32_t i) { return pts[base + i % n]; };
        auto on = [&](uint32_t i) { return (flags[base + i % n] & 1) != 0; };
        first = last + 1;
        if (n < 2) continue;
        uint32_t k = 0;
        bool found = false;
        for (uint32_t i = 0; i + 1 < n; ++i)
            if (on(i)) { k = i; found = true; break; }
        // Without an on-curve point to start from, the implied one between the first two points is
        // used.
        Point start = found ? P(k) : mid(P(0), P(1));
        Point pen = start;
        for (uint32_t m = 1; m <= n; ++m) {
            uint32_t i = k + m;
            if (on(i)) {
                add_edge(edges, pen, P(i));
                pen = P(i);
                continue;
            }
            Point ctrl = P(i);
            Point to;
            if (on(i + 1)) {
                to = P(i + 1);
                // The on-curve point has been used as the end of this curve, so the loop skips it.
                ++m;
            } else {
                to = mid(ctrl, P(i + 1));
            }
            add_curve(edges, pen, ctrl, to);
            pen = to;
        }
        // Closes the contour, as a gap would upset the winding sum in rasterize_glyph_coverage. If
        // the pen is already at the start, add_edge drops the edge.
        add_edge(edges, pen, start);
    }
}

}  // namespace ovex::userland::velth
