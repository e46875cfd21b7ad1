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
        std::uint32_t cp, least;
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
        if (cp < least || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
        out.push_back({cp, bisect_classes(cp), i});
        i += len;
    }
    return true;
}

std::size_t o200k_contraction_end(const std::vector<O200kChar>& chars, std::size_t index) {
    const std::size_t n = chars.size();
    if (index >= n || chars[index].code_point != 0x27 || index + 1 >= n) return index;
    const std::uint32_t c = chars[index + 1].code_point;
    switch (c) {
        case 's': case 'S': case 0x17F: case 't': case 'T': case 'm': case 'M': case 'd': case 'D':
            return index + 2;
        default:
            break;
    }
    if (index + 2 >= n) return index;
    const std::uint32_t c2 = chars[index + 2].code_point;
    const bool e2 = c2 == 'e' || c2 == 'E';
    if (((c == 'r' || c == 'R') && e2) || ((c == 'v' || c == 'V') && e2) ||
        ((c == 'l' || c == 'L') && (c2 == 'l' || c2 == 'L')))
        return index + 3;
    return index;
}

std::size_t o200k_next_piece(const std::vector<O200kChar>& chars, std::size_t start) {
    const std::size_t n = chars.size();
    auto has = [&](std::size_t i, std::uint32_t bit) { return i < n && (chars[i].classes & bit) != 0; };
    const O200kChar& first = chars[start];
    const bool prefix = start + 1 < n && !is_cr_lf(first.code_point) &&
                        (first.classes & (o200k_letter | o200k_number)) == 0;
    // Alternative 1: upper-class run, then at least one lower-class character.
    for (int with = prefix ? 1 : 0; with >= 0; --with) {
        const std::size_t s = start + static_cast<std::size_t>(with);
        std::size_t i = s;
        while (has(i, o200k_upper)) ++i;
        if (has(i, o200k_lower)) {
            while (has(i, o200k_lower)) ++i;
            return o200k_contraction_end(chars, i);
        }
        for (std::size_t d = i; d > s; --d)
            if (chars[d - 1].classes & o200k_lower) return o200k_contraction_end(chars, d);
    }
    // Alternative 2: at least one upper-class character, then lower ones.
    for (int with = prefix ? 1 : 0; with >= 0; --with) {
        const std::size_t s = start + static_cast<std::size_t>(with);
        std::size_t i = s;
        while (has(i, o200k_upper)) ++i;
        if (i == s) continue;
        while (has(i, o200k_lower)) ++i;
        return o200k_contraction_end(chars, i);
    }
    if (first.classes & o200k_number) {
        std::size_t i = start;
        while (i < n && i - start < 3 && (chars[i].classes & o200k_number)) ++i;
        return i;
    }
    {
        const std::size_t p = first.code_point == 0x20 ? start + 1 : start;
        constexpr std::uint32_t lns = o200k_letter | o200k_number | o200k_space;
        if (p < n && (chars[p].classes & lns) == 0) {
            std::size_t i = p;
            while (i < n && (chars[i].classes & lns) == 0) ++i;
            while (i < n && (is_cr_lf(chars[i].code_point) || chars[i].code_point == '/')) ++i;
            return i;
        }
    }
    if (first.classes & o200k_space) {
        std::size_t i = start, after_newline = 0;
        while (i < n && (chars[i].classes & o200k_space)) {
            if (is_cr_lf(chars[i].code_point)) after_newline = i + 1;
            ++i;
        }
        if (after_newline) return after_newline;
        if (i == n || i - start == 1) return i;
        return i - 1;
    }
    return start + 1;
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

}  // namespace

std::int64_t o200k_count_piece(std::string_view piece) {
    if (piece.empty()) return 0;
    const O200kRanks& ranks = o200k_ranks();
    if (ranks.find(piece) >= 0) return 1;
    const std::size_t n = piece.size();
    std::vector<MergeNode>& nodes = hal::thread_owned<std::vector<MergeNode>>();
    std::vector<MergeEntry>& heap = hal::thread_owned<std::vector<MergeEntry>>();
    nodes.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        nodes[i] = MergeNode{static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i + 1),
                             static_cast<std::int32_t>(i) - 1,
                             i + 1 < n ? static_cast<std::int32_t>(i + 1) : -1, 0, true};
    heap.clear();
    auto push_pair = [&](std::int32_t l, std::int32_t r) {
        if (l < 0 || r < 0) return;
        const MergeNode& a = nodes[static_cast<std::size_t>(l)];
        const MergeNode& b = nodes[static_cast<std::size_t>(r)];
        const std::int32_t rank = ranks.find(piece.substr(a.first, b.end - a.first));
        if (rank >= 0) {
            heap.push_back(MergeEntry{rank, l, r, a.version, b.version});
            std::push_heap(heap.begin(), heap.end(), LaterEntry{});
        }
    };
    for (std::size_t i = 0; i + 1 < n; ++i) push_pair(static_cast<std::int32_t>(i), static_cast<std::int32_t>(i + 1));
    std::int64_t merges = 0;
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
        push_pair(l.prev, e.left);
        push_pair(e.left, l.next);
    }
    return static_cast<std::int64_t>(n) - merges;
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
    std::vector<O200kChar>& chars = hal::thread_owned<std::vector<O200kChar>>();
    if (!o200k_decode_text(text, chars)) return -1;
    if (chars.empty()) return 0;
    o200k_ranks();
    std::int64_t total = 0;
    for (std::size_t start = 0; start < chars.size();) {
        const std::size_t stop = o200k_next_piece(chars, start);
        const std::size_t from = chars[start].offset;
        const std::size_t to = stop < chars.size() ? chars[stop].offset : text.size();
        total += o200k_count_piece(text.substr(from, to - from));
        start = stop;
    }
    return total;
}

}  // namespace ovex::userland
