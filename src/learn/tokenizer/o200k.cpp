#include "learn/tokenizer/o200k.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "hal/thread_exit.h"

namespace ovex::userland {

namespace {

struct ClassRow {
    std::uint32_t first;
    std::uint32_t last;
    std::uint32_t bits;
};

constexpr ClassRow class_rows[] = {
#include "learn/tokenizer/o200k_classes.inc"
};

// Most text is ASCII: its classes come from a table, not a bisection.
struct AsciiClasses {
    std::uint32_t bits[128];
};

std::uint32_t bisect_classes(std::uint32_t cp) {
    std::size_t lo = 0, hi = std::size(class_rows);
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (class_rows[mid].last < cp)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < std::size(class_rows) && class_rows[lo].first <= cp) return class_rows[lo].bits;
    return 0;
}

const AsciiClasses& ascii_classes() {
    static const AsciiClasses table = [] {
        AsciiClasses t{};
        for (std::uint32_t c = 0; c < 128; ++c) t.bits[c] = bisect_classes(c);
        return t;
    }();
    return table;
}

std::atomic<bool> vocab_built{false};

inline std::uint64_t load_bytes(const char* p, std::size_t n) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, n);
    return v;
}

// A word-at-a-time multiplicative hash; tokens are short.
inline std::uint64_t hash_bytes(std::string_view s) {
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ (s.size() * 0xFF51AFD7ED558CCDull);
    const char* p = s.data();
    std::size_t n = s.size();
    while (n >= 8) {
        h = (h ^ load_bytes(p, 8)) * 0xC4CEB9FE1A85EC53ull;
        h ^= h >> 29;
        p += 8;
        n -= 8;
    }
    if (n) {
        h = (h ^ load_bytes(p, n)) * 0xC4CEB9FE1A85EC53ull;
        h ^= h >> 29;
    }
    h *= 0xFF51AFD7ED558CCDull;
    return h ^ (h >> 32);
}

inline bool is_cr_lf(std::uint32_t cp) { return cp == 0x0D || cp == 0x0A; }

}  // namespace

O200kRanks::O200kRanks(std::string_view image) : image_(image) {
    std::size_t capacity = 1;
    while (capacity < o200k_token_total * 2) capacity <<= 1;
    slots_.assign(capacity, Slot{0, 0, -1});
    mask_ = capacity - 1;
    std::size_t pos = 0;
    std::int32_t rank = 0;
    while (pos + 2 <= image.size()) {
        const std::size_t len = static_cast<unsigned char>(image[pos]) |
                                (static_cast<std::size_t>(static_cast<unsigned char>(image[pos + 1])) << 8);
        pos += 2;
        if (pos + len > image.size()) break;
        const std::string_view key = image.substr(pos, len);
        std::size_t i = hash_bytes(key) & mask_;
        for (;; i = (i + 1) & mask_) {
            Slot& s = slots_[i];
            if (s.rank < 0) {
                s = Slot{static_cast<std::uint32_t>(pos), static_cast<std::uint32_t>(len), rank};
                ++count_;
                break;
            }
            // A key met again keeps its first rank.
            if (s.length == len && std::memcmp(image_.data() + s.offset, key.data(), len) == 0) break;
        }
        pos += len;
        ++rank;
    }
}

std::int32_t O200kRanks::find(std::string_view bytes) const {
    for (std::size_t i = hash_bytes(bytes) & mask_;; i = (i + 1) & mask_) {
        const Slot& s = slots_[i];
        if (s.rank < 0) return -1;
        if (s.length == bytes.size() && std::memcmp(image_.data() + s.offset, bytes.data(), bytes.size()) == 0)
            return s.rank;
    }
}

const std::string& o200k_vocab() {
    static const std::string image = [] {
        std::size_t total = 0;
        for (std::size_t i = 0; i < o200k_image_chunks_count; ++i) total += o200k_image_chunks[i].size;
        std::string joined;
        joined.reserve(total);
        for (std::size_t i = 0; i < o200k_image_chunks_count; ++i)
            joined.append(reinterpret_cast<const char*>(o200k_image_chunks[i].data), o200k_image_chunks[i].size);
        vocab_built.store(true);
        return joined;
    }();
    return image;
}

const O200kRanks& o200k_ranks() {
    static const O200kRanks ranks(o200k_vocab());
    return ranks;
}

bool o200k_built() { return vocab_built.load(); }

std::uint32_t o200k_classes(std::uint32_t code_point) {
    if (code_point < 128) return ascii_classes().bits[code_point];
    return bisect_classes(code_point);
}

