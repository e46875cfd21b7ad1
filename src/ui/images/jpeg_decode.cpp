// JPEG decoding (baseline and progressive): entropy decoding, the inverse DCT
// and colour conversion into a DecodedImage.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <emmintrin.h>
#include <memory>

#include "core/parallel/chunk_pool.h"
#include "ui/images/jpeg.h"

namespace ovex::userland::velth {

namespace {

// Decodes a JPEG by walking its marker segments, which fill the Huffman, quantisation and
// component tables that a scan then reads. A sequential file is decoded at its first scan into a
// shared list of non-zero coefficients and returns from there. A progressive file goes scan by
// scan into full coefficient arrays, and its picture is made when the walk ends. Both routes
// finish through jpeg_make_planes, which turns blocks into sample planes, and jpeg_to_rgb, which
// scales components up and converts rows. Entropy decoding is serial; those last two steps run on
// the chunk pool.
DecodedImage bad(std::string m) { return decoded_image_fail(error_kind::invalid, std::move(m)); }
DecodedImage unsupported(std::string m) { return decoded_image_fail(error_kind::unsupported, std::move(m)); }

struct JpegHuffTable {
    bool present = false;
    std::int32_t mincode[17] = {}, maxcode[18] = {}, valptr[17] = {};
    std::uint8_t symbols[256] = {};
    // For each next 9 bits: the code's length and symbol (-1 a failed
    // decode), or length 0 when the code is longer and is walked bit by bit.
    std::uint8_t fast_len[512] = {};
    // Signed and wider than a byte, to hold both the symbols 0..255 and -1.
    std::int16_t fast_sym[512] = {};

    // Works from maxcode, mincode and valptr, so it has to run after they are filled, and again
    // whenever they change.
    void build_fast() {
        for (int prefix = 0; prefix < 512; ++prefix) {
            // Starts with the top bit of the prefix and appends one bit at a time until the code
            // falls within its length's range.
            std::int32_t code = prefix >> 8;
            int len = 1;
            while (len <= 9 && code > maxcode[len]) {
                // Nine bits are used up; the code still exceeds maxcode[9], so the test after the
                // loop marks the prefix as needing the slow walk.
                if (len == 9) break;
                code = code * 2 + (prefix >> (8 - len) & 1);
                ++len;
            }
            if (len > 9 || code > maxcode[len]) {
                fast_len[prefix] = 0;
                continue;
            }
            const std::int32_t index = valptr[len] + code - mincode[len];
            fast_len[prefix] = std::uint8_t(len);
            // The failure is stored with a real length, so decode_symbol consumes the bits and
            // hands -1 to its caller.
            fast_sym[prefix] = std::int16_t(index < 0 || index > 255 ? -1 : symbols[index]);
        }
    }
};

// One frame component. Every block's coefficients are kept until the
// samples are made, so the transform and the colour conversion run over
// the whole picture at once, in parallel.
struct JpegComponent {
    // h and v are the sampling factors, tq the quantisation slot, td and ta the DC and AC Huffman
    // slots named by the latest scan.
    int id = 0, h = 1, v = 1, tq = 0, td = 0, ta = 0;
    // Running DC sum within a scan; it returns to 0 at a scan's start and at each restart.
    std::int32_t predictor = 0;
    // Plane size in samples, a whole number of blocks and so often larger than the picture's
    // share. Set by jpeg_make_planes.
    std::size_t pw = 0, ph = 0;
    // Planes and sequential stores are left unfilled: every block writes its own.
    std::unique_ptr<std::uint8_t[]> plane;
    // Blocks across and down, rounded up to whole MCUs so that interleaved scans always have a
    // block to write to.
    std::size_t bx = 0, by = 0;
    // Progressive files only: 64 values per block in natural order, zeroed at allocation because
    // later scans add to what is there.
    std::unique_ptr<std::int16_t[]> coefs;
    // Progressive: per zig-zag position, the lowest bit the scans so far
    // have given (-1 none yet).
    std::int8_t coded_to[64];
    // Sequential scans keep only what each block holds: its DC value, which
    // may pass 16 bits, and its non-zero AC values as entries (natural
    // position, value << 16) from `first` on in the scan's shared list.
    // `count` is padded_block for a block read after the data ran out; its
    // coefficients are then those of `padding`, apart from the DC.
    std::vector<std::int32_t> dc;
    // An index and not a pointer, since the shared list may move as it grows.
    std::vector<std::uint32_t> first;
    std::vector<std::uint8_t> count;
    // The coefficients of a block read from nothing but zero bits, shared by all padded blocks of
    // the component.
    std::int32_t padding[64] = {};
};

// Entropy-coded data through a 64-bit window. Past a marker or the end
// every bit reads as zero; `stuffed` remembers which buffered bytes were
// 0xFF 0x00 pairs so the position of the next unread byte can be recovered.
struct JpegBitReader {
    const std::uint8_t* data;
    // pos is the next byte to load, which runs ahead of the next bit to decode by whatever is
    // buffered.
    std::size_t size, pos;
    // Left-aligned: the next bit is bit 63, and positions below the valid ones hold zeros.
    std::uint64_t acc = 0;
    int bits = 0;
    // One flag per loaded byte, the newest in bit 0.
    std::uint32_t stuffed = 0;
    bool hit_marker = false;

