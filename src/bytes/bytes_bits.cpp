// Compact codes for arrays of u32 symbols: 12-bit pairs, fixed-width bit
// streams, a length-limited canonical Huffman code, and gap-coded sparse
// positions with a 2-byte value each.
#include <algorithm>
#include <cstring>
#include <numeric>
#include <queue>

#include "bytes/bytes_builtins.h"

namespace ovex::userland::velth {

namespace {

// Copied out with memcpy because the span may start at any address. The caller keeps i below a
// quarter of the data's size.
uint32_t code_at(std::span<const uint8_t> data, size_t i) {
    uint32_t v;
    std::memcpy(&v, data.data() + 4 * i, 4);
    return v;  // little-endian hosts only: both targets are x86-64
}

// The longest code bytes_huff hands out. With at most 7 bits held over between symbols, its 64-bit
// accumulator then holds no more than 31 unwritten bits.
constexpr int kMaxHuffBits = 24;

}  // namespace

// Two codes share three bytes, low bits first: 0xABC and 0x123 become BC 3A 12. The middle byte
// holds the top four bits of the first code below the bottom four of the second. Empty input gives
// empty bytes.
Value bi_bytes_pack12(Vm&, std::vector<Value>& args, std::string& err) {
    std::span<const uint8_t> data;
    if (!want_string_or_bytes_arg(args[0], data, err, "bytes_pack12")) return make_nil();
    if (data.size() % 8) return bytes_fail(err, "bytes_pack12", "an even count of u32 codes");
    const size_t pairs = data.size() / 8;
    std::vector<uint8_t> out(3 * pairs);
    for (size_t p = 0; p < pairs; ++p) {
        uint32_t a = code_at(data, 2 * p), b = code_at(data, 2 * p + 1);
        if (a > 4095 || b > 4095) return bytes_fail(err, "bytes_pack12", "a code above 4,095");
        out[3 * p] = static_cast<uint8_t>(a & 0xFF);
        out[3 * p + 1] = static_cast<uint8_t>((a >> 8) | ((b & 0x0F) << 4));
        out[3 * p + 2] = static_cast<uint8_t>(b >> 4);
    }
    return make_bytes(std::move(out));
}

// Puts codes of a fixed width one after another, lowest bits first. Width 12 gives the same layout
// as bytes_pack12. At width 3 the codes 1, 2, 3 start with 1 + 2*8 + 3*64 = 209, so the first byte
// is D1.
Value bi_bytes_packbits(Vm&, std::vector<Value>& args, std::string& err) {
    std::span<const uint8_t> data;
    if (!want_string_or_bytes_arg(args[0], data, err, "bytes_packbits")) return make_nil();
    if (!want_number_arg(args[1], err, "bytes_packbits")) return make_nil();
    const int64_t bits = number_as_int(args[1]);
    if (bits < 1 || bits > 24 || data.size() % 4) return bytes_fail(err, "bytes_packbits", "u32 codes and 1..24 bits");
    const size_t n = data.size() / 4, w = static_cast<size_t>(bits);
    // No padding is ever written, so the total must be a multiple of 8 bits: at width 3 the count
    // of codes must be a multiple of 8.
    if ((n * w) % 8) return bytes_fail(err, "bytes_packbits", "the codes do not fill whole bytes");
    std::vector<uint8_t> out(n * w / 8);
    uint64_t acc = 0;
    unsigned pending = 0;
    size_t at = 0;
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = code_at(data, i);
        // A wider code would spill into the bits of the next one.
        if (c >> w) return bytes_fail(err, "bytes_packbits", "a code wider than the bits");
        acc |= uint64_t(c) << pending;
        pending += static_cast<unsigned>(w);
        while (pending >= 8) {
            out[at++] = static_cast<uint8_t>(acc);
            acc >>= 8;
            pending -= 8;
        }
    }
    return make_bytes(std::move(out));
}