namespace {

// Reads the multi-byte sequence whose lead byte (0x80 or above) is s[i];
// false where it is not well-formed UTF-8: a bad lead or continuation byte,
// cut short, overlong, a surrogate or past U+10FFFF.
bool decode_sequence(const unsigned char* s, std::size_t n, std::size_t i, std::uint32_t& cp, std::size_t& len) {
    const unsigned char b = s[i];
    std::uint32_t least;
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2, cp = b & 0x1F, least = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3, cp = b & 0x0F, least = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4, cp = b & 0x07, least = 0x10000;
    } else {
        return false;
    }
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
        const unsigned char c = s[i + k];
        if (c < 0x80 || c > 0xBF) return false;
        cp = (cp << 6) | (c & 0x3F);
    }
    return cp >= least && !(cp >= 0xD800 && cp <= 0xDFFF) && cp <= 0x10FFFF;
}

}  // namespace

bool o200k_decode_text(std::string_view text, std::vector<O200kChar>& out) {
    out.clear();
    const AsciiClasses& ascii = ascii_classes();
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b = s[i];
        if (b < 0x80) {
            out.push_back({b, ascii.bits[b], i});
            ++i;
            continue;
        }
        std::size_t len;
        std::uint32_t cp;
        if (!decode_sequence(s, n, i, cp, len)) return false;
        out.push_back({cp, bisect_classes(cp), i});
        i += len;
    }
    return true;
}

namespace {

// The characters of a decoded text, by index.
struct DecodedChars {
    const std::vector<O200kChar>& chars;
    std::size_t end() const { return chars.size(); }
    std::uint32_t code_point(std::size_t i) const { return chars[i].code_point; }
    std::uint32_t classes(std::size_t i) const { return chars[i].classes; }
    std::size_t next(std::size_t i) const { return i + 1; }
    std::size_t prev(std::size_t i) const { return i - 1; }
};

// The characters of a text already known to be valid UTF-8, read in place
// by byte offset: counting keeps no per-character copy of the text.
struct InPlaceChars {
    const unsigned char* s;
    std::size_t n;
    const AsciiClasses& ascii;
    std::size_t end() const { return n; }
    std::uint32_t code_point(std::size_t i) const {
        const unsigned char b = s[i];
        if (b < 0x80) return b;
        if (b < 0xE0) return (b & 0x1Fu) << 6 | (s[i + 1] & 0x3Fu);
        if (b < 0xF0) return (b & 0x0Fu) << 12 | (s[i + 1] & 0x3Fu) << 6 | (s[i + 2] & 0x3Fu);
        return (b & 0x07u) << 18 | (s[i + 1] & 0x3Fu) << 12 | (s[i + 2] & 0x3Fu) << 6 | (s[i + 3] & 0x3Fu);
    }
    std::uint32_t classes(std::size_t i) const {
        return s[i] < 0x80 ? ascii.bits[s[i]] : bisect_classes(code_point(i));
    }
    std::size_t next(std::size_t i) const {
        const unsigned char b = s[i];
        return i + (b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4);
    }
    std::size_t prev(std::size_t i) const {
        do --i;
        while ((s[i] & 0xC0) == 0x80);
        return i;
    }
};

bool valid_utf8(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char b = s[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        std::uint32_t cp;
        if (!decode_sequence(s, n, i, cp, len)) return false;
        i += len;
    }
    return true;
}

template <class Chars>
std::size_t contraction_end(const Chars& t, std::size_t index) {
    const std::size_t n = t.end();
    if (index >= n || t.code_point(index) != 0x27) return index;
    const std::size_t i1 = t.next(index);
    if (i1 >= n) return index;
    const std::uint32_t c = t.code_point(i1);
    switch (c) {
        case 's': case 'S': case 0x17F: case 't': case 'T': case 'm': case 'M': case 'd': case 'D':
            return t.next(i1);
        default:
            break;
    }
    const std::size_t i2 = t.next(i1);
    if (i2 >= n) return index;
    const std::uint32_t c2 = t.code_point(i2);
    const bool e2 = c2 == 'e' || c2 == 'E';
    if (((c == 'r' || c == 'R') && e2) || ((c == 'v' || c == 'V') && e2) ||
        ((c == 'l' || c == 'L') && (c2 == 'l' || c2 == 'L')))
        return t.next(i2);
    return index;
}

template <class Chars>
std::size_t next_piece(const Chars& t, std::size_t start) {
    const std::size_t n = t.end();
    auto has = [&](std::size_t i, std::uint32_t bit) { return i < n && (t.classes(i) & bit) != 0; };
    const std::uint32_t first_cp = t.code_point(start);
    const std::uint32_t first_classes = t.classes(start);
    const std::size_t second = t.next(start);
    const bool prefix = second < n && !is_cr_lf(first_cp) && (first_classes & (o200k_letter | o200k_number)) == 0;
    // Alternative 1: upper-class run, then at least one lower-class character.
    for (int with = prefix ? 1 : 0; with >= 0; --with) {
        const std::size_t s = with ? second : start;
        std::size_t i = s;
        while (has(i, o200k_upper)) i = t.next(i);
        if (has(i, o200k_lower)) {
            while (has(i, o200k_lower)) i = t.next(i);
            return contraction_end(t, i);
        }
        for (std::size_t d = i; d > s; d = t.prev(d))
            if (t.classes(t.prev(d)) & o200k_lower) return contraction_end(t, d);
    }
    // Alternative 2: at least one upper-class character, then lower ones.
    for (int with = prefix ? 1 : 0; with >= 0; --with) {
        const std::size_t s = with ? second : start;
        std::size_t i = s;
        while (has(i, o200k_upper)) i = t.next(i);
        if (i == s) continue;
        while (has(i, o200k_lower)) i = t.next(i);
        return contraction_end(t, i);
    }
    if (first_classes & o200k_number) {
        std::size_t i = start;
        for (int k = 0; k < 3 && has(i, o200k_number); ++k) i = t.next(i);
        return i;
    }
    {
        const std::size_t p = first_cp == 0x20 ? second : start;
        constexpr std::uint32_t lns = o200k_letter | o200k_number | o200k_space;
        if (p < n && (t.classes(p) & lns) == 0) {
            std::size_t i = p;
            while (i < n && (t.classes(i) & lns) == 0) i = t.next(i);
            while (i < n && (is_cr_lf(t.code_point(i)) || t.code_point(i) == '/')) i = t.next(i);
            return i;
        }
    }
    if (first_classes & o200k_space) {
        std::size_t i = start, after_newline = 0;
        while (has(i, o200k_space)) {
            const std::size_t following = t.next(i);
            if (is_cr_lf(t.code_point(i))) after_newline = following;
            i = following;
        }
        if (after_newline) return after_newline;
        if (i == n || i == second) return i;
        return t.prev(i);
    }
    return second;
}

}  // namespace

