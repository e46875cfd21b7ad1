// Test-side tools for DEFLATE streams: a bit sink to craft streams by hand
// and a slow, bit-at-a-time block tracer that lists what a stream holds, so
// tests can check which blocks and symbols the compressor chose.
#pragma once

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace deflate_test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes cat_bytes(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Bits least significant first; Huffman codes most significant first.
struct Bits {
    Bytes out;
    std::uint64_t acc = 0;
    unsigned n = 0;

    Bits& put(std::uint32_t v, unsigned k) {
        for (unsigned i = 0; i < k; ++i) {
            acc |= std::uint64_t((v >> i) & 1) << n;
            if (++n == 8) {
                out.push_back(std::uint8_t(acc));
                acc = 0;
                n = 0;
            }
        }
        return *this;
    }
    Bits& code(std::uint32_t c, unsigned k) {
        for (unsigned i = k; i-- > 0;) put((c >> i) & 1, 1);
        return *this;
    }
    // Header of a block: final flag then type.
    Bits& block(bool final, unsigned type) { return put(final, 1).put(type, 2); }
    Bits& fixed_symbol(unsigned s) {
        if (s < 144) return code(0x30 + s, 8);
        if (s < 256) return code(0x190 + (s - 144), 9);
        if (s < 280) return code(s - 256, 7);
        return code(0xC0 + (s - 280), 8);
    }
    Bits& fixed_distance(unsigned d) { return code(d, 5); }
    Bits& align() {
        while (n) put(0, 1);
        return *this;
    }
    Bits& raw(const Bytes& b) {
        align();
        out.insert(out.end(), b.begin(), b.end());
        return *this;
    }
    Bytes done() {
        Bytes r = out;
        if (n) r.push_back(std::uint8_t(acc));
        return r;
    }
};

// Canonical codes (not reversed) for a set of lengths.
inline std::vector<std::uint32_t> canonical(const std::vector<unsigned>& lengths) {
    unsigned per[16] = {};
    for (unsigned l : lengths) per[l]++;
    per[0] = 0;
    unsigned next[16] = {}, c = 0;
    for (unsigned l = 1; l < 16; ++l) next[l] = c = (c + per[l - 1]) << 1;
    std::vector<std::uint32_t> codes(lengths.size());
    for (std::size_t i = 0; i < lengths.size(); ++i)
        if (lengths[i]) codes[i] = next[lengths[i]]++;
    return codes;
}

// A dynamic block header whose code-length code gives all 19 symbols
// length 5 (so symbol s has code s); `items` are (symbol, extra bits,
// extra value) of the code-length sequence, sent as they are.
struct ClItem {
    unsigned symbol, bits = 0, value = 0;
};
inline Bits& dynamic_header(Bits& b, bool final, unsigned hlit, unsigned hdist,
                            const std::vector<ClItem>& items) {
    b.block(final, 2).put(hlit, 5).put(hdist, 5).put(15, 4);
    for (int i = 0; i < 19; ++i) b.put(5, 3);
    for (const ClItem& it : items) {
        b.code(it.symbol, 5);
        if (it.bits) b.put(it.value, it.bits);
    }
    return b;
}
// The items that send these lengths one by one.
inline std::vector<ClItem> plain_lengths(const std::vector<unsigned>& lengths) {
    std::vector<ClItem> items;
    for (unsigned l : lengths) items.push_back({l});
    return items;
}

// What a block holds.
struct Block {
    unsigned type = 0;
    bool final = false;
    std::size_t stored_length = 0;  // stored blocks
    // Huffman blocks: literal bytes as 0..255, matches as length << 16 | distance
    // with bit 31 set.
    std::vector<std::uint32_t> symbols;
};

class Tracer {
public:
    explicit Tracer(const Bytes& s) : s_(s) {}

    std::vector<Block> blocks() {
        std::vector<Block> result;
        for (;;) {
            Block b;
            b.final = bit();
            b.type = bits(2);
            if (b.type == 0) {
                pos_ = (pos_ + 7) & ~std::size_t(7);
                unsigned len = bits(16);
                bits(16);
                b.stored_length = len;
                pos_ += 8 * std::size_t(len);
            } else if (b.type == 3) {
                throw std::runtime_error("reserved block");
            } else {
                std::vector<unsigned> lit(288), dist(30);
                if (b.type == 1) {
                    for (unsigned i = 0; i < 288; ++i) lit[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
                    for (unsigned& d : dist) d = 5;
                } else {
                    read_dynamic(lit, dist);
                }
                auto lc = canonical(lit), dc = canonical(dist);
                for (;;) {
                    unsigned sym = decode(lit, lc);
                    if (sym < 256) {
                        b.symbols.push_back(sym);
                        continue;
                    }
                    if (sym == 256) break;
                    static const unsigned base[] = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,
                                                    15, 17, 19, 23, 27, 31, 35, 43,  51,  59,
                                                    67, 83, 99, 115, 131, 163, 195, 227, 258};
                    static const unsigned ext[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                   2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
                    static const unsigned dbase[] = {1,    2,    3,    4,     5,     7,    9,    13,
                                                     17,   25,   33,   49,    65,    97,   129,  193,
                                                     257,  385,  513,  769,   1025,  1537, 2049, 3073,
                                                     4097, 6145, 8193, 12289, 16385, 24577};
                    unsigned i = sym - 257;
                    unsigned length = base[i] + bits(ext[i]);
                    unsigned d = decode(dist, dc);
                    unsigned dext = d < 4 ? 0 : d / 2 - 1;
                    unsigned distance = dbase[d] + bits(dext);
                    b.symbols.push_back(0x80000000u | (length << 16) | distance);
                }
            }
            result.push_back(std::move(b));
            if (result.back().final) return result;
        }
    }

private:
    unsigned bit() {
        if (pos_ / 8 >= s_.size()) throw std::runtime_error("past end");
        unsigned v = (s_[pos_ / 8] >> (pos_ % 8)) & 1;
        ++pos_;
        return v;
    }
    unsigned bits(unsigned k) {
        unsigned v = 0;
        for (unsigned i = 0; i < k; ++i) v |= bit() << i;
        return v;
    }
    unsigned decode(const std::vector<unsigned>& lengths, const std::vector<std::uint32_t>& codes) {
        std::uint32_t c = 0;
        for (unsigned len = 1; len <= 15; ++len) {
            c = (c << 1) | bit();
            for (std::size_t s = 0; s < lengths.size(); ++s)
                if (lengths[s] == len && codes[s] == c) return unsigned(s);
        }
        throw std::runtime_error("no code");
    }
    void read_dynamic(std::vector<unsigned>& lit, std::vector<unsigned>& dist) {
        unsigned hlit = bits(5) + 257, hdist = bits(5) + 1, hclen = bits(4) + 4;
        static const unsigned order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        std::vector<unsigned> cl(19);
        for (unsigned i = 0; i < hclen; ++i) cl[order[i]] = bits(3);
        auto cc = canonical(cl);
        std::vector<unsigned> all;
        while (all.size() < hlit + hdist) {
            unsigned s = decode(cl, cc);
            if (s < 16) all.push_back(s);
            else if (s == 16) all.insert(all.end(), 3 + bits(2), all.back());
            else if (s == 17) all.insert(all.end(), 3 + bits(3), 0);
            else all.insert(all.end(), 11 + bits(7), 0);
        }
        lit.assign(all.begin(), all.begin() + hlit);
        dist.assign(all.begin() + hlit, all.end());
    }

    const Bytes& s_;
    std::size_t pos_ = 0;
};

inline Bytes random_bytes(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    Bytes b(n);
    for (std::size_t i = 0; i < n; i += 8) {
        std::uint64_t v = rng();
        for (std::size_t k = 0; k < 8 && i + k < n; ++k) b[i + k] = std::uint8_t(v >> (8 * k));
    }
    return b;
}

// English-like text with repeats at many distances.
inline Bytes text_bytes(std::size_t n, std::uint64_t seed) {
    static const char* words[] = {"the ", "quick ", "brown ", "fox ", "jumps ", "over ", "lazy ",
                                  "dog ", "and ", "a ", "stream ", "of ", "bytes ", "compresses ",
                                  "well ", "when ", "words ", "repeat, ", "often. ", "\n"};
    std::mt19937_64 rng(seed);
    Bytes b;
    while (b.size() < n) {
        const char* w = words[rng() % 20];
        while (*w && b.size() < n) b.push_back(std::uint8_t(*w++));
    }
    return b;
}

// Runs of random lengths of a few byte values.
inline Bytes run_bytes(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    Bytes b;
    while (b.size() < n) {
        std::size_t len = 1 + rng() % 600;
        std::uint8_t v = std::uint8_t("ab\0\xff"[rng() % 4]);
        while (len-- && b.size() < n) b.push_back(v);
    }
    return b;
}

}  // namespace deflate_test