    void fill() {
        // Above 56 valid bits a further byte would not fit in the window.
        while (bits <= 56 && !hit_marker) {
            if (pos >= size) {
                hit_marker = true;
                return;
            }
            const std::uint8_t b = data[pos];
            std::uint32_t pair = 0;
            // Inside entropy data 0xFF 0x00 stands for one data byte 0xFF. Followed by anything
            // else, or by the end, it stops the reader with pos still on the 0xFF, where restart
            // and the marker search expect it.
            if (b == 0xFF) {
                if (pos + 1 < size && data[pos + 1] == 0x00) {
                    pos += 2;
                    pair = 1;
                } else {
                    hit_marker = true;
                    return;
                }
            } else {
                ++pos;
            }
            // Goes directly below the valid bits: with 16 buffered, the byte lands in bits 47..40.
            acc |= std::uint64_t(b) << (56 - bits);
            bits += 8;
            stuffed = stuffed << 1 | pair;
        }
    }
    // The next n (1..16) bits, zeros past the data.
    std::uint32_t peek(int n) {
        // After a marker fill adds nothing, and the zeros below the valid bits serve as the
        // missing data.
        if (bits < n) fill();
        // n must not be 0, as a shift by 64 is undefined; receive returns early for that case.
        return std::uint32_t(acc >> (64 - n));
    }
    void consume(int n) {
        acc <<= n;
        // A read past the data can take more bits than there were, so the count stops at 0 and
        // exhausted keeps working.
        bits = bits > n ? bits - n : 0;
    }
    int read_bit() {
        const int b = int(peek(1));
        consume(1);
        return b;
    }
    // Zero bits is a normal request, from a DC difference of size 0 or an end-of-band run of one
    // block.
    std::uint32_t receive(int n) {
        if (n <= 0) return 0;
        const std::uint32_t v = peek(n);
        consume(n);
        return v;
    }
    int decode_symbol(const JpegHuffTable& t) {
        // Nine bits are looked at, but just the code's own length is consumed.
        const std::uint32_t look = peek(9);
        if (const int len = t.fast_len[look]) {
            consume(len);
            return t.fast_sym[look];
        }
        // The lookup consumed nothing, so the slow walk starts again at the first bit of the code.
        std::int32_t code = read_bit();
        int len = 1;
        while (code > t.maxcode[len]) {
            code = code * 2 + read_bit();
            // No code is longer than 16 bits; reaching 17 means the bits match no entry.
            if (++len > 16) return -1;
        }
        const std::int32_t index = t.valptr[len] + code - t.mincode[len];
        if (index < 0 || index > 255) return -1;
        return t.symbols[index];
    }
    // No data bits are left before a marker or the end.
    bool exhausted() {
        // An empty window alone does not prove the end, so a refill is tried before deciding.
        if (bits == 0) fill();
        return bits == 0 && hit_marker;
    }
    // The first byte not yet taken into a bit.
    std::size_t consumed_pos() const {
        // Goes back over the whole bytes still buffered, one source byte each plus one more for a
        // stuffed pair. With pos 100, 20 bits left and one stuffed pair among the last two bytes,
        // the result is 100 - 2 - 1 = 97.
        const int whole = bits >> 3;
        return pos - std::size_t(whole) - std::size_t(std::popcount(stuffed & ((1u << whole) - 1)));
    }
    void restart() {
        // Computed before the window is cleared, because it depends on bits and stuffed. The
        // unused bits of a partly read byte are dropped.
        pos = consumed_pos();
        acc = 0, bits = 0, stuffed = 0, hit_marker = false;
        while (pos + 1 < size && data[pos] == 0xFF && data[pos + 1] == 0xFF) ++pos;
        // The restart marker is stepped over if it is there; without one, reading goes on from the
        // same place.
        if (pos + 1 < size && data[pos] == 0xFF && data[pos + 1] >= 0xD0 && data[pos + 1] <= 0xD7) pos += 2;
    }
};

// The lower half of the s-bit range stands for negative values: with s = 3, 5 stays 5 and 2
// becomes 2 - 8 + 1 = -5.
std::int32_t extend(std::uint32_t v, int s) {
    if (s == 0) return 0;
    return v < (1u << (s - 1)) ? std::int32_t(v) - (1 << s) + 1 : std::int32_t(v);
}

// Built once on first use. Initialisation of a local static is thread-safe, which matters because
// the first caller may be one of several chunk workers.
const float (&idct_table())[8][8] {
    static const auto t = [] {
        struct T {
            float v[8][8];
        } r;
        // Entry [x][u] is the contribution of frequency u to sample x, with the orthonormal scale
        // already included.
        for (int x = 0; x < 8; ++x)
            for (int u = 0; u < 8; ++u)
                r.v[x][u] = std::cos(float((2 * x + 1) * u) * 3.14159265358979f / 16) * (u == 0 ? 0.35355339f : 0.5f);
        return r;
    }();
    return t.v;
}

// T transposed, so both passes run along contiguous rows of eight.
const float (&idct_rows())[8][8] {
    static const auto t = [] {
        struct T {
            float v[8][8];
        } r;
        const auto& T0 = idct_table();
        for (int x = 0; x < 8; ++x)
            for (int u = 0; u < 8; ++u) r.v[u][x] = T0[x][u];
        return r;
    }();
    return t.v;
}

// The sums keep their order (from 0, by increasing u, then v) per sample;
// only the loops are turned so eight samples go together. A coefficient row
// that is all zero adds exactly zero in the second pass and is skipped.
// The transform of dequantised products. The sums keep their order (from
// 0, by increasing u, then v) per sample; only the loops are turned so four
// samples go together. A product row that is all zero adds exactly zero in
// the second pass and is skipped.
void jpeg_idct_products(const std::int32_t prod[64], std::uint8_t* out, std::size_t stride) {
    const auto& R = idct_rows();
    const auto& T = idct_table();
    std::int32_t ac = 0;
    // The OR is zero exactly when the 63 AC products are all zero.
    for (int i = 1; i < 64; ++i) ac |= prod[i];
    if (ac == 0) {
        // Only the DC term: every sample is the same sum of one product.
        const float t = float(prod[0]) * R[0][0] * T[0][0];
        // Adds the 128 level shift and 0.5 for rounding by truncation. A DC product of 80 is
        // scaled by 1/8 to 10 and gives 138.
        const std::uint8_t v = std::uint8_t(std::clamp(t + 128.5f, 0.0f, 255.0f));
        for (int y = 0; y < 8; ++y) std::memset(out + std::size_t(y) * stride, v, 8);
        return;
    }
    // One entry per product row that is not all zero, as two halves of four samples; used records
    // which row it was.
    __m128 lo[8], hi[8];
    int used[8], rows = 0;
    for (int v = 0; v < 8; ++v) {
        __m128 a = _mm_setzero_ps(), b = _mm_setzero_ps();
        bool any = false;
        for (int u = 0; u < 8; ++u) {
            const std::int32_t p = prod[v * 8 + u];
            // A zero product would add nothing to either half, and most blocks hold few others.
            if (p == 0) continue;
            any = true;
            const __m128 fp = _mm_set1_ps(float(p));
            a = _mm_add_ps(a, _mm_mul_ps(fp, _mm_loadu_ps(R[u])));
            b = _mm_add_ps(b, _mm_mul_ps(fp, _mm_loadu_ps(R[u] + 4)));
        }
        if (!any) continue;
        lo[rows] = a, hi[rows] = b, used[rows] = v;
        ++rows;
    }
    const __m128 bias = _mm_set1_ps(128.5f), top = _mm_set1_ps(255.0f), zero = _mm_setzero_ps();
    for (int y = 0; y < 8; ++y) {
        __m128 a = _mm_setzero_ps(), b = _mm_setzero_ps();
        for (int k = 0; k < rows; ++k) {
            // The weight belongs to the original row number, so used[k] is needed, not k.
            const __m128 t = _mm_set1_ps(T[y][used[k]]);
            a = _mm_add_ps(a, _mm_mul_ps(lo[k], t));
            b = _mm_add_ps(b, _mm_mul_ps(hi[k], t));
        }
        // Clamped while still float: a value too large for 32 bits would otherwise convert to a
        // negative number and come out black.
        a = _mm_min_ps(_mm_max_ps(_mm_add_ps(a, bias), zero), top);
        b = _mm_min_ps(_mm_max_ps(_mm_add_ps(b, bias), zero), top);
        // Values are already within 0..255, so the two packs merely narrow them; the conversion
        // truncates, the 0.5 being part of bias.
        const __m128i w = _mm_packs_epi32(_mm_cvttps_epi32(a), _mm_cvttps_epi32(b));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + std::size_t(y) * stride), _mm_packus_epi16(w, w));
    }
}

// The product is taken in 64 bits and clamped: crafted files can pair
// large coefficients with large table entries.
std::int32_t dequantise(std::int32_t coef, std::uint16_t q) {
    return std::int32_t(std::clamp<std::int64_t>(std::int64_t(coef) * q, INT32_MIN, INT32_MAX));
}

// For coefficients that may need more than 16 bits, so every product goes through the clamp.
// Coefficients and table are both in natural order.
void jpeg_idct(const std::int32_t coef[64], const std::uint16_t quant[64], std::uint8_t* out, std::size_t stride) {
    std::int32_t prod[64];
    for (int i = 0; i < 64; ++i) prod[i] = dequantise(coef[i], quant[i]);
    jpeg_idct_products(prod, out, stride);
}