std::size_t o200k_contraction_end(const std::vector<O200kChar>& chars, std::size_t index) {
    return contraction_end(DecodedChars{chars}, index);
}

std::size_t o200k_next_piece(const std::vector<O200kChar>& chars, std::size_t start) {
    return next_piece(DecodedChars{chars}, start);
}

namespace {

struct MergeNode {
    std::uint32_t first, end;
    std::int32_t prev, next;
    std::uint32_t version;
    bool alive;
};

struct MergeEntry {
    std::int32_t rank;
    std::int32_t left, right;
    std::uint32_t left_version, right_version;
};

struct LaterEntry {
    bool operator()(const MergeEntry& a, const MergeEntry& b) const {
        if (a.rank != b.rank) return a.rank > b.rank;
        return a.left > b.left;
    }
};

// One merge: its rank, where its left and right tokens begin, and where the
// merged token ends.
struct MergeStep {
    std::int32_t rank;
    std::uint32_t left, right, end;
};

// Merges the bytes of `s`, the lowest-ranked adjacent pair first and the
// leftmost among equals, until no pair is a token; returns the merges made.
// `steps` (if given) receives every merge in order, `starts` (if given) the
// offsets where the final tokens begin.
std::size_t merge_bytes(std::string_view s, std::vector<MergeStep>* steps, std::vector<std::uint32_t>* starts) {
    const O200kRanks& ranks = o200k_ranks();
    const std::size_t n = s.size();
    std::vector<MergeNode>& nodes = hal::thread_owned<std::vector<MergeNode>>();
    std::vector<MergeEntry>& heap = hal::thread_owned<std::vector<MergeEntry>>();
    nodes.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        nodes[i] = MergeNode{static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i + 1),
                             static_cast<std::int32_t>(i) - 1,
                             i + 1 < n ? static_cast<std::int32_t>(i + 1) : -1, 0, true};
    heap.clear();
    if (steps) steps->clear();
    auto push_pair = [&](std::int32_t l, std::int32_t r) {
        if (l < 0 || r < 0) return;
        const MergeNode& a = nodes[static_cast<std::size_t>(l)];
        const MergeNode& b = nodes[static_cast<std::size_t>(r)];
        const std::int32_t rank = ranks.find(s.substr(a.first, b.end - a.first));
        if (rank >= 0) {
            heap.push_back(MergeEntry{rank, l, r, a.version, b.version});
            std::push_heap(heap.begin(), heap.end(), LaterEntry{});
        }
    };
    for (std::size_t i = 0; i + 1 < n; ++i) push_pair(static_cast<std::int32_t>(i), static_cast<std::int32_t>(i + 1));
    std::size_t merges = 0;
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), LaterEntry{});
        const MergeEntry e = heap.back();
        heap.pop_back();
        MergeNode& l = nodes[static_cast<std::size_t>(e.left)];
        MergeNode& r = nodes[static_cast<std::size_t>(e.right)];
        if (!l.alive || !r.alive || l.next != e.right || l.version != e.left_version ||
            r.version != e.right_version)
            continue;
        l.end = r.end;
        l.next = r.next;
        ++l.version;
        r.alive = false;
        ++r.version;
        if (l.next >= 0) nodes[static_cast<std::size_t>(l.next)].prev = e.left;
        ++merges;
        if (steps) steps->push_back(MergeStep{e.rank, l.first, r.first, l.end});
        push_pair(l.prev, e.left);
        push_pair(e.left, l.next);
    }
    if (starts) {
        starts->clear();
        for (std::int32_t i = n ? 0 : -1; i >= 0; i = nodes[static_cast<std::size_t>(i)].next)
            starts->push_back(nodes[static_cast<std::size_t>(i)].first);
    }
    return merges;
}

