/*
 * Compresses bytes into a DEFLATE bit stream. deflate_to_bits walks the input, finds earlier
 * repeats through hash chains and packs literals and matches into 32-bit symbols. Whenever the
 * symbol list is full, and once more at the end, write_deflate_block counts the symbols, builds
 * Huffman codes, and writes whichever of the stored, fixed or dynamic forms it estimates as
 * smallest. Blocks follow each other without byte alignment, so the BitWriter carries leftover
 * bits from one to the next and must be finished after the last one, as deflate_append does.
 */
#include "bytes/deflate.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "bytes/deflate_tables.h"

namespace ovex::bytes {

namespace {

// Being the largest 32-bit value, this mark fails the search loop's "next >= candidate" test, so
// the loop needs no separate check for it.
constexpr std::uint32_t kEmpty = 0xFFFFFFFF;
// Must stay a power of two, because positions are reduced to slots with & (kWindow - 1).
constexpr std::size_t kWindow = 32768;
constexpr std::size_t kHashSize = 32768;
constexpr std::size_t kBlockSymbols = 32768;
constexpr unsigned kMaxMatch = 258;

struct DeflateTables {
    std::uint8_t length_code[259];     // by match length 3..258
    std::uint8_t distance_short[256];  // by distance - 1, distances 1..256
    std::uint8_t distance_long[256];   // by (distance - 1) >> 7
    std::uint8_t fixed_litlen_lengths[288];
    std::uint16_t fixed_litlen_codes[288];
    std::uint8_t fixed_distance_lengths[30];
    std::uint16_t fixed_distance_codes[30];

    DeflateTables() {
        for (unsigned code = 0; code < 29; ++code) {
            unsigned top = code == 28 ? 258 : kLengthBase[code] + (1u << kLengthExtra[code]) - 1;
            for (unsigned len = kLengthBase[code]; len <= top && len <= 258; ++len)
                length_code[len] = std::uint8_t(code);
        }
        // Code 27 with its five extra bits spans 227..258, but length 258 has its own code 28 with
        // no extra bits, so that entry must end up as 28.
        length_code[258] = 28;
        auto code_of = [](unsigned distance) {
            unsigned code = 0;
            while (code + 1 < 30 && kDistanceBase[code + 1] <= distance) ++code;
            return std::uint8_t(code);
        };
        // Short distances need an entry each. Above 256 every code starts just after a multiple of
        // 128, so one entry per 128 distances is exact: distances 257 to 384 all land on index 2.
        for (unsigned i = 0; i < 256; ++i) {
            distance_short[i] = code_of(i + 1);
            distance_long[i] = code_of(1 + 128 * i);
        }
        std::fill(fixed_litlen_lengths, fixed_litlen_lengths + 144, 8);
        std::fill(fixed_litlen_lengths + 144, fixed_litlen_lengths + 256, 9);
        std::fill(fixed_litlen_lengths + 256, fixed_litlen_lengths + 280, 7);
        // Symbols 286 and 287 are not emitted but must be counted here. With them there are 152
        // eight-bit codes, so the nine-bit codes start at (48 + 152) * 2 = 400, as the standard's
        // fixed code requires.
        std::fill(fixed_litlen_lengths + 280, fixed_litlen_lengths + 288, 8);
        canonical_codes(fixed_litlen_lengths, 288, fixed_litlen_codes);
        std::fill(fixed_distance_lengths, fixed_distance_lengths + 30, 5);
        canonical_codes(fixed_distance_lengths, 30, fixed_distance_codes);
    }