// Cannot be mistaken for a real count, as a block has at most 63 AC values.
constexpr std::uint8_t padded_block = 255;

// Inverse transforms every block of every component into its plane.
void jpeg_make_planes(std::vector<JpegComponent>& comps, const std::uint16_t (&quant)[4][64],
                      const std::vector<std::uint32_t>& entries = {}) {
    // Components are taken in turn and the block rows within each are shared out.
    for (auto& c : comps) {
        // Whole blocks in both directions, so the transform can write 8x8 samples with no edge
        // case.
        c.pw = c.bx * 8, c.ph = c.by * 8;
        c.plane.reset(new std::uint8_t[c.pw * c.ph]);
        JpegComponent* cp = &c;
        const std::uint16_t* q = quant[c.tq];
        const std::uint32_t* list = entries.data();
        // A chunk is a range of block rows. Each block writes its own 64 samples and the
        // coefficients are only read, so chunks need no locking.
        velth_for_chunks(c.by, 8, c.bx * c.by * 64, [cp, q, list](std::uint64_t b, std::uint64_t e, std::uint64_t) {
            JpegComponent& k = *cp;
            std::int32_t coef[64];
            // Padding blocks repeat: the last one's samples are reused while
            // its DC value holds.
            std::uint8_t last[64];
            // Held per chunk: nothing is shared between workers, and a chunk recomputes the
            // padding samples at its first padded block.
            bool have_last = false;
            std::int32_t last_dc = 0;
            for (std::size_t y = b; y < e; ++y)
                for (std::size_t x = 0; x < k.bx; ++x) {
                    const std::size_t i = y * k.bx + x;
                    std::uint8_t* out = k.plane.get() + y * 8 * k.pw + x * 8;
                    // An empty count list means a progressive component, whose blocks are in
                    // coefs.
                    if (!k.count.empty() && k.count[i] == padded_block) {
                        if (!have_last || last_dc != k.dc[i]) {
                            std::memcpy(coef, k.padding, sizeof coef);
                            coef[0] = k.dc[i];
                            // Written with a stride of 8 into the small buffer, which is then
                            // copied row by row into the plane.
                            jpeg_idct(coef, q, last, 8);
                            have_last = true, last_dc = k.dc[i];
                        }
                        for (int r = 0; r < 8; ++r) std::memcpy(out + std::size_t(r) * k.pw, last + r * 8, 8);
                        continue;
                    }
                    // Stored AC values are 16-bit, so their products fit 32 bits.
                    if (!k.count.empty()) {
                        std::fill_n(coef, 64, 0);
                        const std::uint32_t* en = list + k.first[i];
                        for (int j = 0; j < k.count[i]; ++j) {
                            // The low six bits are the position and the high sixteen the value: -3
                            // at position 8 is 0xFFFD0008. The cast to int16 brings the sign back.
                            const std::uint32_t at = en[j] & 63;
                            coef[at] = std::int32_t(std::int16_t(en[j] >> 16)) * std::int32_t(q[at]);
                        }
                        // The DC is a 32-bit running sum that can be any value in a damaged file,
                        // hence the clamped product.
                        coef[0] = dequantise(k.dc[i], q[0]);
                    } else {
                        const std::int16_t* co = k.coefs.get() + i * 64;
                        // At the extreme 32768 * 65535 is 2147450880, still below 2^31.
                        for (int j = 0; j < 64; ++j) coef[j] = std::int32_t(co[j]) * std::int32_t(q[j]);
                        coef[0] = dequantise(co[0], q[0]);
                    }
                    jpeg_idct_products(coef, out, k.pw);
                }
        });
        // Coefficients are freed as soon as their plane exists, which keeps peak memory down.
        // Swapping with an empty vector gives the storage back, where clear would keep it. The
        // function can therefore run once per decode.
        c.coefs.reset();
        std::vector<std::int32_t>().swap(c.dc);
        std::vector<std::uint32_t>().swap(c.first);
        std::vector<std::uint8_t>().swap(c.count);
    }
}

// Where each output column (or row) of a subsampled component reads: the
// two plane samples and the weight of the second, as the bilinear rule
// computes them. `eighths` holds the weight × 8 when every weight is a
// whole number of eighths (factor ratios of 1, 2 and 4), so the samples can
// be blended in integers with exactly the float rule's result.
struct JpegAxis {
    std::vector<std::uint32_t> a, b;
    std::vector<float> w;
    std::vector<std::int32_t> eighths;
    // Both axes must be exact before jpeg_sample_row may use integers.
    bool exact = true;
    // Twice the plane's resolution: output j blends sample j/2 with its left
    // or right neighbour at 1/4 (past the last sample, with itself).
    bool halves = true;

    // out is the picture's length, n the plane's, which must be at least 1, and f / fmax the
    // component's share of full resolution.
    JpegAxis(std::size_t out, int f, int fmax, std::size_t n) : a(out), b(out), w(out), eighths(out) {
        for (std::size_t j = 0; j < out; ++j) {
            // Lines up sample centres. At half resolution outputs 0, 1, 2, 3 read positions -0.25,
            // 0.25, 0.75, 1.25.
            const float pos = (float(j) + 0.5f) * float(f) / float(fmax) - 0.5f;
            // Held inside the plane at both ends, so a and b are valid indices for any output
            // position.
            const std::size_t a0 = std::min<std::size_t>(std::size_t(std::max(pos, 0.0f)), n - 1);
            a[j] = std::uint32_t(a0);
            b[j] = std::uint32_t(a0 + 1 < n ? a0 + 1 : a0);
            // Left of the first centre the weight is 0, which repeats the first sample.
            w[j] = pos < 0 ? 0 : pos - float(a0);
            const float e = w[j] * 8;
            eighths[j] = std::int32_t(e);
            // Factors 1 against 3 fail here: output 2 reads position 1/3, and 8/3 is no whole
            // number.
            if (float(eighths[j]) != e) exact = false;
            const std::size_t m = j / 2;
            // Tests the pattern that the vector loop takes for granted: output 1 is sample 0 with
            // weight 2/8 of the next, output 2 is sample 0 with weight 6/8 of the next. One output
            // that differs turns the fast path off.
            const bool twice = j == 0 ? a0 == 0 && eighths[0] == 0
                                      : (j % 2 ? a0 == m && eighths[j] == 2 : a0 == m - 1 && eighths[j] == 6) && a0 < n;
            if (!twice) halves = false;
        }
    }
};