// Gives one length byte for each of the count symbols, 0 for an unused one, then the codes as a
// bit stream, highest bit first. The codes themselves are not written, since they follow from the
// lengths. Neither is the number of symbols coded, which a reader must know from elsewhere. Empty
// data gives only the zero lengths.
Value bi_bytes_huff(Vm&, std::vector<Value>& args, std::string& err) {
    std::span<const uint8_t> data;
    if (!want_string_or_bytes_arg(args[0], data, err, "bytes_huff")) return make_nil();
    if (!want_whole_number_arg(args[1], err, "bytes_huff", "the code count")) return make_nil();
    const int64_t count = args[1].as_int();
    if (count < 1 || count > 65536 || data.size() % 4)
        return bytes_fail(err, "bytes_huff", "u32 codes and a code count of 1..65536");
    const size_t c = static_cast<size_t>(count), n = data.size() / 4;
    std::vector<uint64_t> freq(c);
    for (size_t i = 0; i < n; ++i) {
        uint32_t s = code_at(data, i);
        // Must come before the symbol is used as an index into freq.
        if (s >= c) return bytes_fail(err, "bytes_huff", "a code past the code count");
        ++freq[s];
    }
    std::vector<uint32_t> used;
    for (size_t s = 0; s < c; ++s)
        if (freq[s]) used.push_back(static_cast<uint32_t>(s));
    const size_t m = used.size();
    std::vector<uint8_t> lengths(c);
    if (m == 1) {
        // A tree of one leaf has depth 0, which would write no bits at all, so a lone symbol gets
        // a 1-bit code.
        lengths[used[0]] = 1;
    } else if (m >= 2) {
        // Nodes 0..m-1 are the leaves; merged nodes take the next numbers.
        std::vector<uint64_t> weight(2 * m - 1);
        std::vector<uint32_t> parent(2 * m - 1, 0);
        for (size_t k = 0; k < m; ++k) weight[k] = freq[used[k]];
        using Item = std::pair<uint64_t, uint32_t>;
        // Smallest weight first, and at equal weight the lower node number, so the same input
        // always builds the same tree.
        std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
        for (size_t k = 0; k < m; ++k) queue.push({weight[k], static_cast<uint32_t>(k)});
        uint32_t next = static_cast<uint32_t>(m);
        while (queue.size() > 1) {
            Item x = queue.top();
            queue.pop();
            Item y = queue.top();
            queue.pop();
            weight[next] = x.first + y.first;
            parent[x.second] = parent[y.second] = next;
            queue.push({weight[next], next});
            ++next;
        }
        // Parents always carry higher numbers, so one downward pass gives
        // every depth.
        std::vector<uint32_t> depth(2 * m - 1, 0);
        // The root, node 2m - 2, keeps depth 0 and the pass starts just below it. Frequencies 5,
        // 2, 1 give depths 1, 2, 2.
        for (size_t k = 2 * m - 2; k-- > 0;) depth[k] = depth[parent[k]] + 1;
        int64_t bl_count[kMaxHuffBits + 2] = {};
        int64_t overflow = 0;
        for (size_t k = 0; k < m; ++k) {
            if (depth[k] > kMaxHuffBits) {
                ++bl_count[kMaxHuffBits];
                ++overflow;
            } else {
                ++bl_count[depth[k]];
            }
        }
        while (overflow > 0) {
            int L = kMaxHuffBits - 1;
            while (L >= 1 && bl_count[L] == 0) --L;
            if (L < 1) return bytes_fail(err, "bytes_huff", "the codes do not fit in 24-bit lengths");
            --bl_count[L];
            bl_count[L + 1] += 2;
            --bl_count[kMaxHuffBits];
            overflow -= 2;
        }
        // Only the counts per length are kept from the tree. The lengths are dealt out again,
        // shortest to the most frequent symbols, with ties in symbol order.
        std::vector<uint32_t> by_freq = used;
        std::stable_sort(by_freq.begin(), by_freq.end(),
                         [&](uint32_t a, uint32_t b) { return freq[a] > freq[b]; });
        size_t at = 0;
        for (int L = 1; L <= kMaxHuffBits; ++L)
            for (int64_t k = 0; k < bl_count[L] && at < m; ++k) lengths[by_freq[at++]] = static_cast<uint8_t>(L);
    }
    std::vector<uint32_t> codes(c);
    // Codes are numbered by length, then by symbol; the stable sort keeps equal lengths in symbol
    // order, which a reader must repeat to get the same codes.
    std::vector<uint32_t> order = used;
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return lengths[a] < lengths[b]; });
    uint32_t code = 0;
    unsigned prev = 0;
    for (uint32_t s : order) {
        // Lengthening appends zero bits to the next free number: lengths 1, 2, 2 give the codes 0,
        // 10, 11.
        code <<= (lengths[s] - prev);
        codes[s] = code++;
        prev = lengths[s];
    }
    std::vector<uint8_t> out(lengths.begin(), lengths.end());
    uint64_t acc = 0;
    unsigned pending = 0;
    for (size_t i = 0; i < n; ++i) {
        uint32_t s = code_at(data, i);
        // New codes enter at the low end and whole bytes leave from the top of the pending bits.
        // With the codes 0, 10, 11, the symbols 0, 1, 2, 0 make 010110.
        acc = (acc << lengths[s]) | codes[s];
        pending += lengths[s];
        while (pending >= 8) {
            out.push_back(static_cast<uint8_t>(acc >> (pending - 8)));
            pending -= 8;
        }
        acc &= (uint64_t(1) << pending) - 1;
    }
    // The last byte is filled with zero bits on the right: 010110 becomes 58 in hex.
    if (pending) out.push_back(static_cast<uint8_t>(acc << (8 - pending)));
    return make_bytes(std::move(out));
}