    unsigned distance_code(unsigned distance) const {
        return distance <= 256 ? distance_short[distance - 1] : distance_long[(distance - 1) >> 7];
    }
};

const DeflateTables& deflate_tables() {
    static const DeflateTables tables;
    return tables;
}

constexpr DeflateParams kParams[10] = {
    {4, 4, 8, 4},          // unused: levels below 2 map to level 1
    {4, 4, 8, 4},          {4, 6, 32, 32},    {4, 6, 32, 32},     {8, 16, 32, 32},
    {8, 16, 32, 32},       {8, 16, 128, 128}, {8, 32, 128, 256},  {32, 128, 258, 1024},
    {32, 258, 258, 4096},
};

// Needs three readable bytes and gives 15 bits, an index below kHashSize. The top three bits of
// p[0] are masked off, so "abc" and "Abc" share a chain; the search must therefore compare the
// bytes themselves.
inline std::uint32_t hash3(const std::uint8_t* p) {
    return ((std::uint32_t(p[0]) << 10) ^ (std::uint32_t(p[1]) << 5) ^ p[2]) & 0x7FFF;
}

inline std::uint16_t load16(const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

inline std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// How far the bytes at `there` repeat those at `here`, from offset 2 (the
// first two are known equal) up to max_length; eight bytes a step.
inline unsigned match_length(const std::uint8_t* here, const std::uint8_t* there, unsigned max_length) {
    // The two ranges may overlap: in a run of one byte, `there` can be here - 1 and the match
    // still extends. Nothing at or past max_length is read, so the caller has to keep it within
    // the remaining input.
    unsigned len = 2;
    while (len + 8 <= max_length) {
        std::uint64_t diff = load64(here + len) ^ load64(there + len);
        if (diff) {
            // The first differing byte in memory is the lowest one on a little-endian machine and
            // the highest on a big-endian one. On little-endian, len 2 with diff 0x50000 has 16
            // trailing zero bits, so two more bytes match and the result is 4.
            if constexpr (std::endian::native == std::endian::little)
                return len + unsigned(std::countr_zero(diff)) / 8;
            else
                return len + unsigned(std::countl_zero(diff)) / 8;
        }
        len += 8;
    }
    while (len < max_length && here[len] == there[len]) ++len;
    return len;
}

// head[hash] is the latest position with that hash, and prev[position mod kWindow] is the one
// before it, so following prev walks from near to far. A slot in prev is reused every kWindow
// positions, which is why a link has to be checked before it is followed.
struct alignas(32) ChainTables {
    std::uint32_t head[kHashSize];
    std::uint32_t prev[kWindow];
};

// One code-length item: a symbol 0..18 and its extra-bit value.
struct CodeLengthItem {
    std::uint8_t symbol;
    std::uint8_t extra;
};

constexpr unsigned kCodeLengthExtraBits[19] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                               0, 0, 0, 0, 0, 0, 2, 3, 7};

// Symbol 16 repeats the previous length 3 to 6 times, so a nonzero run first sends its value once:
// eight 5s become 5, {16, 3} for six repeats, and 5. Zeros need no such start: 17 covers 3 to 10
// and 18 covers 11 to 138, so 140 zeros become {18, 127} and two plain zeros. There are at most n
// items.
unsigned run_length_items(const std::uint8_t* lengths, unsigned n, CodeLengthItem* items) {
    unsigned count = 0;
    unsigned i = 0;
    while (i < n) {
        std::uint8_t v = lengths[i];
        unsigned run = 1;
        while (i + run < n && lengths[i + run] == v) ++run;
        i += run;
        if (v != 0) {
            items[count++] = {v, 0};
            unsigned rest = run - 1;
            while (rest >= 3) {
                unsigned take = std::min(rest, 6u);
                items[count++] = {16, std::uint8_t(take - 3)};
                rest -= take;
            }
            while (rest--) items[count++] = {v, 0};
        } else {
            unsigned rest = run;
            while (rest >= 11) {
                unsigned take = std::min(rest, 138u);
                items[count++] = {18, std::uint8_t(take - 11)};
                rest -= take;
            }
            if (rest >= 3) {
                items[count++] = {17, std::uint8_t(rest - 3)};
                rest = 0;
            }
            while (rest--) items[count++] = {0, 0};
        }
    }
    return count;
}

// Stored pieces have a 16-bit length, so 70000 bytes go out as 65535 and 4465, with the final bit
// on the last piece alone. finish() aligns to a byte after the 3-bit header, as the format
// requires. The raw bytes then bypass the bit buffer, so the two 16-bit fields must already have
// reached w.out.
void write_stored(BitWriter& w, const std::uint8_t* raw, std::size_t n, bool final) {
    std::size_t done = 0;
    do {
        std::size_t piece = std::min<std::size_t>(n - done, 65535);
        bool last = done + piece == n;
        w.put_bits(final && last ? 1 : 0, 3);
        w.finish();
        w.put_bits(std::uint32_t(piece), 16);
        w.put_bits(std::uint32_t(piece ^ 0xFFFF), 16);
        w.out.insert(w.out.end(), raw + done, raw + done + piece);
        done += piece;
    } while (done < n);
}

}  // namespace

DeflateParams deflate_params(int level) {
    if (level < 1) level = 1;
    if (level > 9) level = 9;
    return kParams[level];
}

// Gives equal lengths consecutive codes in symbol order. DEFLATE sends Huffman codes highest bit
// first while the writer fills from the lowest, so each code is stored reversed. Lengths {2, 1, 3,
// 3} give binary 10, 0, 110, 111, stored as 1, 0, 3, 7. Lengths must not exceed 15, the last index
// of the counters.
void canonical_codes(const std::uint8_t* lengths, unsigned count, std::uint16_t* codes) {
    unsigned per_length[16] = {};
    for (unsigned i = 0; i < count; ++i) per_length[lengths[i]]++;
    // Unused symbols must not count, or they would push up the first code of length 1.
    per_length[0] = 0;
    unsigned next[16] = {};
    unsigned code = 0;
    for (unsigned len = 1; len <= 15; ++len) {
        code = (code + per_length[len - 1]) << 1;
        next[len] = code;
    }
    for (unsigned i = 0; i < count; ++i) {
        unsigned len = lengths[i];
        if (len == 0) {
            codes[i] = 0;
            continue;
        }
        unsigned c = next[len]++;
        unsigned r = 0;
        for (unsigned b = 0; b < len; ++b) {
            r = (r << 1) | (c & 1);
            c >>= 1;
        }
        codes[i] = std::uint16_t(r);
    }
}

void huffman_code_lengths(const std::uint32_t* frequencies, unsigned count, unsigned max_bits,
                          std::uint8_t* lengths) {
    std::fill(lengths, lengths + count, 0);
    // Leaves sorted by frequency, ties by symbol; at most 286 symbols.
    unsigned leaves[288];
    unsigned n = 0;
    for (unsigned s = 0; s < count; ++s)
        if (frequencies[s]) leaves[n++] = s;
    if (n == 0) return;
    // A lone symbol would be the root with depth 0, yet it needs a code that can be written, so it
    // gets one bit.
    if (n == 1) {
        lengths[leaves[0]] = 1;
        return;
    }
    std::stable_sort(leaves, leaves + n,
                     [&](unsigned a, unsigned b) { return frequencies[a] < frequencies[b]; });

    // Two queues: sorted leaves and internal nodes in creation order. Node
    // ids: leaves 0..n-1, internal nodes n.. ; parent of every node kept.
    std::uint64_t weight[2 * 288];
    unsigned parent[2 * 288];
    for (unsigned i = 0; i < n; ++i) weight[i] = frequencies[leaves[i]];
    unsigned next_leaf = 0, next_internal = n, created = n;
    auto take = [&]() {
        // Merged weights are created in nondecreasing order, so the smallest remaining node is at
        // the front of one of the two queues. Ties take the leaf first, which keeps the tree
        // shallower. Weights 1, 1, 2, 5 merge to 2, then 4, then 9, giving depths 3, 3, 2, 1.
        if (next_leaf < n && (next_internal == created || weight[next_leaf] <= weight[next_internal]))
            return next_leaf++;
        return next_internal++;
    };
    while (created < 2 * n - 1) {
        unsigned a = take();
        unsigned b = take();
        weight[created] = weight[a] + weight[b];
        parent[a] = created;
        parent[b] = created;
        ++created;
    }
    unsigned depth[2 * 288];
    depth[created - 1] = 0;
    // A parent is created after its children and has a higher id, so going downward finds each
    // parent's depth already set.
    for (unsigned node = created - 1; node-- > 0;) depth[node] = depth[parent[node]] + 1;

    unsigned per_depth[16] = {};
    // Clamping deep leaves to max_bits can claim more code space than exists. kraft measures that
    // space in units of one longest code, with `full` as the limit.
    for (unsigned i = 0; i < n; ++i) per_depth[std::min(depth[i], max_bits)]++;
    std::uint64_t kraft = 0;
    for (unsigned d = 1; d <= max_bits; ++d) kraft += std::uint64_t(per_depth[d]) << (max_bits - d);
    std::uint64_t full = std::uint64_t(1) << max_bits;
    // Each round takes a leaf off the deepest level and splits a shorter code into two, one level
    // down. The leaf count stays the same and kraft falls by exactly one. With max_bits 3 and
    // depths 1, 2, 3, 4, 4 the clamped counts are 1, 1, 3 and kraft is 9 against 8; one round
    // gives 1, 0, 4 and exactly 8.
    for (std::uint64_t overflow = kraft > full ? kraft - full : 0; overflow > 0; --overflow) {
        per_depth[max_bits]--;
        unsigned d = max_bits - 1;
        while (d > 0 && per_depth[d] == 0) --d;
        per_depth[d]--;
        per_depth[d + 1] += 2;
    }
    // The most frequent symbols (the end of the sorted list) get the
    // shortest codes.
    unsigned idx = n;
    for (unsigned d = 1; d <= max_bits; ++d)
        for (unsigned k = 0; k < per_depth[d]; ++k) lengths[leaves[--idx]] = std::uint8_t(d);
}

void write_deflate_block(BitWriter& w, std::span<const std::uint32_t> symbols,
                         const std::uint8_t* raw, std::size_t raw_size, bool final) {
    const DeflateTables& t = deflate_tables();
    std::uint32_t lit_freq[286] = {};
    std::uint32_t dist_freq[30] = {};
    std::uint64_t extra = 0;
    std::uint64_t distances = 0;
    for (std::uint32_t s : symbols) {
        // Bit 31 marks a match, with the length in bits 16 to 24 and distance - 1 in the low 16
        // bits. Without it the symbol is the literal byte itself.
        if (!(s & 0x80000000u)) {
            lit_freq[s]++;
            continue;
        }
        unsigned length = (s >> 16) & 0x1FF;
        unsigned distance = (s & 0xFFFF) + 1;
        unsigned lc = t.length_code[length];
        unsigned dc = t.distance_code(distance);
        lit_freq[257 + lc]++;
        dist_freq[dc]++;
        extra += kLengthExtra[lc] + kDistanceExtra[dc];
        ++distances;
    }
    // Every block ends with symbol 256, so it needs a code even when there are no other symbols.
    // It also guarantees that hlit is at least 257.
    lit_freq[256] = 1;

    std::uint8_t lit_len[286];
    std::uint8_t dist_len[30];
    huffman_code_lengths(lit_freq, 286, 15, lit_len);
    huffman_code_lengths(dist_freq, 30, 15, dist_len);
    unsigned hlit = 286;
    while (hlit > 257 && lit_len[hlit - 1] == 0) --hlit;
    unsigned hdist = 30;
    while (hdist > 1 && dist_len[hdist - 1] == 0) --hdist;
    // With no matches the header still has to describe one distance code, so a one-bit code is
    // sent that no symbol uses.
    if (hdist == 1 && dist_len[0] == 0) dist_len[0] = 1;
    // Both length lists are sent as one sequence, so runs may cross.
    std::uint8_t lengths[286 + 30];
    std::memcpy(lengths, lit_len, hlit);
    std::memcpy(lengths + hlit, dist_len, hdist);

    CodeLengthItem items[286 + 30];
    unsigned nitems = run_length_items(lengths, hlit + hdist, items);
    std::uint32_t cl_freq[19] = {};
    for (unsigned i = 0; i < nitems; ++i) cl_freq[items[i].symbol]++;
    std::uint8_t cl_len[19];
    // The limit is 7 here because these lengths are sent in 3 bits each.
    huffman_code_lengths(cl_freq, 19, 7, cl_len);
    unsigned hclen = 19;
    while (hclen > 4 && cl_len[kCodeLengthOrder[hclen - 1]] == 0) --hclen;

    // Both sums include the match extra bits, which are the same in either form. The 17 is the
    // dynamic header: 1 final bit, 2 type bits, and counts of 5, 5 and 4 bits. A block with one
    // literal below 144 costs 3 + 8 + 7 = 18 bits in fixed form.
    std::uint64_t fixed_bits = 3 + extra + 5 * distances;
    std::uint64_t dynamic_bits = 17 + 3 * std::uint64_t(hclen) + extra;
    for (unsigned s = 0; s < 286; ++s) {
        fixed_bits += std::uint64_t(lit_freq[s]) * t.fixed_litlen_lengths[s];
        dynamic_bits += std::uint64_t(lit_freq[s]) * lit_len[s];
    }
    for (unsigned s = 0; s < 30; ++s) dynamic_bits += std::uint64_t(dist_freq[s]) * dist_len[s];
    for (unsigned i = 0; i < nitems; ++i)
        dynamic_bits += cl_len[items[i].symbol] + kCodeLengthExtraBits[items[i].symbol];
    // Deliberately not below the real size: the first piece needs at most 3 header bits, 7 padding
    // bits and 32 length bits, and each later piece needs exactly 40.
    std::uint64_t stored_bits = 8 * std::uint64_t(raw_size) + 48 + 40 * (raw_size / 65535);

    if (stored_bits < fixed_bits && stored_bits < dynamic_bits) {
        write_stored(w, raw, raw_size, final);
        return;
    }

    const std::uint8_t* ll;
    const std::uint16_t* lcodes;
    const std::uint8_t* dl;
    const std::uint16_t* dcodes;
    std::uint16_t dyn_lit_codes[286];
    std::uint16_t dyn_dist_codes[30];
    // On a tie the fixed form is used.
    if (dynamic_bits < fixed_bits) {
        w.put_bits(final ? 1 : 0, 1);
        w.put_bits(2, 2);
        w.put_bits(hlit - 257, 5);
        w.put_bits(hdist - 1, 5);
        w.put_bits(hclen - 4, 4);
        for (unsigned i = 0; i < hclen; ++i) w.put_bits(cl_len[kCodeLengthOrder[i]], 3);
        std::uint16_t cl_codes[19];
        canonical_codes(cl_len, 19, cl_codes);
        for (unsigned i = 0; i < nitems; ++i) {
            unsigned s = items[i].symbol;
            w.put_bits(cl_codes[s], cl_len[s]);
            if (kCodeLengthExtraBits[s]) w.put_bits(items[i].extra, kCodeLengthExtraBits[s]);
        }
        canonical_codes(lit_len, 286, dyn_lit_codes);
        canonical_codes(dist_len, 30, dyn_dist_codes);
        ll = lit_len;
        lcodes = dyn_lit_codes;
        dl = dist_len;
        dcodes = dyn_dist_codes;
    } else {
        w.put_bits(final ? 1 : 0, 1);
        w.put_bits(1, 2);
        ll = t.fixed_litlen_lengths;
        lcodes = t.fixed_litlen_codes;
        dl = t.fixed_distance_lengths;
        dcodes = t.fixed_distance_codes;
    }
    // The symbols go straight into the vector through a 64-bit buffer that
    // stores whole words; the bytes are the ones put_bits would give.
    std::vector<std::uint8_t>& out = w.out;
    // Taken after the header has been written, since put_bits may add to w.out. A match needs at
    // most 15 + 5 + 15 + 13 = 48 bits, hence 6 bytes a symbol; the 16 spare bytes hold the end
    // code and the bits carried over.
    const std::size_t at = out.size();
    out.resize(at + 6 * symbols.size() + 16);
    std::uint8_t* p = out.data() + at;
    std::uint64_t bits = w.bits;
    unsigned count = w.count;
    // A call leaves fewer than 32 bits waiting, and the largest value added is 28 bits (a 15-bit
    // distance code with 13 extra), so the 64-bit buffer cannot overflow. The value must have no
    // bits set at or above n, because they would be mixed into the next symbol.
    auto put = [&](std::uint64_t value, unsigned n) {
        bits |= value << count;
        count += n;
        if (count >= 32) {
            p[0] = std::uint8_t(bits);
            p[1] = std::uint8_t(bits >> 8);
            p[2] = std::uint8_t(bits >> 16);
            p[3] = std::uint8_t(bits >> 24);
            p += 4;
            bits >>= 32;
            count -= 32;
        }
    };
    for (std::uint32_t s : symbols) {
        if (!(s & 0x80000000u)) {
            put(lcodes[s], ll[s]);
            continue;
        }
        unsigned length = (s >> 16) & 0x1FF;
        unsigned distance = (s & 0xFFFF) + 1;
        unsigned lc = t.length_code[length];
        unsigned dc = t.distance_code(distance);
        // Extra bits follow the code, so they are shifted above it. Length 14 uses code 266, whose
        // base is 13: with a 7-bit code, the extra value 1 goes in at bit 7 and 8 bits are put.
        put(lcodes[257 + lc] | (std::uint64_t(length - kLengthBase[lc]) << ll[257 + lc]),
            ll[257 + lc] + kLengthExtra[lc]);
        put(dcodes[dc] | (std::uint64_t(distance - kDistanceBase[dc]) << dl[dc]), dl[dc] + kDistanceExtra[dc]);
    }
    put(lcodes[256], ll[256]);
    // Fewer than 8 bits are left over, and they go back to the writer below so the next block
    // continues in the same byte.
    while (count >= 8) {
        *p++ = std::uint8_t(bits);
        bits >>= 8;
        count -= 8;
    }
    out.resize(std::size_t(p - out.data()));
    w.bits = bits;
    w.count = count;
}

// Uses lazy matching: a match below lazy_limit is held as pending while the next position is
// tried. While one is pending it starts at pos - 1, and `covered` trails pos by one.
void deflate_to_bits(BitWriter& writer, std::span<const std::uint8_t> input, int level) {
    const DeflateParams p = deflate_params(level);
    const std::uint8_t* const data = input.data();
    const std::size_t size = input.size();

    auto chains = std::make_unique<ChainTables>();
    std::fill(std::begin(chains->head), std::end(chains->head), kEmpty);
    std::fill(std::begin(chains->prev), std::end(chains->prev), kEmpty);
    std::uint32_t* const head = chains->head;
    std::uint32_t* const prev = chains->prev;
    std::vector<std::uint32_t> symbols;
    symbols.reserve(kBlockSymbols + 2);

    std::size_t covered = 0;      // bytes the emitted symbols cover
    std::size_t block_start = 0;  // first byte of the current block

    // The old head must be saved in prev before it is replaced, or the chain behind it would be
    // lost. hash3 needs three bytes from `at`.
    auto insert = [&](std::size_t at) {
        std::uint32_t h = hash3(data + at);
        prev[at & (kWindow - 1)] = head[h];
        head[h] = std::uint32_t(at);
    };
    // Inserts the positions [from, to) that have three bytes left.
    auto insert_range = [&](std::size_t from, std::size_t to) {
        // The last position with three bytes is size - 3; for input shorter than two bytes the
        // limit is 0, which avoids an unsigned wrap.
        to = std::min(to, size >= 2 ? size - 2 : 0);
        for (std::size_t at = from; at < to; ++at) insert(at);
    };
    auto after_symbol = [&] {
        // A full block is written as not final, even when it happens to end the input; the call
        // after the main loop writes the final one.
        if (symbols.size() == kBlockSymbols) {
            write_deflate_block(writer, symbols, data + block_start, covered - block_start, false);
            block_start = covered;
            symbols.clear();
        }
    };
    auto emit_literal = [&](std::uint8_t b) {
        symbols.push_back(b);
        covered += 1;
        after_symbol();
    };
    auto emit_match = [&](unsigned length, unsigned distance) {
        // Storing distance - 1 lets the full window distance 32768 fit the field. Length 3 at
        // distance 1 becomes 0x80030000.
        symbols.push_back(0x80000000u | (length << 16) | (distance - 1));
        covered += length;
        after_symbol();
    };

    bool pending = false;
    unsigned pending_length = 0, pending_distance = 0;
    std::size_t pos = 0;
    while (pos < size) {
        const std::size_t remaining = size - pos;
        unsigned found_length = 0, found_distance = 0;
        if (remaining >= 3) {
            const unsigned prev_length = pending ? pending_length : 0;
            const unsigned max_length = unsigned(std::min<std::size_t>(remaining, kMaxMatch));
            // A pending match that already reaches the limit cannot be beaten, so the search is
            // skipped. This also keeps best below max_length, so the two bytes loaded at best - 1
            // are inside the input.
            if (prev_length < max_length) {
                const unsigned target = std::min(max_length, p.nice_length);
                unsigned best = std::max(prev_length, 2u);
                // With a good match already pending, a quarter of the chain is searched for a
                // better one.
                unsigned tries = prev_length >= p.good_length ? p.max_chain / 4 : p.max_chain;
                const std::uint8_t* here = data + pos;
                // Two 16-bit compares stand for the byte at `best` and the
                // first two: a candidate that differs at best - 1 is shorter
                // than best too, so the extra byte rejects nothing that
                // could have won.
                const std::uint16_t first = load16(here);
                std::uint16_t tail = load16(here + best - 1);
                std::uint32_t candidate = head[hash3(here)];
                // A candidate at or after `oldest` is within the window. Links
                // only ever point back (a link not smaller than its candidate
                // was overwritten by a later position, and the empty mark is
                // the largest value), so after the first candidate one
                // compare covers the empty mark, the overwritten link and the
                // candidate equal to pos.
                const std::size_t oldest = pos > kWindow ? pos - kWindow : 0;
                if (tries > 0 && candidate != kEmpty && candidate >= oldest && candidate != pos) {
                    for (;;) {
                        const std::uint8_t* there = data + candidate;
                        // The next link is loaded first so its wait overlaps
                        // the compare (the loop writes nothing it reads).
                        const std::uint32_t next = prev[candidate & (kWindow - 1)];
                        if (load16(there + best - 1) == tail && load16(there) == first) {
                            unsigned len = match_length(here, there, max_length);
                            if (len > best) {
                                found_length = len;
                                found_distance = unsigned(pos - candidate);
                                best = len;
                                // Stopping here also protects the next load: below target, best +
                                // 1 bytes are still within max_length.
                                if (len >= target) break;
                                tail = load16(here + best - 1);
                            }
                        }
                        if (--tries == 0 || next >= candidate || next < oldest) break;
                        candidate = next;
                    }
                }
            }
            // A far 3-byte match costs more than its literals.
            if (found_length == 3 && found_distance > 4096) found_length = 0;
            // Runs after the search, because pos shares its prev slot with pos - 32768, whose link
            // the search may still need to read.
            insert(pos);
        }
        if (pending) {
            // A longer match here turns the byte at pos - 1 into a literal and becomes the pending
            // one, so it may be replaced in turn.
            if (found_length > pending_length) {
                emit_literal(data[pos - 1]);
                pending_length = found_length;
                pending_distance = found_distance;
                pos += 1;
            } else {
                emit_match(pending_length, pending_distance);
                // pos - 1 and pos are already in the chains, so only the rest of the match is
                // added. A pending match of length 5 from 99, seen at pos 100, inserts 101 to 103
                // and continues at 104.
                insert_range(pos + 1, pos + pending_length - 1);
                pos = pos - 1 + pending_length;
                pending = false;
            }
            continue;
        }
        if (found_length < 3) {
            emit_literal(data[pos]);
            pos += 1;
        } else if (found_length < p.lazy_limit) {
            pending = true;
            pending_length = found_length;
            pending_distance = found_distance;
            pos += 1;
        } else {
            emit_match(found_length, found_distance);
            insert_range(pos + 1, pos + found_length);
            pos += found_length;
        }
    }
    if (pending) emit_match(pending_length, pending_distance);
    // Written even with no symbols left, since the stream needs a block with the final bit. Empty
    // input gives 10 bits: 3 of header and the 7-bit end code.
    write_deflate_block(writer, symbols, data + block_start, covered - block_start, true);
}

// Appends after what out already holds and returns the number of bytes added. data must not point
// into out, because growing the vector can move its storage.
std::size_t deflate_append(std::span<const std::uint8_t> data, int level,
                           std::vector<std::uint8_t>& out) {
    const std::size_t old = out.size();
    BitWriter w(out);
    deflate_to_bits(w, data, level);
    w.finish();
    return out.size() - old;
}

}  // namespace ovex::bytes