// One output row of a component's samples.
void jpeg_sample_row(const JpegComponent& c, bool full, const JpegAxis* ax, const JpegAxis* ay, std::uint32_t i,
                     std::uint32_t w, std::uint8_t* out, std::vector<std::int16_t>& col) {
    const std::uint8_t* p = c.plane.get();
    // At full resolution the plane row is the output row; ax and ay are null then and must not be
    // touched.
    if (full) {
        std::memcpy(out, p + std::min<std::size_t>(i, c.ph - 1) * c.pw, w);
        return;
    }
    const std::uint8_t* r0 = p + std::size_t(ay->a[i]) * c.pw;
    const std::uint8_t* r1 = p + std::size_t(ay->b[i]) * c.pw;
    // Integer blending gives the same bytes as the float rule at the end of this function, only
    // faster.
    if (ax->exact && ay->exact) {
        // Eighths keep every sum below 2^15.
        const std::int16_t wy = std::int16_t(ay->eighths[i]), wy0 = std::int16_t(8 - wy);
        // At least one spare slot is needed for the repeated sample at cv[pw]. The buffer comes
        // from the caller so that it is reused from row to row.
        col.resize(c.pw + 8);
        std::int16_t* cv = col.data();
        // Rows are blended first and left scaled by 8: samples 100 and 200 with wy 2 give 600 +
        // 400 = 1000, which is 125 * 8. The largest value is 2040.
        for (std::size_t x = 0; x < c.pw; ++x) cv[x] = std::int16_t(wy0 * r0[x] + wy * r1[x]);
        // The last column's right neighbour is itself, as the clamp gives.
        cv[c.pw] = cv[c.pw - 1];
        if (ax->halves) {
            // Output 0 lies before the first centre and takes sample 0 alone. Handling it here
            // leaves j odd, as the pairs below need.
            out[0] = std::uint8_t((8 * cv[0] + 32) >> 6);
            std::uint32_t j = 1;
            const __m128i six = _mm_set1_epi16(6), two = _mm_set1_epi16(2), round = _mm_set1_epi16(32);
            // Outputs 2m+1 and 2m+2 blend samples m and m+1 at 1/4 and 3/4.
            for (; j + 16 < w && j / 2 + 9 <= c.pw; j += 16) {
                // j is odd, so m is the left sample for outputs j and j + 1. The loop condition
                // keeps the load at m + 1 within the plane's samples.
                const std::size_t m = j / 2;
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cv + m));
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cv + m + 1));
                // The total weight is 64, so 32 rounds and the shift by 6 divides. The peak of 8 *
                // 2040 + 32 = 16352 fits a signed 16-bit lane.
                const __m128i e = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(a, six), _mm_mullo_epi16(b, two)), round), 6);
                const __m128i o = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(a, two), _mm_mullo_epi16(b, six)), round), 6);
                // e holds outputs j, j + 2, ... and o the ones between, so they are interleaved
                // before being packed to bytes.
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j),
                                 _mm_packus_epi16(_mm_unpacklo_epi16(e, o), _mm_unpackhi_epi16(e, o)));
            }
            // The same rule in scalar form for the pairs the vector loop left over.
            for (; j + 1 < w; j += 2) {
                const std::size_t m = j / 2;
                out[j] = std::uint8_t((6 * cv[m] + 2 * cv[m + 1] + 32) >> 6);
                out[j + 1] = std::uint8_t((2 * cv[m] + 6 * cv[m + 1] + 32) >> 6);
            }
            // An even width leaves one output without a partner.
            if (j < w) out[j] = std::uint8_t((6 * cv[j / 2] + 2 * cv[j / 2 + 1] + 32) >> 6);
            return;
        }
        // Exact weights in some other pattern, such as quarter resolution, go through the index
        // arrays.
        for (std::uint32_t j = 0; j < w; ++j) {
            const std::int32_t wx = ax->eighths[j];
            out[j] = std::uint8_t(((8 - wx) * cv[ax->a[j]] + wx * cv[ax->b[j]] + 32) >> 6);
        }
        return;
    }
    // Ratios such as 1 to 3 need the float rule: across both rows first, then between them.
    const float wy = ay->w[i];
    for (std::uint32_t j = 0; j < w; ++j) {
        const std::size_t x0 = ax->a[j], x1 = ax->b[j];
        const float wx = ax->w[j];
        const float top = float(r0[x0]) + (float(r0[x1]) - float(r0[x0])) * wx;
        const float bottom = float(r1[x0]) + (float(r1[x1]) - float(r1[x0])) * wx;
        out[j] = std::uint8_t(std::clamp(top + (bottom - top) * wy + 0.5f, 0.0f, 255.0f));
    }
}

// Truncates before clamping; callers have already added 0.5 for rounding.
std::uint32_t to_channel(float v) { return std::uint32_t(std::clamp(int(v), 0, 255)); }

DecodedImage jpeg_to_rgb(std::uint32_t w, std::uint32_t h, const std::vector<JpegComponent>& comps, int hmax, int vmax) {
    std::vector<std::uint32_t> px = zeroed_pixels(std::size_t(w) * h);
    const std::size_t n = comps.size();
    std::vector<bool> full(n);
    std::vector<std::unique_ptr<JpegAxis>> ax(n), ay(n);
    for (std::size_t k = 0; k < n; ++k) {
        const JpegComponent& c = comps[k];
        // Full means the largest factor in both directions; a component reduced in just one still
        // goes through the axes.
        full[k] = c.h == hmax && c.v == vmax;
        if (!full[k]) {
            // Built once for the whole picture and then only read, so the row workers can share
            // them.
            ax[k] = std::make_unique<JpegAxis>(w, c.h, hmax, c.pw);
            ay[k] = std::make_unique<JpegAxis>(h, c.v, vmax, c.ph);
        }
    }
    std::uint32_t* dst = px.data();
    // Each chunk fills its own range of output rows and has its own scratch buffers.
    velth_for_chunks(h, 16, std::uint64_t(w) * h * 8, [&](std::uint64_t b, std::uint64_t e, std::uint64_t) {
        // One row per component, laid end to end: component k starts at k * w.
        std::vector<std::uint8_t> rows(std::size_t(w) * n);
        std::vector<std::int16_t> col;
        for (std::uint64_t i = b; i < e; ++i) {
            for (std::size_t k = 0; k < n; ++k)
                jpeg_sample_row(comps[k], full[k], ax[k].get(), ay[k].get(), std::uint32_t(i), w, rows.data() + k * w, col);
            std::uint32_t* o = dst + i * w;
            const std::uint8_t* ys = rows.data();
            if (n == 1) {
                // Multiplying copies the grey into three channels: 0x80 * 0x010101 = 0x808080.
                for (std::uint32_t j = 0; j < w; ++j) o[j] = 0xFF000000u | std::uint32_t(ys[j]) * 0x010101u;
                continue;
            }
            // The frame header admits one or three components, so past the grey case the second
            // and third rows exist.
            const std::uint8_t* cbs = ys + w;
            const std::uint8_t* crs = cbs + w;
            std::uint32_t j = 0;
            // Eight pixels at a time with the same single-precision steps as
            // below; the saturating packs clamp to 0..255 after truncation.
            const __m128i zero = _mm_setzero_si128();
            const __m128 half = _mm_set1_ps(0.5f), c128 = _mm_set1_ps(128.0f);
            const __m128 kr = _mm_set1_ps(1.402f), kgb = _mm_set1_ps(0.344136f), kgr = _mm_set1_ps(0.714136f),
                         kb = _mm_set1_ps(1.772f);
            for (; j + 8 <= w; j += 8) {
                auto load = [&](const std::uint8_t* p, __m128& lo, __m128& hi) {
                    // Eight bytes are widened to 16 and then 32 bits by interleaving with zeros,
                    // ready for conversion to float.
                    const __m128i v = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + j)), zero);
                    lo = _mm_cvtepi32_ps(_mm_unpacklo_epi16(v, zero));
                    hi = _mm_cvtepi32_ps(_mm_unpackhi_epi16(v, zero));
                };
                __m128 y0, y1, b0, b1, r0, r1;
                load(ys, y0, y1);
                load(cbs, b0, b1);
                load(crs, r0, r1);
                // Chroma is stored with 128 as its zero point.
                b0 = _mm_sub_ps(b0, c128), b1 = _mm_sub_ps(b1, c128), r0 = _mm_sub_ps(r0, c128), r1 = _mm_sub_ps(r1, c128);
                auto chan = [&](__m128 lo, __m128 hi) {
                    return _mm_packs_epi32(_mm_cvttps_epi32(lo), _mm_cvttps_epi32(hi));
                };
                const __m128i R = chan(_mm_add_ps(_mm_add_ps(y0, _mm_mul_ps(kr, r0)), half),
                                       _mm_add_ps(_mm_add_ps(y1, _mm_mul_ps(kr, r1)), half));
                const __m128i G = chan(_mm_add_ps(_mm_sub_ps(_mm_sub_ps(y0, _mm_mul_ps(kgb, b0)), _mm_mul_ps(kgr, r0)), half),
                                       _mm_add_ps(_mm_sub_ps(_mm_sub_ps(y1, _mm_mul_ps(kgb, b1)), _mm_mul_ps(kgr, r1)), half));
                const __m128i B = chan(_mm_add_ps(_mm_add_ps(y0, _mm_mul_ps(kb, b0)), half),
                                       _mm_add_ps(_mm_add_ps(y1, _mm_mul_ps(kb, b1)), half));
                // Pairs B with G and R with 0xFF; interleaving those pairs puts B, G, R, A in
                // memory, which is 0xAARRGGBB read as a little-endian word.
                const __m128i bg = _mm_unpacklo_epi8(_mm_packus_epi16(B, B), _mm_packus_epi16(G, G));
                const __m128i ra = _mm_unpacklo_epi8(_mm_packus_epi16(R, R), _mm_set1_epi8(-1));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o + j), _mm_unpacklo_epi16(bg, ra));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o + j + 4), _mm_unpackhi_epi16(bg, ra));
            }
            // Takes the last w % 8 pixels, with operations in the same order as above so that both
            // loops round alike.
            for (; j < w; ++j) {
                const float Y = ys[j], cb = float(cbs[j]) - 128, cr = float(crs[j]) - 128;
                // For Y 100 and Cr 178, cr is 50 and red is 100 + 70.1 + 0.5, truncated to 170.
                const std::uint32_t r = to_channel(Y + 1.402f * cr + 0.5f);
                const std::uint32_t g = to_channel(Y - 0.344136f * cb - 0.714136f * cr + 0.5f);
                const std::uint32_t bl = to_channel(Y + 1.772f * cb + 0.5f);
                o[j] = 0xFF000000u | r << 16 | g << 8 | bl;
            }
        }
    });
    return decoded_image_ok(w, h, std::move(px));
}

