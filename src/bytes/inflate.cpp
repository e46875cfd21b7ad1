/*
 * Turns a raw DEFLATE stream into bytes, block by block, either into a fixed buffer or onto the
 * end of a growing vector. inflate_append and inflate_exact set up a BitReader and an
 * InflateOutput, and inflate_stream reads each block header and hands both to the stored or
 * Huffman decoder. Huffman blocks go through tables from build_table, either the shared fixed ones
 * or a pair read from the block. decode_block works on local copies of the reader and output
 * state, so it must write them back before it returns or grows the output, and reload its pointers
 * after growth.
 */
#include "bytes/inflate.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "bytes/deflate_tables.h"

namespace ovex::bytes {

namespace {

// The kinds share bits: end of block sets both the literal bit and the length-or-distance bit.
// Compare the value masked with kKindMask; testing a single kind bit would confuse them.
constexpr std::uint32_t kLengthMask = 0xF;
constexpr std::uint32_t kLink = 0x10;
constexpr std::uint32_t kKindMask = 0x60;
constexpr std::uint32_t kLiteral = 0x20;
constexpr std::uint32_t kLengthOrDistance = 0x40;
constexpr std::uint32_t kEndOfBlock = 0x60;
// A root entry of the literal/length table that holds two literals: the
// length is both codes', bits 8-11 the first's, bits 24-31 the second byte.
constexpr std::uint32_t kPair = 0x80;

// The longest match plus the widest word copy's overshoot: the fast loop
// needs this much room to skip every output check.
constexpr std::size_t kFastRoom = 258 + 16;
// Up to three refills of at most 7 bytes each per step of the fast loop.
constexpr std::size_t kFastInput = 32;

enum class Alphabet { literal_length, distance, code_length };

// memcpy lets p have any alignment. The caller must make sure that eight bytes are readable at p.
inline std::uint64_t load_le64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

// Gives the entry without its code length, which build_table ORs into the low four bits. Literal
// 65, for instance, gives 0x410020. A distance symbol indexes its tables unchecked, so callers
// keep distance counts to 30 or fewer.
inline std::uint32_t entry_for(Alphabet alphabet, unsigned symbol) {
    switch (alphabet) {
        case Alphabet::literal_length:
            if (symbol < 256) return kLiteral | (symbol << 16);
            if (symbol == 256) return kEndOfBlock;
            if (symbol < 286) {
                unsigned i = symbol - 257;
                return kLengthOrDistance | (std::uint32_t(kLengthExtra[i]) << 8) |
                       (std::uint32_t(kLengthBase[i]) << 16);
            }
            // With its length ORed in, such an entry has a nonzero length but kind 0. That is how
            // decode_block tells it from a pattern that no code uses, where the whole entry is 0.
            return 0;  // 286 and 287 hold a code but mean nothing
        case Alphabet::distance:
            return kLengthOrDistance | (std::uint32_t(kDistanceExtra[symbol]) << 8) |
                   (std::uint32_t(kDistanceBase[symbol]) << 16);
        case Alphabet::code_length:
            return kLiteral | (symbol << 16);
    }
    return 0;
}

// DEFLATE sends Huffman codes most significant bit first, while the reader takes bits from the low
// end, so table indexes need the code mirrored: 110 of length 3 becomes 011.
inline unsigned reverse_bits(unsigned code, unsigned length) {
    unsigned r = 0;
    for (unsigned i = 0; i < length; ++i) {
        r = (r << 1) | (code & 1);
        code >>= 1;
    }
    return r;
}

// Where the root bits of an entry hold a literal and then the whole code of
// another, the entry takes both: filtered picture rows are mostly short
// literal codes, and one lookup then gives two bytes. Entries are visited
// from the top: the entry at index i >> n, which holds what follows a
// literal of n bits, lies below i and is still a single symbol.
void pair_literals(HuffmanTable& table) {
    const unsigned root = table.root;
    std::uint32_t* e = table.entries.data();
    // Index 0 is the one case where i >> n is i itself; the entry is read before it is
    // overwritten, so it too is still single.
    for (unsigned i = 1u << root; i-- > 0;) {
        const std::uint32_t first = e[i];
        if ((first & (kLink | kKindMask)) != kLiteral) continue;
        const unsigned n = first & kLengthMask;
        const std::uint32_t second = e[i >> n];
        if ((second & (kLink | kKindMask)) != kLiteral) continue;
        const unsigned total = n + (second & kLengthMask);
        // The shift brought zeros into the top n bits of the index, so the second code is known
        // only if it ends within the root bits. With root 10, codes of 4 and 6 bits pair, while 4
        // and 7 do not.
        if (total > root) continue;
        // A 3-bit code for 0x41 followed by a 4-bit code for 0x42 gives 0x424103A7: total length
        // 7, first length 3, then the two bytes.
        e[i] = kLiteral | kPair | total | n << 8 | (first & 0xFF0000u) | (second & 0xFF0000u) << 8;
    }
}

bool build_table(const std::uint8_t* lengths, unsigned count, Alphabet alphabet, unsigned root,
                 HuffmanTable& table) {
    // Each length must be at most 15, since it indexes this array and has to fit an entry's four
    // length bits.
    unsigned per_length[16] = {};
    for (unsigned i = 0; i < count; ++i) per_length[lengths[i]]++;
    // Counts the codes still free at each length. Three codes of length 1 give 2 - 3 = -1 and are
    // refused before the table is touched. Two codes of length 2 leave some free, which is
    // accepted: the unused patterns keep entry 0 and fail when they are decoded.
    int left = 1;
    for (unsigned len = 1; len <= 15; ++len) {
        left = 2 * left - int(per_length[len]);
        if (left < 0) return false;
    }
    // Symbols of length 0 have no code; counting them would shift the first code of every length.
    per_length[0] = 0;
    unsigned next_code[16] = {};
    unsigned code = 0;
    for (unsigned len = 1; len <= 15; ++len) {
        // First code of each length, in canonical order. Lengths {2, 1, 3, 3} give 0 for length 1,
        // 2 (10) for length 2 and 6 (110) for length 3; symbols of equal length then take
        // consecutive codes in symbol order.
        code = (code + per_length[len - 1]) << 1;
        next_code[len] = code;
    }
    table.root = root;
    table.entries.assign(std::size_t(1) << root, 0);
    const unsigned root_size = 1u << root;
    const unsigned sub_size = 1u << (15 - root);
    for (unsigned symbol = 0; symbol < count; ++symbol) {
        unsigned len = lengths[symbol];
        if (len == 0) continue;
        unsigned reversed = reverse_bits(next_code[len]++, len);
        std::uint32_t entry = entry_for(alphabet, symbol) | len;
        if (len <= root) {
            // A short code owns every index whose low bits match it, whatever follows. A 3-bit
            // code under a 10-bit root steps by 8 and fills 128 entries.
            for (unsigned i = reversed; i < root_size; i += 1u << len) table.entries[i] = entry;
            continue;
        }
        unsigned slot = reversed & (root_size - 1);
        // The first long code with these root bits appends the sub-table, and later ones share it.
        // It is addressed by index because the resize may move the entries, and that index has to
        // fit the link's upper 16 bits.
        if (!(table.entries[slot] & kLink)) {
            std::size_t index = table.entries.size();
            table.entries.resize(index + sub_size, 0);
            table.entries[slot] = kLink | std::uint32_t(index << 16);
        }
        std::size_t sub = table.entries[slot] >> 16;
        // The entry keeps the full code length, root bits included, so the decoder consumes the
        // code in one go. With root 10, a 12-bit code steps by 4 through 32 entries and fills 8 of
        // them.
        for (unsigned i = reversed >> root; i < sub_size; i += 1u << (len - root))
            table.entries[sub + i] = entry;
    }
    // Pairing needs the finished root entries. The other alphabets stay unpaired, since their
    // readers take bits 8 and up as extra bits or as one plain symbol.
    if (alphabet == Alphabet::literal_length) pair_literals(table);
    return true;
}

HuffmanTable make_fixed_litlen() {
    // Symbols 286 and 287 are given lengths although they mean nothing: the 9-bit codes start
    // after all 152 of the 8-bit ones, so leaving two out would shift every 9-bit code.
    std::uint8_t lengths[288];
    std::fill(lengths, lengths + 144, 8);
    std::fill(lengths + 144, lengths + 256, 9);
    std::fill(lengths + 256, lengths + 280, 7);
    std::fill(lengths + 280, lengths + 288, 8);
    HuffmanTable t;
    build_table(lengths, 288, Alphabet::literal_length, 10, t);
    return t;
}

HuffmanTable make_fixed_distance() {
    // Thirty 5-bit codes leave two of the 32 patterns unused. Their entries stay 0, and
    // decode_block reports them as an invalid distance symbol.
    std::uint8_t lengths[30];
    std::fill(lengths, lengths + 30, 5);
    HuffmanTable t;
    build_table(lengths, 30, Alphabet::distance, 8, t);
    return t;
}

// Takes n bits (n <= 32) into v, or false when the input has run out.
inline bool take_bits(BitReader& in, unsigned n, unsigned& v) {
    if (in.count < n) {
        in.refill();
        if (in.count < n) return false;
    }
    v = unsigned(in.bits & ((std::uint64_t(1) << n) - 1));
    in.drop(n);
    return true;
}

const char* stored_block(BitReader& in, InflateOutput& out) {
    // Back to a byte boundary: whole buffered bytes return to the input.
    in.position -= in.count / 8;
    // What is left of the current byte is padding. The buffer must be cleared, not just count,
    // because refill ORs new bytes in and may have left bits above count. With 61 bits held, seven
    // bytes go back and five bits are dropped.
    in.bits = 0;
    in.count = 0;
    if (in.size - in.position < 4) return "truncated stored block";
    const std::uint8_t* p = in.data + in.position;
    unsigned len = unsigned(p[0]) | (unsigned(p[1]) << 8);
    unsigned nlen = unsigned(p[2]) | (unsigned(p[3]) << 8);
    // The second field is the complement of the first: a length of 5 must come with 0xFFFA.
    if (nlen != (len ^ 0xFFFF)) return "stored block length check failed";
    in.position += 4;
    if (in.size - in.position < len) return "stored block runs past end";
    // If the whole block does not fit, fill_to_limit may still copy the part that does, but the
    // result is past_limit either way. The room comes from limit for a growable output and from
    // end for a fixed one. reserve may move the cursor, so it is read again afterwards.
    if (!out.reserve(len)) {
        if (out.fill_to_limit) {
            std::size_t fits = out.target ? out.limit - out.produced() : std::size_t(out.end - out.cursor);
            if (fits && out.reserve(fits)) {
                std::memcpy(out.cursor, in.data + in.position, fits);
                out.cursor += fits;
            }
        }
        return inflate_error::past_limit;
    }
    // An empty block is valid, and the output pointer may then be null, which memcpy must not be
    // given.
    if (len) std::memcpy(out.cursor, in.data + in.position, len);
    out.cursor += len;
    in.position += len;
    return nullptr;
}

const char* read_dynamic_tables(BitReader& in, HuffmanTable& litlen, HuffmanTable& distance) {
    unsigned hlit, hdist, hclen;
    if (!take_bits(in, 5, hlit) || !take_bits(in, 5, hdist) || !take_bits(in, 4, hclen))
        return inflate_error::truncated;
    // These bounds keep nlit at 286 and the distance count at 30 or below, which is what the
    // lengths array and the distance symbol tables can hold.
    if (hlit > 29 || hdist > 29) return "too many length or distance codes";
    // The stream may send as few as four lengths, in kCodeLengthOrder. Those not sent stay 0, so
    // their symbols have no code.
    std::uint8_t cl_lengths[19] = {};
    for (unsigned i = 0; i < hclen + 4; ++i) {
        unsigned v;
        if (!take_bits(in, 3, v)) return inflate_error::truncated;
        cl_lengths[kCodeLengthOrder[i]] = std::uint8_t(v);
    }
    HuffmanTable cl;
    if (!build_table(cl_lengths, 19, Alphabet::code_length, 7, cl)) return "bad code length code";

    std::uint8_t lengths[286 + 30];
    const unsigned nlit = hlit + 257;
    const unsigned total = nlit + hdist + 1;
    unsigned i = 0;
    // Both sets of lengths are read as one run, because a repeat may start among the
    // literal/length codes and end among the distance codes.
    while (i < total) {
        in.refill();
        // Code length codes come from 3-bit fields, so they are at most 7 bits long. The 7-bit
        // root covers them all and no link can occur.
        std::uint32_t e = cl.entries[in.bits & 127];
        unsigned len = e & kLengthMask;
        // Past the end of input the buffer reads as zeros, which may look like a code. Comparing
        // with count refuses a symbol made of bits that are not there.
        if (len == 0 || len > in.count) return "bad code length symbol";
        in.drop(len);
        unsigned symbol = e >> 16;
        if (symbol < 16) {
            lengths[i++] = std::uint8_t(symbol);
            continue;
        }
        unsigned v, run;
        std::uint8_t fill = 0;
        // 16 repeats the previous length 3 to 6 times, 17 writes 3 to 10 zeros, and 18 writes 11
        // to 138 zeros.
        if (symbol == 16) {
            if (i == 0) return "repeat with no previous length";
            if (!take_bits(in, 2, v)) return inflate_error::truncated;
            run = 3 + v;
            fill = lengths[i - 1];
        } else if (symbol == 17) {
            if (!take_bits(in, 3, v)) return inflate_error::truncated;
            run = 3 + v;
        } else {
            if (!take_bits(in, 7, v)) return inflate_error::truncated;
            run = 11 + v;
        }
        if (run > total - i) return "code lengths run past their count";
        std::memset(lengths + i, fill, run);
        i += run;
    }
    // nlit is at least 257, so this element has been written. Without an end-of-block code the
    // block could never end properly.
    if (lengths[256] == 0) return "no end-of-block code";
    if (!build_table(lengths, nlit, Alphabet::literal_length, 10, litlen) ||
        !build_table(lengths + nlit, hdist + 1, Alphabet::distance, 8, distance))
        return "bad Huffman code lengths";
    return nullptr;
}

// Writes what fits of a match the limit cut, when the output asks for it.
void copy_partial_match(InflateOutput& out, std::size_t distance, std::size_t length) {
    if (!out.fill_to_limit) return;
    std::size_t fits = out.target ? out.limit - out.produced() : std::size_t(out.end - out.cursor);
    fits = std::min(fits, length);
    if (!fits || !out.reserve(fits)) return;
    // Taken after reserve, which may have moved the buffer. The copy goes byte by byte because the
    // source may overlap the bytes being written.
    const std::uint8_t* src = out.cursor - distance;
    for (std::size_t k = 0; k < fits; ++k) out.cursor[k] = src[k];
    out.cursor += fits;
}

// One Huffman-coded block, up to and including its end-of-block code.
const char* decode_block(BitReader& in, InflateOutput& out, const HuffmanTable& litlen_table,
                         const HuffmanTable& distance_table) {
    const std::uint32_t* const L = litlen_table.entries.data();
    const unsigned lroot = litlen_table.root;
    const std::uint64_t lmask = (std::uint64_t(1) << lroot) - 1;
    const std::uint64_t lsub = (std::uint64_t(1) << (15 - lroot)) - 1;
    const std::uint32_t* const D = distance_table.entries.data();
    const unsigned droot = distance_table.root;
    const std::uint64_t dmask = (std::uint64_t(1) << droot) - 1;
    const std::uint64_t dsub = (std::uint64_t(1) << (15 - droot)) - 1;

    // The hot state lives in locals; it goes back to `in` and `out` around
    // every call that needs them.
    const std::uint8_t* const data = in.data;
    const std::size_t size = in.size;
    std::size_t pos = in.position;
    std::uint64_t bits = in.bits;
    unsigned count = in.count;
    std::uint8_t* cur = out.cursor;
    std::uint8_t* end = out.end;
    std::uint8_t* start = out.start;

    // Needed before each return and before each reserve: the next block and consumed() rely on the
    // reader's state, and reserve and produced() on the cursor.
    auto save = [&] {
        in.position = pos;
        in.bits = bits;
        in.count = count;
        out.cursor = cur;
    };
    // reserve may have moved the buffer, so start must be reloaded along with the cursor and end;
    // the distance check measures from it.
    auto load_out = [&] {
        cur = out.cursor;
        end = out.end;
        start = out.start;
    };
    auto refill = [&] {
        if (size - pos >= 8) {
            // Loads eight bytes but advances only over those that fit whole. With 20 bits held,
            // (63 - 20) >> 3 is 5 bytes, and 20 | 56 is 60, the same as 20 + 40. The surplus bits
            // above count do no harm, as the next load ORs the same values there.
            bits |= load_le64(data + pos) << count;
            pos += (63 - count) >> 3;
            count |= 56;
        } else {
            while (count <= 56 && pos < size) {
                bits |= std::uint64_t(data[pos++]) << count;
                count += 8;
            }
        }
    };
    auto consume = [&](unsigned n) {
        bits >>= n;
        count -= n;
    };
    // Looks without consuming. A code longer than the root takes a second step, indexed by the
    // bits just above the root bits.
    auto lookup_litlen = [&]() {
        std::uint32_t e = L[bits & lmask];
        if (e & kLink) e = L[(e >> 16) + ((bits >> lroot) & lsub)];
        return e;
    };
    auto lookup_distance = [&]() {
        std::uint32_t e = D[bits & dmask];
        if (e & kLink) e = D[(e >> 16) + ((bits >> droot) & dsub)];
        return e;
    };

    for (;;) {
        // Fast loop: enough input that every refill loads a whole word (and
        // so one refill covers a length, a distance and their extra bits:
        // at most 48 bits), and enough room for any match.
        std::uint32_t e = 0;
        // If the fast loop ends with this set, the entry is simply dropped. None of its bits were
        // consumed, so the careful loop looks it up again.
        bool looked_up = false;  // e already holds the next entry
        while (size - pos >= kFastInput && std::size_t(end - cur) >= kFastRoom) {
            if (!looked_up) {
                bits |= load_le64(data + pos) << count;
                pos += (63 - count) >> 3;
                count |= 56;
                e = lookup_litlen();
            }
            looked_up = false;
            if ((e & kKindMask) == kLiteral) {
                // Up to three lookups per refill: 3 x 15 bits fit in 56.
                // Each writes two bytes and keeps one unless it is a pair:
                // the spare byte lands in the room the check above leaves.
                auto literals = [&] {
                    // A pair's length field covers both codes, so one consume is enough. Entry
                    // 0x424103A7 drops 7 bits, writes 0x41 and 0x42 and advances by 2. For a
                    // single literal the second byte is overwritten by later output.
                    consume(e & kLengthMask);
                    cur[0] = std::uint8_t(e >> 16);
                    cur[1] = std::uint8_t(e >> 24);
                    cur += 1 + ((e >> 7) & 1);
                };
                literals();
                e = lookup_litlen();
                if ((e & kKindMask) == kLiteral) {
                    literals();
                    e = lookup_litlen();
                    if ((e & kKindMask) == kLiteral) {
                        literals();
                        continue;
                    }
                }
                // The entry looked up stays right: a refill only adds bits
                // above those already held.
                bits |= load_le64(data + pos) << count;
                pos += (63 - count) >> 3;
                count |= 56;
            }
            unsigned len = e & kLengthMask;
            if ((e & kKindMask) == kLengthOrDistance) {
                // No comparison with count is needed here: the refill left at least 56 real bits,
                // more than a whole match takes.
                consume(len);
                unsigned extra = (e >> 8) & 0xF;
                std::size_t length = (e >> 16) + std::size_t(bits & ((1u << extra) - 1));
                consume(extra);
                std::uint32_t d = lookup_distance();
                if ((d & kKindMask) != kLengthOrDistance) {
                    save();
                    return "invalid distance symbol";
                }
                consume(d & kLengthMask);
                unsigned dextra = (d >> 8) & 0xF;
                std::size_t distance = (d >> 16) + std::size_t(bits & ((1u << dextra) - 1));
                consume(dextra);
                // start is where this decode began, so a match cannot reach bytes the target
                // vector already held. With 5 bytes written, distance 6 is refused.
                if (distance > std::size_t(cur - start)) {
                    save();
                    return "distance before start of output";
                }
                // The next entry is looked up before the copy, so the two
                // overlap.
                bits |= load_le64(data + pos) << count;
                pos += (63 - count) >> 3;
                count |= 56;
                e = lookup_litlen();
                looked_up = true;
                const std::uint8_t* src = cur - distance;
                std::uint8_t* dst = cur;
                std::uint8_t* const stop = cur + length;
                // Word copies may run up to 15 bytes past the match; the room
                // check above leaves space for that.
                if (distance >= 16) {
                    do {
                        std::memcpy(dst, src, 16);
                        dst += 16;
                        src += 16;
                    } while (dst < stop);
                } else if (distance == 1) {
                    // Distance 1 repeats the last byte written, so the match is a plain fill.
                    std::memset(cur, cur[-1], length);
                } else {
                    if (distance < 8) {
                        // Lay down the first eight bytes one by one; after
                        // them every byte repeats the one a whole number of
                        // periods (at least 8) back, so words can copy.
                        for (int k = 0; k < 8; ++k) dst[k] = src[k];
                        // The smallest multiple of distance that is at least 8. Distance 3 gives 9
                        // and distance 5 gives 10, so each 8-byte copy reads only bytes already
                        // written and keeps the pattern in phase.
                        const std::size_t period = distance * ((8 + distance - 1) / distance);
                        dst += 8;
                        src = dst - period;
                    }
                    while (dst < stop) {
                        std::memcpy(dst, src, 8);
                        dst += 8;
                        src += 8;
                    }
                }
                cur += length;
                continue;
            }
            // Length 0 means that no code has this bit pattern, which an incomplete set of lengths
            // allows.
            if (len == 0) {
                save();
                return "bad literal/length symbol";
            }
            consume(len);
            save();
            if ((e & kKindMask) == kEndOfBlock) return nullptr;
            return "invalid length symbol";
        }

        // Careful loop: one symbol with every check.
        refill();
        e = lookup_litlen();
        // Of a pair, only the first literal: the second's bits may not all
        // be there.
        unsigned len = (e & kPair) ? (e >> 8) & 0xF : e & kLengthMask;
        // Near the end of input, zeros stand in for missing bits, so a code longer than count was
        // not really read. A stream cut off inside a code therefore gives this message, not the
        // truncated one.
        if (len == 0 || len > count) {
            save();
            return "bad literal/length symbol";
        }
        consume(len);
        std::uint32_t kind = e & kKindMask;
        if (kind == kLiteral) {
            if (cur == end) {
                save();
                if (!out.reserve(1)) return inflate_error::past_limit;
                load_out();
            }
            *cur++ = std::uint8_t(e >> 16);
            continue;
        }
        if (kind == kEndOfBlock) {
            save();
            return nullptr;
        }
        if (kind != kLengthOrDistance) {
            save();
            return "invalid length symbol";
        }
        unsigned extra = (e >> 8) & 0xF;
        if (count < extra) {
            refill();
            if (count < extra) {
                save();
                return inflate_error::truncated;
            }
        }
        std::size_t length = (e >> 16) + std::size_t(bits & ((1u << extra) - 1));
        consume(extra);
        // The length code and its extra bits may have used up much of the buffer, so it is topped
        // up before the distance lookup.
        refill();
        std::uint32_t d = lookup_distance();
        unsigned dlen = d & kLengthMask;
        if ((d & kKindMask) != kLengthOrDistance || dlen == 0 || dlen > count) {
            save();
            return "invalid distance symbol";
        }
        consume(dlen);
        unsigned dextra = (d >> 8) & 0xF;
        if (count < dextra) {
            refill();
            if (count < dextra) {
                save();
                return inflate_error::truncated;
            }
        }
        std::size_t distance = (d >> 16) + std::size_t(bits & ((1u << dextra) - 1));
        consume(dextra);
        if (distance > std::size_t(cur - start)) {
            save();
            return "distance before start of output";
        }
        // The whole match is reserved at once, so the copy below needs no check per byte. On
        // failure only copy_partial_match may write, and only if fill_to_limit is set.
        if (std::size_t(end - cur) < length) {
            save();
            if (!out.reserve(length)) {
                copy_partial_match(out, distance, length);
                return inflate_error::past_limit;
            }
            load_out();
        }
        // Computed after any growth, since the old address may be gone. Copying forward byte by
        // byte makes overlap repeat: distance 2 after "ab" with length 5 gives "ababa".
        const std::uint8_t* src = cur - distance;
        for (std::size_t k = 0; k < length; ++k) cur[k] = src[k];
        cur += length;
    }
}

}  // namespace

// The same steps as the local refill in decode_block. Both work on the same state in turn, so a
// change to how bits or count are kept must be made in both.
void BitReader::refill() {
    if (size - position >= 8) {
        bits |= load_le64(data + position) << count;
        position += (63 - count) >> 3;
        count |= 56;
    } else {
        while (count <= 56 && position < size) {
            bits |= std::uint64_t(data[position++]) << count;
            count += 8;
        }
    }
}

bool InflateOutput::reserve(std::size_t n) {
    if (std::size_t(end - cursor) >= n) return true;
    if (!target) return false;
    // Measured before the resize, since start and cursor may dangle after it.
    std::size_t used = produced();
    // Written as a subtraction so that used + n cannot overflow before it is compared.
    if (n > limit || used > limit - n) return false;
    std::size_t need = used + n;
    // With room for 100, 90 used and 50 more wanted, need is 140 and room becomes 200. Clamping to
    // the limit cannot bring room below need, which was just checked against it.
    std::size_t room = std::max(need, 2 * std::size_t(end - start));
    if (limit != SIZE_MAX) room = std::min(room, limit);
    // The vector gets 16 bytes more than end admits, so its size is not the output size;
    // inflate_append trims it once decoding stops.
    target->resize(base + room + 16);
    start = target->data() + base;
    cursor = start + used;
    end = start + room;
    return true;
}

// Literal/length tables built here also hold paired entries, so a caller that reads entries itself
// must handle bit 7.
bool build_huffman_table(const std::uint8_t* lengths, unsigned count, bool literal_length,
                         unsigned root, HuffmanTable& table) {
    return build_table(lengths, count,
                       literal_length ? Alphabet::literal_length : Alphabet::distance, root, table);
}

const HuffmanTable& fixed_litlen_table() {
    // A local static is initialised once even if several threads arrive together, and the
    // reference stays valid until the program exits.
    static const HuffmanTable table = make_fixed_litlen();
    return table;
}

const HuffmanTable& fixed_distance_table() {
    static const HuffmanTable table = make_fixed_distance();
    return table;
}

const char* inflate_stream(BitReader& in, InflateOutput& out) {
    // Declared outside the loop so that later dynamic blocks can reuse the vectors' storage.
    HuffmanTable litlen, distance;
    for (;;) {
        in.refill();
        if (in.count < 3) return inflate_error::truncated;
        // The lowest bit marks the last block and the next two give its type. Header bits 101 mean
        // a final block of type 2, with its own tables.
        bool final = in.bits & 1;
        unsigned type = unsigned(in.bits >> 1) & 3;
        in.drop(3);
        const char* err;
        switch (type) {
            case 0:
                err = stored_block(in, out);
                break;
            case 1:
                err = decode_block(in, out, fixed_litlen_table(), fixed_distance_table());
                break;
            case 2:
                err = read_dynamic_tables(in, litlen, distance);
                if (!err) err = decode_block(in, out, litlen, distance);
                break;
            default:
                return "reserved deflate block type";
        }
        if (err) return err;
        if (final) return nullptr;
    }
}

// input must not view the storage of out, because the resizes here and in reserve may move it.
bool inflate_append(std::span<const std::uint8_t> input, std::size_t offset,
                    std::vector<std::uint8_t>& out, std::size_t* end_offset, std::size_t size_hint,
                    std::string* error, std::size_t limit) {
    // An offset equal to the size passes and then fails as truncated, since no block header can be
    // read.
    if (offset > input.size()) {
        if (error) *error = inflate_error::past_buffer;
        return false;
    }
    std::size_t compressed = input.size() - offset;
    std::size_t room = size_hint;
    if (room == 0) {
        // With no hint, the guess is four times the compressed size but at least 64 KiB: 10,000
        // bytes get 65,536 and 100,000 get 400,000. The comparison keeps the multiplication from
        // overflowing.
        room = compressed > (SIZE_MAX >> 3) ? (SIZE_MAX >> 1) : std::max<std::size_t>(65536, 4 * compressed);
    }
    if (limit != SIZE_MAX) room = std::min(room, limit);
    const std::size_t old = out.size();
    out.resize(old + room + 16);

    InflateOutput o;
    o.start = out.data() + old;
    o.cursor = o.start;
    o.end = o.start + room;
    o.target = &out;
    o.base = old;
    o.limit = limit;
    BitReader in;
    in.data = input.data();
    in.size = input.size();
    in.position = offset;
    const char* err = inflate_stream(in, o);
    // Runs before the error check, so on failure too the vector holds just the old bytes and those
    // decoded. produced() is a difference of two pointers that move together, so growth does not
    // upset it.
    out.resize(old + o.produced());
    if (err) {
        if (error) *error = err;
        return false;
    }
    if (end_offset) *end_offset = in.consumed();
    return true;
}

// With no target, reserve cannot grow, so a stream that wants more than size bytes fails, and the
// comparison at the end catches one that gives fewer. Input left after the final block does not
// count as a failure.
bool inflate_exact(std::span<const std::uint8_t> input, std::uint8_t* out, std::size_t size) {
    InflateOutput o;
    o.start = out;
    o.cursor = out;
    o.end = out + size;
    o.limit = size;
    BitReader in;
    in.data = input.data();
    in.size = input.size();
    return inflate_stream(in, o) == nullptr && o.produced() == size;
}

}  // namespace ovex::bytes
