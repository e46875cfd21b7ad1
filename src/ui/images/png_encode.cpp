// PNG encoding: per-row filter choice, a fixed-Huffman deflate and the chunks.
#include <cstdlib>
#include <cstring>

#include "bytes/checksums.h"
#include "bytes/deflate_tables.h"
#include "hal/thread_exit.h"
#include "ui/images/decoded_image.h"

namespace ovex::userland::velth {

namespace {

void put32(std::vector<std::uint8_t>& o, std::uint32_t v) {
    o.push_back(std::uint8_t(v >> 24));
    o.push_back(std::uint8_t(v >> 16));
    o.push_back(std::uint8_t(v >> 8));
    o.push_back(std::uint8_t(v));
}

// Bits packed from the least significant end of each byte.
struct BitWriter {
    std::vector<std::uint8_t>& out;
    std::uint64_t acc = 0;
    int count = 0;
    void bits(std::uint32_t v, int n) {
        acc |= std::uint64_t(v) << count;
        count += n;
        while (count >= 8) {
            out.push_back(std::uint8_t(acc));
            acc >>= 8;
            count -= 8;
        }
    }
    // Huffman codes go out most significant bit first.
    void code(std::uint32_t c, int n) {
        std::uint32_t r = 0;
        for (int i = 0; i < n; ++i) r |= ((c >> i) & 1) << (n - 1 - i);
        bits(r, n);
    }
    void flush() {
        if (count > 0) out.push_back(std::uint8_t(acc));
        acc = 0, count = 0;
    }
};

void literal(BitWriter& w, std::uint32_t sym) {
    if (sym < 144) w.code(0x30 + sym, 8);
    else if (sym < 256) w.code(0x190 + (sym - 144), 9);
    else if (sym < 280) w.code(sym - 256, 7);
    else w.code(0xC0 + (sym - 280), 8);
}

// How many earlier places with the same hash a match is looked for at: a
// picture's runs of one colour are found at the first, and more tries only
// lengthen the short matches of anti-aliased edges by a byte or two.
constexpr int kMaxTries = 16;
constexpr std::size_t kMaxInsert = 32;

// How many of the first `longest` bytes of a and b agree, eight at a time.
std::size_t match_length(const std::uint8_t* a, const std::uint8_t* b, std::size_t longest) {
    std::size_t l = 0;
    while (l + 8 <= longest) {
        std::uint64_t x, y;
        std::memcpy(&x, a + l, 8);
        std::memcpy(&y, b + l, 8);
        if (x != y) return l + std::size_t(__builtin_ctzll(x ^ y) >> 3);
        l += 8;
    }
    while (l < longest && a[l] == b[l]) ++l;
    return l;
}

std::uint32_t hash3(const std::uint8_t* d) { return ((std::uint32_t(d[0]) << 5 ^ d[1]) << 5 ^ d[2]) & 0xFFFF; }

}  // namespace

void deflate_fixed(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out) {
    BitWriter w{out};
    w.bits(1, 1);
    w.bits(1, 2);
    // The match tables stay with the thread: filling 384 KB for every small
    // picture cost more than compressing it. Entries hold base + position,
    // so anything below this call's base is left from an earlier call and
    // reads as "none", exactly as a fresh table would.
    struct MatchTables {
        std::vector<std::int64_t> head, chain;
        std::int64_t next = 0;
    };
    MatchTables& tables = hal::thread_owned<MatchTables>();
    if (tables.head.empty()) {
        tables.head.assign(65536, -1);
        tables.chain.assign(32768, -1);
    }
    std::vector<std::int64_t>& head = tables.head;
    std::vector<std::int64_t>& chain = tables.chain;
    const std::int64_t base = tables.next;
    const std::uint8_t* d = data.data();
    const std::size_t n = data.size();
    tables.next = base + std::int64_t(n) + 1;
    auto insert = [&](std::size_t i) {
        const std::uint32_t h = hash3(d + i);
        chain[i & 0x7FFF] = head[h];
        head[h] = base + std::int64_t(i);
    };
    std::size_t i = 0;
    while (i < n) {
        std::size_t best = 0, best_dist = 0;
        if (i + 2 < n) {
            const std::size_t longest = std::min<std::size_t>(258, n - i);
            std::int64_t cand = head[hash3(d + i)];
            for (int tries = 0; tries < kMaxTries && cand >= base; ++tries) {
                const std::size_t c = std::size_t(cand - base);
                if (c == i || i - c > 32768) break;
                const std::size_t l = match_length(d + c, d + i, longest);
                if (l > best) {
                    best = l, best_dist = i - c;
                    if (l == longest) break;
                }
                cand = chain[c & 0x7FFF];
            }
        }
        if (best >= 3) {
            int lc = 28;
            while (bytes::kLengthBase[lc] > best) --lc;
            literal(w, 257 + std::uint32_t(lc));
            w.bits(std::uint32_t(best - bytes::kLengthBase[lc]), bytes::kLengthExtra[lc]);
            int dc = 29;
            while (bytes::kDistanceBase[dc] > best_dist) --dc;
            w.code(std::uint32_t(dc), 5);
            w.bits(std::uint32_t(best_dist - bytes::kDistanceBase[dc]), bytes::kDistanceExtra[dc]);
            // Every place of a short match goes into the tables; of a long
            // one (a run) only its start, as later matches find the run there.
            const std::size_t inserted = best <= kMaxInsert ? best : 1;
            for (std::size_t k = 0; k < inserted; ++k)
                if (i + k + 2 < n) insert(i + k);
            i += best;
        } else {
            if (i + 2 < n) insert(i);
            literal(w, d[i]);
            ++i;
        }
    }
    literal(w, 256);
    w.flush();
}

namespace {

inline std::uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return std::uint8_t((pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c));
}

// The filtered byte i of a row under filter type T (0 none .. 4 Paeth);
// `first` is the first pixel of the row, whose left neighbours are zero.
template <int T, bool first>
inline std::uint8_t filtered(const std::uint8_t* cur, const std::uint8_t* up, std::size_t i, std::size_t bpp) {
    const int x = cur[i];
    if constexpr (T == 0) return std::uint8_t(x);
    if constexpr (T == 2) return std::uint8_t(x - up[i]);
    const int a = first ? 0 : cur[i - bpp];
    if constexpr (T == 1) return std::uint8_t(x - a);
    if constexpr (T == 3) return std::uint8_t(x - ((a + up[i]) >> 1));
    const int c = first ? 0 : up[i - bpp];
    return std::uint8_t(x - paeth(a, up[i], c));
}

// The sum of the filtered bytes read as signed: the usual guess at which
// filter compresses a row best. One branch-free loop per filter, which the
// compiler can vectorise.
template <int T>
std::uint64_t filter_cost(const std::uint8_t* cur, const std::uint8_t* up, std::size_t row, std::size_t bpp) {
    std::uint64_t cost = 0;
    const std::size_t head = bpp < row ? bpp : row;
    for (std::size_t i = 0; i < head; ++i) cost += std::uint64_t(std::abs(int(std::int8_t(filtered<T, true>(cur, up, i, bpp)))));
    for (std::size_t i = head; i < row; ++i)
        cost += std::uint64_t(std::abs(int(std::int8_t(filtered<T, false>(cur, up, i, bpp)))));
    return cost;
}

template <int T>
void filter_row(const std::uint8_t* cur, const std::uint8_t* up, std::size_t row, std::size_t bpp, std::uint8_t* out) {
    const std::size_t head = bpp < row ? bpp : row;
    for (std::size_t i = 0; i < head; ++i) out[i] = filtered<T, true>(cur, up, i, bpp);
    for (std::size_t i = head; i < row; ++i) out[i] = filtered<T, false>(cur, up, i, bpp);
}

}  // namespace