// The state of one progressive scan. block is called once per block in file order, and what it
// does depends on two choices: DC (ss is 0) or AC, and first pass (ah is 0) or a refinement by one
// more bit.
struct ProgressiveScan {
    JpegBitReader& r;
    // ss..se is the band in zig-zag positions; al is the bit position this scan delivers down to,
    // and a non-zero ah marks a refinement.
    int ss, se, ah, al;
    const JpegHuffTable* dc;
    const JpegHuffTable* ac;
    // Blocks still covered by the current end-of-band run; it carries over from one block to the
    // next.
    std::uint32_t eobrun = 0;
    // Cleared when a symbol does not decode, which ends the scan loop.
    bool ok = true;

    void block(JpegComponent& c, std::size_t x, std::size_t y) {
        if (x >= c.bx || y >= c.by) return;
        std::int16_t* co = c.coefs.get() + (y * c.bx + x) * 64;
        if (ss == 0) {
            if (ah == 0) {
                const int s = r.decode_symbol(dc[c.td]);
                if (s < 0 || s > 15) {
                    ok = false;
                    return;
                }
                // Added as unsigned, so a damaged file wraps the sum instead of causing signed
                // overflow.
                c.predictor = std::int32_t(std::uint32_t(c.predictor) + std::uint32_t(extend(r.receive(s), s)));
                // Stored already shifted to its final place: 5 with al 1 is kept as 10.
                co[0] = std::int16_t(std::uint32_t(c.predictor) << al);
            } else if (r.read_bit()) {
                // Refining DC takes one raw bit per block and no Huffman code: 10 becomes 11 when
                // al is 0 and the bit is set.
                co[0] = std::int16_t(co[0] | (1 << al));
            }
            return;
        }
        const JpegHuffTable& t = ac[c.ta];
        if (ah == 0) {
            // This block lies inside a run announced earlier, so it has nothing in the band and
            // takes no bits.
            if (eobrun > 0) {
                --eobrun;
                return;
            }
            for (int k = ss; k <= se;) {
                const int rs = r.decode_symbol(t);
                if (rs < 0) {
                    ok = false;
                    return;
                }
                const int run = rs >> 4, size = rs & 15;
                if (size) {
                    k += run;
                    // A run that leaves the block ends it without failing the scan.
                    if (k > 63) return;
                    co[jpeg_zigzag[k]] = std::int16_t(std::uint32_t(extend(r.receive(size), size)) << al);
                    ++k;
                } else if (run < 15) {
                    // The current block ends here too, hence the -1. A run of 3 followed by bits
                    // worth 2 leaves 8 - 1 + 2 = 9 further blocks.
                    eobrun = (1u << run) - 1 + r.receive(run);
                    return;
                } else {
                    // Run 15 with size 0 stands for sixteen zero coefficients.
                    k += 16;
                }
            }
            return;
        }
        // The step a refinement can add to a coefficient, away from zero on either side.
        const int p1 = 1 << al, m1 = -(1 << al);
        auto correct = [&](std::int16_t& v) {
            // A coefficient that is already non-zero owns one correction bit, which must be read
            // whether or not it changes anything. The test on p1 keeps the same bit from being
            // added twice.
            if (r.read_bit() && (v & p1) == 0) v = std::int16_t(v >= 0 ? v + p1 : v + m1);
        };
        int k = ss;
        if (eobrun == 0) {
            while (k <= se) {
                const int rs = r.decode_symbol(t);
                if (rs < 0) {
                    ok = false;
                    return;
                }
                int run = rs >> 4;
                const int size = rs & 15;
                int value = 0;
                if (size) {
                    // A coefficient first appearing in a refinement has magnitude 1 << al, so its
                    // sign is all that is sent. That bit comes before the correction bits of the
                    // run and has to be read first.
                    value = r.read_bit() ? p1 : m1;
                } else if (run < 15) {
                    // No -1 here, unlike the first pass: the rest of this block is still corrected
                    // below, and the count is lowered there.
                    eobrun = (1u << run) + r.receive(run);
                    break;
                }
                // The run counts coefficients that are still zero; non-zero ones met on the way
                // take their correction bit and do not count.
                while (k <= se) {
                    std::int16_t& v = co[jpeg_zigzag[k]];
                    if (v != 0) {
                        correct(v);
                    } else {
                        // Stops on the zero place where the new value belongs.
                        if (run == 0) break;
                        --run;
                    }
                    ++k;
                }
                // For run 15 with size 0 nothing is stored: fifteen zeros were passed, the loop
                // stopped on the sixteenth, and the increment below steps over it.
                if (value && k <= se) co[jpeg_zigzag[k]] = std::int16_t(value);
                ++k;
            }
        }
        // Reached both by a block that just started a run and by one already inside it; either way
        // its remaining non-zero coefficients have correction bits in the data.
        if (eobrun > 0) {
            for (; k <= se; ++k) {
                std::int16_t& v = co[jpeg_zigzag[k]];
                if (v != 0) correct(v);
            }
            --eobrun;
        }
    }
};

