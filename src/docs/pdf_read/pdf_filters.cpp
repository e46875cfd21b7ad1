// Stream filters: Flate, LZW, ASCIIHex, ASCII85 and RunLength decoding, the
// PNG and TIFF predictors, and decode_stream that runs a stream's chain.
#include <cstdlib>
#include <span>
#include <vector>

#include "bytes/gzip_zlib.h"
#include "docs/pdf_read/pdf_doc.h"

namespace ovex::userland::velth::pdf {

namespace {

// Borrows the bytes without copying, so the source must outlive the span.
std::span<const std::uint8_t> as_span(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A missing or non-numeric value, or NaN, gives the fallback. Clamping to a billion either way
// keeps the cast to int defined.
int param_int(const ObjPtr& parms, std::string_view key, int fallback) {
    const ObjPtr v = dict_get(parms, key);
    if (!is_kind(v, ObjKind::Number)) return fallback;
    const double d = v->number;
    if (!(d == d)) return fallback;
    if (d > 1e9) return 1000000000;
    if (d < -1e9) return -1000000000;
    return static_cast<int>(d);
}

}  // namespace

// Tries a strict decode first and then salvages what it can from damaged data. On false, too_large
// tells an oversized result from an unreadable one.
bool flate_decode(std::string_view in, std::string& out, bool* too_large, std::size_t limit) {
    const std::size_t max_bytes = std::min(limit, kMaxStreamBytes);
    bool cut = false;
    auto r = bytes::zlib_decode(as_span(in), max_bytes, &cut);
    // A result cut off at the limit is refused here, not returned as if it were whole.
    if (r.ok && cut) {
        if (too_large) *too_large = true;
        return false;
    }
    if (r.ok) {
        out.assign(reinterpret_cast<const char*>(r->data()), r->size());
        return true;
    }
    // A damaged stream or a missing checksum: keep what inflates.
    std::size_t cap = std::max<std::size_t>(65536, in.size() > max_bytes / 8 ? max_bytes : in.size() * 8);
    // Each try has a buffer four times larger, up to max_bytes: 1,000 input bytes start at 65,536
    // and could reach 67,108,864 on the sixth.
    for (int attempt = 0; attempt < 6; ++attempt) {
        if (cap > max_bytes) cap = max_bytes;
        std::vector<std::uint8_t> buf(cap);
        std::size_t n = 0;
        const bool ok = bytes::zlib_inflate_exact(as_span(in), buf.data(), buf.size(), &n);
        // Output that leaves room in the buffer, or that ends in an error after some bytes, is
        // kept. A full buffer without an error may have more to come, so it goes round again.
        if (n > 0 && (n < cap || !ok)) {
            out.assign(reinterpret_cast<const char*>(buf.data()), n);
            return true;
        }
        // With an error and no output at all, a larger buffer would not help.
        if (n == 0 && !ok) return false;
        if (cap >= max_bytes) {
            if (too_large) *too_large = true;
            return false;
        }
        cap *= 4;
    }
    return false;
}

// Codes 0 to 255 are single bytes, 256 clears the table, 257 ends the data, and table strings
// start at 258. False is returned solely when the limit would be passed; input that stops early or
// holds an impossible code returns true with what was decoded so far.
bool lzw_decode(std::string_view in, std::string& out, bool early_change, std::size_t limit) {
    // Each entry is (offset, length) into `out`: every string the table holds
    // was written to the output once, so no string is stored twice.
    struct Entry {
        std::size_t off;
        std::uint32_t len;
    };
    std::vector<Entry> table;
    table.reserve(4096);
    std::string single(256, '\0');
    for (int i = 0; i < 256; ++i) single[static_cast<std::size_t>(i)] = static_cast<char>(i);
    auto reset = [&]() {
        // The 258 placeholders make a string's position in the table equal to its code; they are
        // never read as strings, since codes below 258 are handled apart.
        table.assign(258, Entry{0, 0});
    };
    reset();
    const std::size_t early = early_change ? 1 : 0;
    int width = 9;
    bool have_prev = false;
    std::size_t prev_off = 0;
    std::uint32_t prev_len = 0;
    std::uint32_t acc = 0;
    int bits = 0;
    std::size_t i = 0;
    while (true) {
        while (bits < width && i < in.size()) {
            // Bits enter at the low end and are taken from the high end. At most 19 are pending,
            // 11 left over plus 8 new, so the old ones shifted out of the 32 are already used.
            acc = (acc << 8) | static_cast<std::uint8_t>(in[i++]);
            bits += 8;
        }
        if (bits < width) break;
        const std::uint32_t code = (acc >> (bits - width)) & ((1u << width) - 1);
        bits -= width;
        if (code == 256) {
            reset();
            width = 9;
            // The first code after a clear has no predecessor, so it adds no table entry.
            have_prev = false;
            continue;
        }
        if (code == 257) break;
        // The string's length is worked out before anything is written, so that the limit can be
        // tested first.
        std::size_t next_len = 0;
        if (code < 256) next_len = 1;
        else if (code < table.size()) next_len = table[code].len;
        else if (code == table.size() && have_prev) next_len = std::size_t{prev_len} + 1;
        else break;
        // Checked before the string is written, so the output never passes
        // the limit (a 12-bit code can stand for thousands of bytes).
        if (next_len > limit - std::min(limit, out.size())) return false;
        const std::size_t start = out.size();
        if (code < 256) {
            out.push_back(single[code]);
        } else if (code < table.size()) {
            const Entry e = table[code];
            // Copy through an index: the source lies inside `out`, which may move.
            for (std::uint32_t k = 0; k < e.len; ++k) out.push_back(out[e.off + k]);
        } else {
            // The code names the entry about to be made: the previous string plus its own first
            // byte. For the codes 65, 258 this writes "A" and then "AA".
            for (std::uint32_t k = 0; k < prev_len; ++k) out.push_back(out[prev_off + k]);
            out.push_back(out[prev_off]);
        }
        const std::uint32_t len = static_cast<std::uint32_t>(out.size() - start);
        // The new entry is the previous string plus the first byte of the current one. Both were
        // written back to back, so lengthening the previous range by one covers it; this breaks if
        // anything else is ever written to out between codes.
        if (have_prev && table.size() < 4096) table.push_back(Entry{prev_off, prev_len + 1});
        have_prev = true;
        prev_off = start;
        prev_len = len;
        // With early change the width grows one code sooner: a table of 511 entries already
        // switches to 10 bits, where otherwise it takes 512.
        const std::size_t t = table.size() + early;
        if (t >= 2048) width = 12;
        else if (t >= 1024) width = 11;
        else if (t >= 512) width = 10;
    }
    return true;
}

// Five base-85 digits make four bytes, high byte first: "87cUR" gives 1214606444, or 0x48656C6C,
// which is "Hell".
std::string ascii85_decode(std::string_view in, std::size_t limit, bool* too_large) {
    std::string out;
    std::size_t i = 0;
    if (in.size() >= 2 && in[0] == '<' && in[1] == '~') i = 2;
    std::uint32_t acc = 0;
    int n = 0;
    auto emit = [&](int count) {
        for (int k = 0; k < count; ++k) out.push_back(static_cast<char>((acc >> (24 - 8 * k)) & 0xFF));
    };
    for (; i < in.size(); ++i) {
        // z gives four bytes for one: checked here, not after the whole input.
        if (out.size() > limit) break;
        const std::uint8_t c = static_cast<std::uint8_t>(in[i]);
        if (c == '~') break;
        if (is_pdf_space(c)) continue;
        if (c == 'z') {
            // The z shorthand for four zero bytes counts only between groups; inside one it is
            // skipped.
            if (n == 0) out.append(4, '\0');
            continue;
        }
        if (c < '!' || c > 'u') continue;
        acc = acc * 85 + (c - 33);
        if (++n == 5) {
            emit(4);
            acc = 0;
            n = 0;
        }
    }
    // A last group of n digits gives n - 1 bytes, so a single digit gives none. Padding with the
    // highest digit, 84, keeps the cut from lowering the last byte: "5l" gives "A", where zeros
    // would give "@".
    if (n >= 2) {
        for (int k = n; k < 5; ++k) acc = acc * 85 + 84;
        emit(n - 1);
    }
    // The loop and the last group can overshoot by a few bytes, which are trimmed here. Output of
    // exactly limit bytes is not an error.
    if (out.size() > limit) {
        out.resize(limit);
        if (too_large) *too_large = true;
    }
    return out;
}

std::string run_length_decode(std::string_view in, std::size_t limit, bool* too_large) {
    std::string out;
    std::size_t i = 0;
    while (i < in.size()) {
        const std::uint8_t l = static_cast<std::uint8_t>(in[i++]);
        if (l == 128) break;
        // Above 128 the next byte is repeated 257 - l times, so 254 means three copies. Below 128,
        // l + 1 bytes are copied as they are, or as many as the input still has.
        const std::size_t run = l > 128 ? 257u - l : std::min<std::size_t>(l + 1u, in.size() - i);
        if (l > 128 && i >= in.size()) break;
        // Checked before the run is written, so the output never passes the limit.
        if (run > limit - out.size()) {
            // The run is dropped whole, so the result may be shorter than limit. Since out never
            // exceeds limit, the subtraction in the test can't wrap.
            if (too_large) *too_large = true;
            break;
        }
        if (l > 128) {
            out.append(run, in[i++]);
        } else {
            out.append(in.substr(i, run));
            i += run;
        }
    }
    return out;
}

// Works on decompressed data in place. Predictor 2 is the TIFF scheme; for higher values the PNG
// filter is chosen by the byte leading each row, not by the number in the parameters.
void undo_predictor(std::string& data, const ObjPtr& parms) {
    if (!is_kind(parms, ObjKind::Dict)) return;
    const int predictor = param_int(parms, "Predictor", 1);
    if (predictor <= 1) return;
    const int bpc_raw = param_int(parms, "BitsPerComponent", 8);
    const std::size_t colors = static_cast<std::size_t>(std::max(1, std::min(param_int(parms, "Colors", 1), 256)));
    const std::size_t bpc = static_cast<std::size_t>(std::max(1, std::min(bpc_raw, 64)));
    // Columns beyond what the data can hold change nothing but the buffer size.
    const std::size_t columns = static_cast<std::size_t>(std::max(1, std::min(param_int(parms, "Columns", 1), 1 << 24)));
    // Distance in bytes to the matching byte of the pixel on the left: 3 for three 8-bit colors,
    // and at least 1 when pixels are smaller than a byte.
    const std::size_t bpp = std::max<std::size_t>(1, (bpc * colors + 7) / 8);
    const std::size_t row = (bpc * colors * columns + 7) / 8;
    if (predictor == 2) {
        if (bpc_raw != 8) return;
        // Must run left to right, as each byte adds the restored one before it: with one color, 10
        // 5 5 becomes 10 15 20. An incomplete last row stays unchanged.
        for (std::size_t r = 0; r + row <= data.size() && row > 0; r += row)
            for (std::size_t k = bpp; k < row; ++k)
                data[r + k] = static_cast<char>(static_cast<std::uint8_t>(data[r + k]) + static_cast<std::uint8_t>(data[r + k - bpp]));
        return;
    }
    std::string out;
    out.reserve(data.size());
    // The zeroed prior row stands in for the missing row above the first one.
    std::vector<std::uint8_t> prior(row, 0), cur(row, 0);
    std::size_t i = 0;
    while (i < data.size()) {
        const std::uint8_t type = static_cast<std::uint8_t>(data[i++]);
        // A short last row is computed as if padded with zeros, but just the bytes present are
        // written out.
        const std::size_t present = std::min(row, data.size() - i);
        for (std::size_t k = 0; k < row; ++k) {
            const std::uint8_t x = k < present ? static_cast<std::uint8_t>(data[i + k]) : 0;
            const int a = k >= bpp ? cur[k - bpp] : 0;
            const int b = prior[k];
            const int c = k >= bpp ? prior[k - bpp] : 0;
            int add = 0;
            switch (type) {
            case 1: add = a; break;
            case 2: add = b; break;
            case 3: add = (a + b) / 2; break;
            case 4: {
                // The Paeth filter picks the neighbour closest to a + b - c, ties going to a, then
                // b. For a = 10, b = 20, c = 12 the estimate is 18, the distances are 8, 2 and 6,
                // and b is used.
                const int p = a + b - c;
                const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                add = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
                break;
            }
            default: break;
            }
            // The sum wraps at 256, as the filters require: 250 plus 10 gives 4.
            cur[k] = static_cast<std::uint8_t>(x + add);
        }
        out.append(reinterpret_cast<const char*>(cur.data()), present);
        i += present;
        std::swap(prior, cur);
    }
    data = std::move(out);
}

// Runs the filters in their listed order, each on the output of the one before. It works on a
// copy, so the stream keeps its encoded data, and out is written only on success.
bool decode_stream(Doc& doc, const ObjPtr& stream, std::string& out, std::size_t limit, bool* too_large) {
    if (!is_kind(stream, ObjKind::Stream)) return false;
    limit = std::min(limit, kMaxStreamBytes);
    // A caller that asks is told, and says why itself; otherwise the warning does.
    auto refuse = [&]() {
        if (too_large) *too_large = true;
        else doc.add_warning(kWarnStreamTooLarge);
        return false;
    };
    std::string work = stream->data;
    const ObjPtr filter = resolve_ref(doc, dict_get(stream, "Filter"));
    const ObjPtr parms = resolve_ref(doc, dict_get(stream, "DecodeParms"));
    std::vector<std::pair<ObjPtr, ObjPtr>> chain;
    if (is_kind(filter, ObjKind::Name)) {
        chain.emplace_back(filter, parms);
    } else if (is_kind(filter, ObjKind::Array)) {
        for (std::size_t i = 0; i < filter->items.size(); ++i) {
            ObjPtr p;
            // Parameters belong to filters by position. A filter without its own gets none, and
            // undo_predictor then leaves its data alone.
            if (is_kind(parms, ObjKind::Array) && i < parms->items.size()) p = resolve_ref(doc, parms->items[i]);
            chain.emplace_back(resolve_ref(doc, filter->items[i]), p);
        }
    }
    for (const auto& [f, p] : chain) {
        if (!is_kind(f, ObjKind::Name)) continue;
        const std::string& name = f->text;
        if (name == "FlateDecode" || name == "Fl") {
            std::string inflated;
            bool cut = false;
            if (!flate_decode(work, inflated, &cut, limit)) {
                // Going over the limit is reported through refuse; any other failure means nothing
                // could be inflated.
                if (cut) return refuse();
                doc.add_warning(kWarnFlate);
                return false;
            }
            work = std::move(inflated);
            undo_predictor(work, p);
        } else if (name == "LZWDecode" || name == "LZW") {
            const ObjPtr ec = dict_get(p, "EarlyChange");
            // Early change is on unless the parameters give the number 0.
            const bool early = !(is_kind(ec, ObjKind::Number) && ec->number == 0);
            std::string decoded;
            if (!lzw_decode(work, decoded, early, limit)) return refuse();
            work = std::move(decoded);
            undo_predictor(work, p);
        } else if (name == "ASCIIHexDecode" || name == "AHx") {
            work = ascii_hex_decode(work);
        } else if (name == "ASCII85Decode" || name == "A85") {
            bool cut = false;
            work = ascii85_decode(work, limit, &cut);
            if (cut) return refuse();
        } else if (name == "RunLengthDecode" || name == "RL") {
            bool cut = false;
            work = run_length_decode(work, limit, &cut);
            if (cut) return refuse();
        } else if (name == "Crypt") {
            // Already decrypted with the document's key.
        } else {
            // Filters not handled here, such as image formats like DCTDecode, fail without a
            // warning and leave out untouched.
            return false;
        }
        // The hex decoder takes no limit, so its result is measured here.
        if (work.size() > limit) return refuse();
    }
    out = std::move(work);
    return true;
}

}  // namespace ovex::userland::velth::pdf