void png_filter_rows(std::span<const std::uint8_t> raw, int width, int height, int bytes_per_pixel,
                     std::vector<std::uint8_t>& out) {
    const std::size_t row = std::size_t(width) * std::size_t(bytes_per_pixel);
    const std::size_t bpp = std::size_t(bytes_per_pixel);
    const std::vector<std::uint8_t> zero(row, 0);
    out.reserve(out.size() + std::size_t(height) * (row + 1));
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* cur = raw.data() + std::size_t(y) * row;
        const std::uint8_t* up = y ? cur - row : zero.data();
        const std::uint64_t cost[5] = {filter_cost<0>(cur, up, row, bpp), filter_cost<1>(cur, up, row, bpp),
                                       filter_cost<2>(cur, up, row, bpp), filter_cost<3>(cur, up, row, bpp),
                                       filter_cost<4>(cur, up, row, bpp)};
        int pick = 0;
        for (int t = 1; t < 5; ++t)
            if (cost[t] < cost[pick]) pick = t;
        out.push_back(std::uint8_t(pick));
        const std::size_t at = out.size();
        out.resize(at + row);
        std::uint8_t* dst = out.data() + at;
        switch (pick) {
            case 0: filter_row<0>(cur, up, row, bpp, dst); break;
            case 1: filter_row<1>(cur, up, row, bpp, dst); break;
            case 2: filter_row<2>(cur, up, row, bpp, dst); break;
            case 3: filter_row<3>(cur, up, row, bpp, dst); break;
            default: filter_row<4>(cur, up, row, bpp, dst); break;
        }
    }
}

void png_chunk(std::vector<std::uint8_t>& out, const char type[4], const std::vector<std::uint8_t>& data) {
    put32(out, std::uint32_t(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put32(out, bytes::crc32_extend(std::span<const std::uint8_t>(out.data() + start, out.size() - start)));
}

std::vector<std::uint8_t> encode_png(const std::uint32_t* pixels, int width, int height) {
    std::vector<std::uint8_t> out;
    if (!pixels || width <= 0 || height <= 0) return out;
    static constexpr std::uint8_t signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    out.assign(signature, signature + 8);
    std::vector<std::uint8_t> ihdr;
    put32(ihdr, std::uint32_t(width));
    put32(ihdr, std::uint32_t(height));
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    png_chunk(out, "IHDR", ihdr);

    const std::size_t count = std::size_t(width) * std::size_t(height);
    std::vector<std::uint8_t> raw(count * 4);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t v = pixels[i];
        raw[4 * i] = std::uint8_t(v >> 16);
        raw[4 * i + 1] = std::uint8_t(v >> 8);
        raw[4 * i + 2] = std::uint8_t(v);
        raw[4 * i + 3] = std::uint8_t(v >> 24);
    }
    std::vector<std::uint8_t> filtered;
    filtered.reserve(std::size_t(height) * (std::size_t(width) * 4 + 1));
    png_filter_rows(raw, width, height, 4, filtered);
    std::vector<std::uint8_t>().swap(raw);

    std::vector<std::uint8_t> z = {0x78, 0x01};
    deflate_fixed(filtered, z);
    put32(z, bytes::adler32_extend(filtered));
    png_chunk(out, "IDAT", z);
    png_chunk(out, "IEND", {});
    return out;
}

}  // namespace ovex::userland::velth