// Visits the scan's blocks in file order and returns false if a symbol failed to decode. Blocks
// finished before the failure keep their values.
bool jpeg_progressive_scan(ProgressiveScan& sc, std::vector<JpegComponent*>& comps, int restart_interval, int hmax,
                           int vmax, std::uint32_t width, std::uint32_t height, std::size_t mcus_x, std::size_t mcus_y) {
    for (auto* c : comps) c->predictor = 0;
    std::size_t ux, uy;
    // A scan of a single component holds just the blocks the picture needs, without MCU padding.
    // At width 17 with h and hmax both 2 that is 3 blocks across, though the grid has 4; walking
    // the grid would put later rows out of step.
    if (comps.size() == 1) {
        const JpegComponent& c = *comps[0];
        ux = ((std::size_t(width) * std::size_t(c.h) + std::size_t(hmax) - 1) / std::size_t(hmax) + 7) / 8;
        uy = ((std::size_t(height) * std::size_t(c.v) + std::size_t(vmax) - 1) / std::size_t(vmax) + 7) / 8;
    } else {
        ux = mcus_x, uy = mcus_y;
    }
    std::size_t since = 0;
    for (std::size_t y = 0; y < uy && sc.ok; ++y)
        for (std::size_t x = 0; x < ux && sc.ok; ++x) {
            // Counted in MCUs, or in blocks for a single-component scan.
            if (restart_interval && since == std::size_t(restart_interval)) {
                sc.r.restart();
                for (auto* c : comps) c->predictor = 0;
                // An end-of-band run does not cross a restart.
                sc.eobrun = 0;
                since = 0;
            }
            ++since;
            if (comps.size() == 1) {
                sc.block(*comps[0], x, y);
                continue;
            }
            // An interleaved MCU holds h by v blocks of each component, in the order the scan
            // lists them.
            for (auto* c : comps)
                for (int m = 0; m < c->v; ++m)
                    for (int i = 0; i < c->h; ++i)
                        sc.block(*c, x * std::size_t(c->h) + std::size_t(i), y * std::size_t(c->v) + std::size_t(m));
        }
    return sc.ok;
}

}  // namespace

// A real progression has a few scans (an encoder's script: ten or so; one
// coefficient per scan for every component is some two hundred). A file may
// hold far more that each repeat the last; those add nothing and are passed
// over, and past this many decoded scans the rest of the file is not read.
// Each scan walks every block of its components, so without a bound a few
// bytes per scan keep a large frame decoding for minutes.
constexpr int kMaxProgressiveScans = 1000;