// A long piece is merged in stretches of about this many bytes.
constexpr std::size_t stretch_bytes = 4096;
// Bytes merged past a stretch's nominal end, to find where a token begins.
constexpr std::size_t stretch_margin = 512;
// Pieces longer than this are merged in stretches.
constexpr std::size_t long_piece_bytes = 3 * stretch_bytes;

// A stretch's merges, each with where the stretch's first token ends and
// its last token begins once it is made.
struct BorderStep {
    std::int32_t rank;
    std::uint32_t left;
    std::uint32_t first_end, last_start;
};

struct Stretch {
    std::size_t from = 0, to = 0;  // in the piece
    std::vector<BorderStep> steps;
};

inline bool key_less(std::int32_t rank_a, std::size_t at_a, std::int32_t rank_b, std::size_t at_b) {
    return rank_a != rank_b ? rank_a < rank_b : at_a < at_b;
}

// Whether merging the whole of l then r (adjacent in `piece`) never merges
// across their border, so that it gives what merging each alone gives.
// Until a merge crosses, each side's merges are its own run's; the two runs
// interleave in key order, and the pair straddling the border merges only
// when its key is below both sides' next merge. Replaying the interleaving
// over the two logs shows whether that ever happens. Merges elsewhere in the
// piece do not reorder these two runs against each other, so checking each
// border with its two neighbours covers the whole piece.
bool border_holds(std::string_view piece, const Stretch& l, const Stretch& r) {
    const O200kRanks& ranks = o200k_ranks();
    std::size_t i = 0, j = 0;
    std::size_t a = l.to - 1, b_end = r.from + 1;  // the straddling pair's span
    std::int32_t across = ranks.find(piece.substr(a, b_end - a));
    for (;;) {
        const bool l_more = i < l.steps.size(), r_more = j < r.steps.size();
        if (across >= 0 &&
            (!l_more || key_less(across, a, l.steps[i].rank, l.from + l.steps[i].left)) &&
            (!r_more || key_less(across, a, r.steps[j].rank, r.from + r.steps[j].left)))
            return false;
        if (!l_more && !r_more) return true;
        const bool left_next = l_more && (!r_more || key_less(l.steps[i].rank, l.from + l.steps[i].left,
                                                              r.steps[j].rank, r.from + r.steps[j].left));
        std::size_t na = a, nb = b_end;
        if (left_next)
            na = l.from + l.steps[i++].last_start;
        else
            nb = r.from + r.steps[j++].first_end;
        if (na != a || nb != b_end) {
            a = na, b_end = nb;
            across = ranks.find(piece.substr(a, b_end - a));
        }
    }
}

inline bool same_bytes(std::string_view piece, std::size_t a_from, std::size_t a_to, std::size_t b_from,
                       std::size_t b_to) {
    return a_to - a_from == b_to - b_from && std::memcmp(piece.data() + a_from, piece.data() + b_from, a_to - a_from) == 0;
}