// Writes a 4-byte length, the gaps between the sorted positions as variable-length numbers, then
// the values in that same sorted order. The positions may come in any order, but none may repeat.
// No entries give just four zero bytes.
Value bi_bytes_outl_delta(Vm&, std::vector<Value>& args, std::string& err) {
    std::span<const uint8_t> pos, val;
    if (!want_string_or_bytes_arg(args[0], pos, err, "bytes_outl_delta")) return make_nil();
    if (!want_string_or_bytes_arg(args[1], val, err, "bytes_outl_delta")) return make_nil();
    if (pos.size() % 4 || val.size() * 2 != pos.size())
        return bytes_fail(err, "bytes_outl_delta", "u32 indices and a bf16 value each");
    const size_t n = pos.size() / 4;
    std::vector<uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return code_at(pos, a) < code_at(pos, b); });
    std::vector<uint8_t> out(4, 0);
    uint32_t prev = 0;
    for (size_t k = 0; k < n; ++k) {
        uint32_t p = code_at(pos, order[k]);
        if (k > 0 && p == prev) return bytes_fail(err, "bytes_outl_delta", "an index twice");
        // Positions differ by at least 1, so the gap is stored less one; a repeated index would
        // wrap around here. Positions 5, 2, 300 are stored as 2, 2, 294.
        uint32_t v = k == 0 ? p : p - prev - 1;
        prev = p;
        // Seven bits a byte, lowest first, with the top bit set while more follow: 294 becomes A6
        // 02. The do loop makes a gap of 0 still write its one byte.
        do {
            uint8_t byte = v & 0x7F;
            v >>= 7;
            out.push_back(v ? byte | 0x80 : byte);
        } while (v);
    }
    // Counts the gap bytes alone, without the header, so a reader finds where the values begin. It
    // fills the four bytes reserved at the start, low byte first.
    const uint32_t L = static_cast<uint32_t>(out.size() - 4);
    for (int k = 0; k < 4; ++k) out[static_cast<size_t>(k)] = static_cast<uint8_t>(L >> (8 * k));
    for (uint32_t e : order) {
        out.push_back(val[2 * e]);
        out.push_back(val[2 * e + 1]);
    }
    return make_bytes(std::move(out));
}

}  // namespace ovex::userland::velth