DecodedImage decode_jpeg(std::span<const std::uint8_t> bytes) {
    const std::uint8_t* d = bytes.data();
    const std::size_t n = bytes.size();
    if (n < 4 || d[0] != 0xFF || d[1] != 0xD8) return bad("jpeg: bad signature");
    std::uint32_t width = 0, height = 0;
    bool progressive = false;
    int restart_interval = 0;
    std::vector<JpegComponent> comps;
    // A later segment may redefine a slot, so a scan uses the tables as they stand when it begins.
    JpegHuffTable dc[4], ac[4];
    std::uint16_t quant[4][64] = {};
    bool quant_present[4] = {};
    bool progressive_scans = false;
    int scans_decoded = 0;
    // The next marker at or after `at` that is not a stuffed byte or a restart.
    auto marker_from = [&](std::size_t at) {
        while (at + 1 < n && !(d[at] == 0xFF && d[at + 1] != 0x00 && !(d[at + 1] >= 0xD0 && d[at + 1] <= 0xD7))) ++at;
        // If no marker is left, at + 1 is not below n; callers test for that before using the
        // position.
        return at;
    };

    std::size_t pos = 2;
    while (pos + 1 < n) {
        // Stray bytes between segments are skipped until the next 0xFF.
        if (d[pos] != 0xFF) {
            ++pos;
            continue;
        }
        const std::uint8_t m = d[pos + 1];
        // These markers stand alone, with no length field after them.
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {
            pos += 2;
            continue;
        }
        if (m == 0xD9) break;
        if (pos + 3 >= n) return bad("jpeg: truncated at a segment header");
        // The length counts its own two bytes but not the marker, so the next segment starts at
        // pos + 2 + len.
        const std::size_t len = std::size_t(d[pos + 2]) << 8 | d[pos + 3];
        if (len < 2 || pos + 2 + len > n) return bad("jpeg: a segment runs past the file");
        const std::uint8_t* p = d + pos + 4;
        const std::size_t plen = len - 2;
        const std::size_t next = pos + 2 + len;
        if (m == 0xC0 || m == 0xC1 || m == 0xC2) {
            // Decides how the scans are read and where the picture is made: at the first scan, or
            // after the walk.
            progressive = m == 0xC2;
            if (plen < 6) return bad("jpeg: short SOF");
            if (p[0] != 8) return unsupported("jpeg: only 8-bit samples are decoded here");
            height = std::uint32_t(p[1]) << 8 | p[2];
            width = std::uint32_t(p[3]) << 8 | p[4];
            if (width == 0 || height == 0) return bad("jpeg: zero-sized");
            if (width > max_image_side || height > max_image_side)
                return bad("jpeg: " + uint_to_text(width) + "x" + uint_to_text(height) + " is larger than this machine will decode");
            if (std::uint64_t(width) * height > max_image_pixels) return bad("jpeg: too many pixels to decode here");
            const int count = p[5];
            if (count != 1 && count != 3)
                return unsupported("jpeg: " + uint_to_text(std::uint64_t(count)) + " components (only greyscale and YCbCr)");
            if (plen < 6 + 3 * std::size_t(count)) return bad("jpeg: short component list");
            // A further frame header starts over and drops the components and coefficients held so
            // far.
            comps.clear();
            comps.resize(std::size_t(count));
            for (int i = 0; i < count; ++i) {
                JpegComponent& c = comps[std::size_t(i)];
                c.id = p[6 + 3 * i];
                c.h = p[7 + 3 * i] >> 4, c.v = p[7 + 3 * i] & 15, c.tq = p[8 + 3 * i];
                if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4 || c.tq > 3)
                    return bad("jpeg: a component declares sampling this decoder will not follow");
            }
            if (progressive) {
                int hm = 1, vm = 1;
                for (auto& c : comps) hm = std::max(hm, c.h), vm = std::max(vm, c.v);
                for (auto& c : comps) {
                    // Width 100 with hm 2 gives (100 + 15) / 16 = 7 MCUs, so 14 blocks across for
                    // h 2 and 7 for h 1.
                    c.bx = (width + 8 * std::size_t(hm) - 1) / (8 * std::size_t(hm)) * std::size_t(c.h);
                    c.by = (height + 8 * std::size_t(vm) - 1) / (8 * std::size_t(vm)) * std::size_t(c.v);
                    // The trailing parentheses zero the array. Refinements depend on it, and a
                    // coefficient no scan delivers must read as 0.
                    c.coefs.reset(new std::int16_t[c.bx * c.by * 64]());
                    std::fill(std::begin(c.coded_to), std::end(c.coded_to), std::int8_t(-1));
                }
            }
        } else if (m == 0xC3 || (m >= 0xC5 && m <= 0xC7) || (m >= 0xC9 && m <= 0xCB) || (m >= 0xCD && m <= 0xCF)) {
            return unsupported("jpeg: an arithmetic or hierarchical mode this decoder does not read");
        } else if (m == 0xC4) {
            std::size_t at = 0;
            // One segment may hold several tables. at never passes plen, so the unsigned
            // difference cannot wrap.
            while (plen - at >= 17) {
                const int cls = p[at] >> 4, slot = p[at] & 15;
                if (slot > 3 || cls > 1) return bad("jpeg: a Huffman table names a slot that does not exist");
                int total = 0;
                for (int i = 0; i < 16; ++i) total += p[at + 1 + std::size_t(i)];
                // The total is tested against both the symbols array and the segment before the
                // copy.
                if (total > 256 || at + 17 + std::size_t(total) > plen) return bad("jpeg: a Huffman table runs past its segment");
                JpegHuffTable& t = cls == 0 ? dc[slot] : ac[slot];
                // Cleared whole, so symbols from an earlier table in the slot do not survive.
                t = JpegHuffTable{};
                std::memcpy(t.symbols, p + at + 17, std::size_t(total));
                std::int32_t code = 0, index = 0;
                // Hands out codes by counting: after each length the next code is doubled, which
                // appends a 0 bit for the longer codes.
                for (int L = 1; L <= 16; ++L) {
                    const int c = p[at + std::size_t(L)];
                    t.valptr[L] = index;
                    t.mincode[L] = code;
                    t.maxcode[L] = c ? code + c - 1 : -1;
                    index += c;
                    code = (code + c) * 2;
                }
                t.maxcode[17] = INT32_MAX;
                t.present = true;
                // Last, as it reads the ranges and symbols set above.
                t.build_fast();
                at += 17 + std::size_t(total);
            }
        } else if (m == 0xDB) {
            std::size_t at = 0;
            while (at < plen) {
                const int prec = p[at] >> 4, slot = p[at] & 15;
                if (slot > 3) return bad("jpeg: a quantisation table names a slot that does not exist");
                // 64 entries of one byte, or of two bytes when the precision field is not 0.
                const std::size_t need = prec == 0 ? 64 : 128;
                if (at + 1 + need > plen) return bad("jpeg: a quantisation table runs past its segment");
                // Entries arrive in zig-zag order and are stored in natural order, to match the
                // coefficients they multiply.
                for (int i = 0; i < 64; ++i)
                    quant[slot][jpeg_zigzag[i]] = prec == 0 ? p[at + 1 + std::size_t(i)]
                                                            : std::uint16_t(p[at + 1 + 2 * std::size_t(i)] << 8 | p[at + 2 + 2 * std::size_t(i)]);
                quant_present[slot] = true;
                at += 1 + need;
            }
        } else if (m == 0xDD) {
            // A value of 0 switches restarts off.
            if (plen >= 2) restart_interval = p[0] << 8 | p[1];
        } else if (m == 0xDA) {
            if (comps.empty()) return bad("jpeg: a scan before the frame header");
            if (plen == 0) return bad("jpeg: short SOS");
            if (progressive) {
                const std::size_t count = p[0];
                // The header is a count byte, two bytes per component and three closing bytes: 2 *
                // count + 4 in all.
                if (count < 1 || count > comps.size() || plen < 2 * count + 4) return bad("jpeg: short scan header");
                std::vector<JpegComponent*> scan;
                for (std::size_t i = 0; i < count; ++i) {
                    JpegComponent* c = nullptr;
                    for (auto& fc : comps)
                        if (fc.id == p[1 + 2 * i]) c = &fc;
                    if (!c) return bad("jpeg: the scan names a component the frame did not");
                    const int tables = p[2 + 2 * i];
                    // Above 63 the high half would name a slot past 3, so one comparison covers
                    // the DC slot.
                    if (tables > 63 || (tables & 15) > 3) return bad("jpeg: the scan names a table slot that does not exist");
                    c->td = tables >> 4, c->ta = tables & 15;
                    scan.push_back(c);
                }
                const int ss = p[1 + 2 * count], se = p[2 + 2 * count], ah = p[3 + 2 * count] >> 4, al = p[3 + 2 * count] & 15;
                // DC stands alone in its scan, and an AC band belongs to one component.
                if (se < ss || se > 63 || al > 13 || (ss == 0 && se != 0) || (ss > 0 && count > 1))
                    return bad("jpeg: a progressive scan with impossible bands");
                for (auto* c : scan) {
                    // A DC refinement reads raw bits and needs no table, while an AC scan needs
                    // one in both passes.
                    const bool missing = ss > 0 ? !ac[c->ta].present : (ah == 0 && !dc[c->td].present);
                    if (missing) return bad("jpeg: a component uses a Huffman table that never arrived");
                }
                // A scan whose every position the earlier scans already gave
                // down to its bit repeats them: its data is passed over.
                bool adds = false;
                for (auto* c : scan)
                    for (int k = ss; k <= se; ++k) adds |= c->coded_to[k] < 0 || al < c->coded_to[k];
                if (!adds) {
                    // The entropy data is not decoded, just searched for the next real marker.
                    const std::size_t at = marker_from(next);
                    if (at + 1 >= n) break;
                    pos = at;
                    continue;
                }
                // Leaves the walk with the scans decoded so far, and the picture is made from
                // them.
                if (scans_decoded == kMaxProgressiveScans) break;
                ++scans_decoded;
                for (auto* c : scan)
                    for (int k = ss; k <= se; ++k)
                        if (c->coded_to[k] < 0 || al < c->coded_to[k]) c->coded_to[k] = std::int8_t(al);
                // Set before the scan runs, so a scan that breaks off still leads to a picture.
                progressive_scans = true;
                int hmax = 1, vmax = 1;
                for (auto& c : comps) hmax = std::max(hmax, c.h), vmax = std::max(vmax, c.v);
                JpegBitReader r{d, n, next};
                ProgressiveScan sc{r, ss, se, ah, al, dc, ac};
                const bool ok = jpeg_progressive_scan(sc, scan, restart_interval, hmax, vmax, width, height,
                                                      (width + 8 * std::size_t(hmax) - 1) / (8 * std::size_t(hmax)),
                                                      (height + 8 * std::size_t(vmax) - 1) / (8 * std::size_t(vmax)));
                // A damaged scan ends the walk but not the decode; what it and the earlier scans
                // delivered is used.
                if (!ok) break;
                // The reader loads bytes ahead, so the search starts from the position it has
                // really consumed.
                const std::size_t at = marker_from(r.consumed_pos());
                // A file cut off before its end marker still reaches the picture stage.
                if (at + 1 >= n) break;
                pos = at;
                continue;
            }
            const std::size_t count = p[0];
            // A sequential picture is finished at its first scan, so that scan has to hold every
            // component.
            if (count != comps.size()) return unsupported("jpeg: a scan over some of the components, which is progressive's shape");
            if (plen < 2 * count + 4) return bad("jpeg: short scan header");
            for (std::size_t i = 0; i < count; ++i) {
                JpegComponent* c = nullptr;
                for (auto& fc : comps)
                    if (fc.id == p[1 + 2 * i]) c = &fc;
                if (!c) return bad("jpeg: the scan names a component the frame did not");
                const int tables = p[2 + 2 * i];
                if (tables > 63 || (tables & 15) > 3) return bad("jpeg: the scan names a table slot that does not exist");
                c->td = tables >> 4, c->ta = tables & 15;
            }
            int hmax = 1, vmax = 1;
            for (auto& c : comps) hmax = std::max(hmax, c.h), vmax = std::max(vmax, c.v);
            // MCUs across and down, partial ones at the right and bottom counted whole.
            const std::size_t mx = (width + 8 * std::size_t(hmax) - 1) / (8 * std::size_t(hmax));
            const std::size_t my = (height + 8 * std::size_t(vmax) - 1) / (8 * std::size_t(vmax));
            for (auto& c : comps) {
                c.predictor = 0;
                if (!quant_present[c.tq]) return bad("jpeg: a component uses a quantisation table that never arrived");
                if (!dc[c.td].present || !ac[c.ta].present) return bad("jpeg: a component uses a Huffman table that never arrived");
                c.bx = mx * std::size_t(c.h), c.by = my * std::size_t(c.v);
                c.dc.resize(c.bx * c.by);
                c.first.resize(c.bx * c.by);
                c.count.resize(c.bx * c.by);
            }
            // Once the data has run out every block reads the same zero
            // bits, so each component's padding block is read once, lazily.
            enum class Pad : std::uint8_t { unknown, ok, bad_dc, bad_ac };
            // One state per component, as each reads its padding block with its own tables.
            std::vector<Pad> pad(comps.size(), Pad::unknown);
            std::vector<std::int32_t> pad_diff(comps.size(), 0);
            // put(natural position, value) takes each non-zero AC value.
            auto read_block = [&](JpegBitReader& br, const JpegComponent& c, auto&& put, std::int32_t& diff) {
                const int s = br.decode_symbol(dc[c.td]);
                // Refused before extend: a size above 15 is not accepted for a DC difference.
                if (s < 0 || s > 15) return Pad::bad_dc;
                diff = extend(br.receive(s), s);
                const JpegHuffTable& t = ac[c.ta];
                for (int k = 1; k < 64;) {
                    const int rs = br.decode_symbol(t);
                    if (rs < 0) return Pad::bad_ac;
                    const int run = rs >> 4, size = rs & 15;
                    if (size) {
                        k += run;
                        // A run past the last position ends the block and leaves the value's bits
                        // unread.
                        if (k > 63) break;
                        put(jpeg_zigzag[k], extend(br.receive(size), size));
                        ++k;
                    } else if (rs == 0xF0) {
                        k += 16;
                    } else {
                        break;
                    }
                }
                return Pad::ok;
            };
            auto fail = [](Pad p) {
                return bad(p == Pad::bad_dc ? "jpeg: a DC coefficient did not decode" : "jpeg: an AC coefficient did not decode");
            };
            // Entropy data starts directly after the scan header.
            JpegBitReader r{d, n, next};
            std::vector<std::uint32_t> entries;
            // A starting size taken from the bytes left; the list can still grow beyond it.
            entries.reserve(n - next);
            std::size_t since_restart = 0;
            for (std::size_t y = 0; y < my; ++y)
                for (std::size_t x = 0; x < mx; ++x) {
                    // Tested before the MCU is read, so no restart is looked for after the last
                    // one.
                    if (restart_interval && since_restart == std::size_t(restart_interval)) {
                        r.restart();
                        for (auto& c : comps) c.predictor = 0;
                        since_restart = 0;
                    }
                    ++since_restart;
                    for (std::size_t ci = 0; ci < comps.size(); ++ci) {
                        JpegComponent& c = comps[ci];
                        for (int bm = 0; bm < c.v; ++bm)
                            for (int bi = 0; bi < c.h; ++bi) {
                                // Index in the component's own grid: with h and v 2 and bx 14, MCU
                                // (3, 1) and sub-block row 1, column 0 give (2 + 1) * 14 + 6 = 48.
                                const std::size_t b = (y * std::size_t(c.v) + std::size_t(bm)) * c.bx + x * std::size_t(c.h) + std::size_t(bi);
                                std::int32_t diff = 0;
                                // Asked before each block, so a block that begins with real bits
                                // is still read normally even if they run out inside it.
                                if (r.exhausted()) {
                                    if (pad[ci] == Pad::unknown) {
                                        // A reader of size 0 yields zero bits straight away, and r
                                        // itself is not disturbed.
                                        JpegBitReader zeros{d, 0, 0};
                                        std::int32_t* pc = c.padding;
                                        pad[ci] = read_block(zeros, c, [pc](int at, std::int32_t v) { pc[at] = v; }, pad_diff[ci]);
                                    }
                                    // A padding block that cannot be decoded fails the whole
                                    // picture with the same message as a real one.
                                    if (pad[ci] != Pad::ok) return fail(pad[ci]);
                                    diff = pad_diff[ci];
                                    c.count[b] = padded_block;
                                } else {
                                    // Values are at most 15 bits; only the DC sum can grow past 16.
                                    const std::size_t start = entries.size();
                                    const Pad got = read_block(r, c, [&entries](int at, std::int32_t v) {
                                        if (v) entries.push_back(std::uint32_t(at) | std::uint32_t(std::uint16_t(v)) << 16);
                                    }, diff);
                                    if (got != Pad::ok) return fail(got);
                                    c.first[b] = std::uint32_t(start);
                                    // Fits a byte, since each of the 63 AC positions is visited at
                                    // most once.
                                    c.count[b] = std::uint8_t(entries.size() - start);
                                }
                                // The predictor wraps rather than overflowing on crafted files.
                                c.predictor = std::int32_t(std::uint32_t(c.predictor) + std::uint32_t(diff));
                                // The finished sum is stored, not the difference, which lets the
                                // blocks be transformed later in any order and in parallel.
                                c.dc[b] = c.predictor;
                            }
                    }
                }
            // Nothing after the first sequential scan is read.
            jpeg_make_planes(comps, quant, entries);
            return jpeg_to_rgb(width, height, comps, hmax, vmax);
        }
        pos = next;
    }
    // Reached by a progressive file whose walk has ended, or by one that never offered a scan to
    // decode.
    if (!progressive || !progressive_scans) return bad("jpeg: unexpected eof");
    int hmax = 1, vmax = 1;
    for (auto& c : comps) hmax = std::max(hmax, c.h), vmax = std::max(vmax, c.v);
    // Checked this late because progressive coefficients are stored undivided from their tables,
    // which may arrive between scans.
    for (auto& c : comps)
        if (!quant_present[c.tq]) return bad("jpeg: a component uses a quantisation table that never arrived");
    // No entry list is passed: progressive components have an empty count, so jpeg_make_planes
    // reads coefs.
    jpeg_make_planes(comps, quant);
    return jpeg_to_rgb(width, height, comps, hmax, vmax);
}

}  // namespace ovex::userland::velth