// A long piece (a run of one character, say) merged in stretches of a few
// thousand bytes: memory stays small and each stretch's heap stays in cache.
// Each stretch's bytes are merged with a margin past its nominal end, and
// the stretch ends where one of that run's final tokens begins: no merge of
// the run crossed there, so the run's merges left of it are the stretch's
// own, in order. Each border is then checked against the next stretch;
// should one not hold, the piece is merged whole. Runs of one byte repeat
// their stretches, so a stretch or border whose bytes match the previous one
// reuses its answer.
std::int64_t count_long_piece(std::string_view piece) {
    const std::size_t n = piece.size();
    Stretch prev, cur;
    std::vector<MergeStep> run;
    std::vector<std::uint32_t> starts;
    std::size_t prev_run_to = 0;  // the end of the bytes merged for prev
    bool have_prev = false, checked = false;
    std::size_t checked_l = 0, checked_m = 0, checked_r = 0;  // the last border that held
    std::int64_t total = 0;
    for (std::size_t g = 0; g < n;) {
        const std::size_t run_to = n - g > stretch_bytes + stretch_margin ? g + stretch_bytes + stretch_margin : n;
        if (have_prev && same_bytes(piece, prev.from, prev_run_to, g, run_to)) {
            cur.to = g + (prev.to - prev.from);
            cur.steps = prev.steps;
        } else {
            merge_bytes(piece.substr(g, run_to - g), &run, &starts);
            std::size_t cut = run_to - g;
            if (run_to < n) {
                for (std::uint32_t s : starts)
                    if (s > 0 && s <= stretch_bytes) cut = s;
            }
            cur.to = g + cut;
            cur.steps.clear();
            std::uint32_t first_end = 1, last = static_cast<std::uint32_t>(cut - 1);
            for (const MergeStep& m : run) {
                if (m.right >= cut) continue;  // past the stretch: nothing merged across its end
                if (m.left == 0) first_end = m.end;
                if (m.right == last) last = m.left;
                cur.steps.push_back(BorderStep{m.rank, m.left, first_end, last});
            }
        }
        cur.from = g;
        if (have_prev) {
            if (!checked || !same_bytes(piece, checked_l, checked_m, prev.from, prev.to) ||
                !same_bytes(piece, checked_m, checked_r, cur.from, cur.to)) {
                if (!border_holds(piece, prev, cur)) return static_cast<std::int64_t>(n - merge_bytes(piece, nullptr, nullptr));
                checked = true;
                checked_l = prev.from, checked_m = prev.to, checked_r = cur.to;
            }
            total += static_cast<std::int64_t>(prev.to - prev.from - prev.steps.size());
        }
        std::swap(prev, cur);
        prev_run_to = run_to;
        have_prev = true;
        g = prev.to;
    }
    return total + static_cast<std::int64_t>(prev.to - prev.from - prev.steps.size());
}

}  // namespace

std::int64_t o200k_count_piece(std::string_view piece) {
    if (piece.empty()) return 0;
    if (o200k_ranks().find(piece) >= 0) return 1;
    if (piece.size() > long_piece_bytes) return count_long_piece(piece);
    return static_cast<std::int64_t>(piece.size() - merge_bytes(piece, nullptr, nullptr));
}

std::int64_t o200k_merge_count(std::string_view piece) {
    if (piece.empty()) return 0;
    if (o200k_ranks().find(piece) >= 0) return 1;
    return static_cast<std::int64_t>(piece.size() - merge_bytes(piece, nullptr, nullptr));
}

std::vector<std::string> o200k_pieces(std::string_view text) {
    std::vector<O200kChar> chars;
    std::vector<std::string> out;
    if (!o200k_decode_text(text, chars)) return out;
    for (std::size_t start = 0; start < chars.size();) {
        const std::size_t stop = o200k_next_piece(chars, start);
        const std::size_t from = chars[start].offset;
        const std::size_t to = stop < chars.size() ? chars[stop].offset : text.size();
        out.emplace_back(text.substr(from, to - from));
        start = stop;
    }
    return out;
}

std::int64_t o200k_token_count(std::string_view text) {
    if (!valid_utf8(text)) return -1;
    if (text.empty()) return 0;
    o200k_ranks();
    const InPlaceChars chars{reinterpret_cast<const unsigned char*>(text.data()), text.size(), ascii_classes()};
    std::int64_t total = 0;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t stop = next_piece(chars, start);
        total += o200k_count_piece(text.substr(start, stop - start));
        start = stop;
    }
    return total;
}

}  // namespace ovex::userland
