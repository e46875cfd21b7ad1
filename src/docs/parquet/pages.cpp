// Parquet column chunks: opening a chunk, reading its pages (dictionary and
// data) and decoding plain and RLE/bit-packed hybrid values.
#include <algorithm>
#include <cstring>

#include "docs/parquet/decompress.h"
#include "docs/parquet/parquet.h"

namespace ovex::docs::parquet {

using namespace userland::velth;

namespace {

// This is 67,108,864 entries, at which a single level vector of 32-bit ints already takes 256 MiB.
constexpr std::int64_t kMaxPageEntries = std::int64_t(1) << 26;

// Builds the number byte by byte, so neither the alignment of p nor the host's byte order matters:
// 01 02 00 00 gives 513. It reads four bytes unchecked, so the caller must have measured the room
// first.
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// The bit width needed to store values from 0 to v: 1 gives 1, 3 gives 2, 4 gives 3, and 0 or less
// gives 0.
int bits_of(std::int32_t v) {
    int n = 0;
    while (v > 0) {
        ++n;
        v >>= 1;
    }
    return n;
}

// Serves the error text at the end of decode_page, which handles encodings 0, 2 and 8 before it
// gets there.
const char* encoding_name(std::int64_t e) {
    switch (e) {
        case 3: return "RLE";
        case 4: return "BIT_PACKED";
        case 5: return "DELTA_BINARY_PACKED";
        case 6: return "DELTA_LENGTH_BYTE_ARRAY";
        case 7: return "DELTA_BYTE_ARRAY";
        case 9: return "BYTE_STREAM_SPLIT";
        default: return "an unknown encoding";
    }
}

// Fills out with count levels. A column whose max_level is 0 stores no level bytes, so its levels
// are made up as zeros and p is never read; the rest of the code can then index both level vectors
// without asking whether the column has them.
bool read_levels(const std::uint8_t* p, const std::uint8_t* end, std::int32_t max_level, std::size_t count,
                 std::vector<std::int32_t>& out, std::string& error) {
    out.clear();
    if (max_level < 1) {
        out.assign(count, 0);
        return true;
    }
    std::vector<std::uint32_t> raw;
    if (!decode_rle_hybrid(p, end, bits_of(max_level), count, raw, error)) return false;
    out.assign(raw.begin(), raw.end());
    return true;
}

// Levels and values of one data page, its body already decompressed where
// the values lie.
bool decode_page(Parquet& file, Column& c, std::int64_t num_values, std::int64_t encoding, const std::uint8_t* rep,
                 const std::uint8_t* rep_end, const std::uint8_t* def, const std::uint8_t* def_end,
                 const std::uint8_t* vals, const std::uint8_t* vals_end, std::string& error) {
    const SchemaLeaf& leaf = file.leaves[c.leaf];
    // Levels are held one int per entry, and a run of a few bytes can
    // claim billions: a page's count is held to what a writer makes.
    if (num_values > kMaxPageEntries) {
        error = "a page of '" + leaf.top_name + "' claims " + std::to_string(num_values) + " entries";
        return false;
    }
    // values_left counts entries, nulls included, not stored values. load_next_page stops reading
    // the chunk once it reaches zero.
    c.values_left -= num_values;
    std::size_t count = std::size_t(num_values < 0 ? 0 : num_values);
    if (!read_levels(rep, rep_end, leaf.max_rep, count, c.rep_levels, error)) return false;
    if (!read_levels(def, def_end, leaf.max_def, count, c.def_levels, error)) return false;
    // Nulls and empty lists take a level entry but no stored value, so the value decoder must be
    // asked for the entries at max_def alone. With max_def 1 and levels 1 0 1, three entries hold
    // two values.
    std::size_t present = 0;
    for (std::int32_t d : c.def_levels) present += d == leaf.max_def;
    c.values.clear();
    if (encoding == 0) return decode_plain(leaf, vals, vals_end, present, c.values, error);
    if (encoding == 2 || encoding == 8) {
        // A page without a present value may leave out even the bit width byte, so vals[0] can't
        // be read before this check.
        if (vals == vals_end) {
            if (present == 0) return true;
            error = "dictionary indices are missing";
            return false;
        }
        std::vector<std::uint32_t> indices;
        // The first byte is the bit width of the indices and the runs start after it. A width of 0
        // yields index 0 throughout, which suits a dictionary of one entry.
        if (!decode_rle_hybrid(vals + 1, vals_end, vals[0], present, indices, error)) return false;
        c.values.reserve(present);
        for (std::uint32_t i : indices) {
            // This also catches a page that arrives before its dictionary, as the dictionary is
            // then empty and index 0 is already past it.
            if (i >= c.dictionary.size()) {
                error = "a dictionary index past the dictionary of '" + leaf.top_name + "'";
                return false;
            }
            c.values.push_back(c.dictionary[i]);
        }
        return true;
    }
    error = "the values of '" + leaf.top_name + "' are " + encoding_name(encoding) + ", which is not read";
    return false;
}

}  // namespace

// Decodes exactly count numbers from a series of runs, each led by a variable-length header. The
// low bit of the header picks the kind: odd is a bit-packed run of groups of eight values, even is
// one value repeated. Input that ends before count fails, while bytes left over after count are
// ignored. On failure out may hold a partial result.
bool decode_rle_hybrid(const std::uint8_t* p, const std::uint8_t* end, int bit_width, std::size_t count,
                       std::vector<std::uint32_t>& out, std::string& error) {
    out.clear();
    if (bit_width == 0) {
        out.assign(count, 0);
        return true;
    }
    if (bit_width > 32) {
        error = "a bit width over 32";
        return false;
    }
    // The count comes from the file: grow as runs arrive, not all at once.
    out.reserve(std::min<std::size_t>(count, std::size_t(end - p) * 8 + 8));
    // Shifting in 64 bits and naming the 32-bit case apart keeps the mask right for the whole
    // range of 1 to 32 bits.
    const std::uint64_t mask = bit_width == 32 ? 0xFFFFFFFFu : (std::uint64_t(1) << bit_width) - 1;
    while (out.size() < count) {
        if (p >= end) {
            error = "levels or indices end before their count";
            return false;
        }
        std::uint64_t header = 0;
        // The header comes seven bits at a time, lowest first, with the high bit meaning that more
        // follow. C8 01 gives 72 + 128 = 200, an even header, so a value repeated 100 times.
        // Stopping at six bytes holds the header under 2^42, so the products below can't overflow
        // 64 bits.
        for (int i = 0;; ++i) {
            if (p >= end || i == 6) {
                error = "a run header is damaged";
                return false;
            }
            std::uint8_t b = *p++;
            header |= std::uint64_t(b & 0x7F) << (7 * i);
            if (!(b & 0x80)) break;
        }
        if (header & 1) {
            std::uint64_t groups = header >> 1;
            std::uint64_t run_bytes = groups * std::uint64_t(bit_width);
            // The whole run is checked here once, which is what lets the unpacking loop index p
            // without further tests.
            if (run_bytes > std::uint64_t(end - p)) {
                error = "a bit-packed run is cut short";
                return false;
            }
            std::uint64_t total = groups * 8;
            // Packed runs come in multiples of eight, so the last may carry padding: for a count
            // of 10, two groups hold 16 values and the final 6 are dropped.
            for (std::uint64_t k = 0; k < total && out.size() < count; ++k) {
                std::uint64_t bit = k * std::uint64_t(bit_width);
                std::uint64_t v = 0;
                // A value may straddle bytes, so it is gathered in pieces from the low bits up. At
                // width 3, value 2 starts at bit 6: two bits come from the top of byte 0, then one
                // from the bottom of byte 1, placed at bit 2.
                for (int got = 0; got < bit_width;) {
                    std::uint64_t byte = (bit + std::uint64_t(got)) >> 3;
                    int shift = int((bit + std::uint64_t(got)) & 7);
                    int take = std::min(8 - shift, bit_width - got);
                    v |= std::uint64_t((p[byte] >> shift) & ((1u << take) - 1)) << got;
                    got += take;
                }
                out.push_back(std::uint32_t(v & mask));
            }
            // Skips the full run even when count was reached partway through it.
            p += run_bytes;
        } else {
            // The repeated value is stored in whole bytes, rounded up: a width of 9 takes 2 bytes.
            std::size_t width = std::size_t(bit_width + 7) / 8;
            if (width > std::size_t(end - p)) {
                error = "a repeated run is cut short";
                return false;
            }
            std::uint32_t v = 0;
            for (std::size_t k = 0; k < width; ++k) v |= std::uint32_t(p[k]) << (8 * k);
            p += width;
            // A header can claim a far longer run than is wanted, so it is cut to what count still
            // lacks before memory is taken.
            std::uint64_t n = std::min<std::uint64_t>(header >> 1, count - out.size());
            out.insert(out.end(), std::size_t(n), v);
        }
    }
    return true;
}

// Decodes count values laid end to end, for data pages and for dictionary pages alike. count comes
// from the file, so the fixed-size types compare it with the bytes at hand before the loop, and
// the byte arrays check as they go. Bytes beyond the last value are ignored.
bool decode_plain(const SchemaLeaf& leaf, const std::uint8_t* p, const std::uint8_t* end, std::size_t count,
                  std::vector<Value>& out, std::string& error) {
    out.clear();
    std::size_t avail = std::size_t(end - p);
    // Dividing avail instead of multiplying count keeps a huge count from wrapping round and
    // passing. With 10 bytes and width 4, two values fit and a count of 3 fails.
    auto fixed = [&](std::size_t width) {
        if (count > avail / width) {
            error = "values end early";
            return false;
        }
        return true;
    };
    switch (leaf.physical_type) {
        case 0:
            // Booleans take one bit, lowest bit first: value 9 is bit 1 of the second byte.
            if (count > avail * 8) {
                error = "booleans end early";
                return false;
            }
            for (std::size_t i = 0; i < count; ++i) out.push_back(make_bool((p[i >> 3] >> (i & 7)) & 1));
            return true;
        case 1:
            if (!fixed(4)) return false;
            // The cast to int32 restores the sign before widening, so FF FF FF FF becomes -1 and
            // not 4294967295.
            for (std::size_t i = 0; i < count; ++i) out.push_back(make_int(std::int32_t(le32(p + 4 * i))));
            return true;
        case 2:
            if (!fixed(8)) return false;
            for (std::size_t i = 0; i < count; ++i)
                out.push_back(make_int(std::int64_t(std::uint64_t(le32(p + 8 * i)) | std::uint64_t(le32(p + 8 * i + 4)) << 32)));
            return true;
        case 4:
            if (!fixed(4)) return false;
            for (std::size_t i = 0; i < count; ++i) {
                std::uint32_t bits = le32(p + 4 * i);
                float f;
                // Copying the bytes reinterprets the bits as a float without breaking the aliasing
                // rules, which a pointer cast would.
                std::memcpy(&f, &bits, 4);
                out.push_back(make_real(f));
            }
            return true;
        case 5:
            if (!fixed(8)) return false;
            for (std::size_t i = 0; i < count; ++i) {
                std::uint64_t bits = std::uint64_t(le32(p + 8 * i)) | std::uint64_t(le32(p + 8 * i + 4)) << 32;
                double d;
                std::memcpy(&d, &bits, 8);
                out.push_back(make_real(d));
            }
            return true;
        case 6:
        case 7: {
            // A length-prefixed value takes at least four bytes, so a large count can't justify
            // reserving more than the bytes could hold.
            out.reserve(std::min(count, avail + 1));
            std::size_t width = leaf.type_length < 1 ? 0 : std::size_t(leaf.type_length);
            for (std::size_t i = 0; i < count; ++i) {
                // Type 6 carries a four-byte length before each value; type 7 has none and takes
                // its width from the schema.
                std::size_t n = width;
                if (leaf.physical_type == 6) {
                    if (end - p < 4) {
                        error = "values end early";
                        return false;
                    }
                    n = le32(p);
                    p += 4;
                }
                if (n > std::size_t(end - p)) {
                    error = "a value runs past its page";
                    return false;
                }
                // Text must be both type 6 and marked as a string by the schema; other byte
                // values, fixed-width ones included, come out as raw bytes.
                if (leaf.physical_type == 6 && leaf.is_string) out.push_back(make_string(reinterpret_cast<const char*>(p), n));
                else out.push_back(make_bytes(std::vector<std::uint8_t>(p, p + n)));
                p += n;
            }
            return true;
        }
        default: error = std::string(physical_type_name(leaf.physical_type)) + " values are not read"; return false;
    }
}

// Puts the column's cursor at the start of its chunk in row_group and drops what the previous
// chunk left behind. row_group must be below file.row_groups.size(), which load_next_page checks
// before calling. A chunk outside the file fails before the column is touched.
bool open_column_chunk(Parquet& file, Column& c, std::size_t row_group, std::string& error) {
    const TFields& meta = *file.row_groups[row_group][c.leaf];
    std::int64_t data = field_int(meta, 9, -1);
    std::int64_t dict = field_int(meta, 11, -1);
    // A dictionary page has to be read before the pages that index it, so reading starts there
    // when one lies ahead of the data: dict 4 and data 120 start at 4. A missing or zero dict
    // falls back to data.
    std::int64_t start = dict >= 1 && dict < data ? dict : data;
    std::int64_t size = field_int(meta, 7, -1);
    std::int64_t file_size = std::int64_t(file.bytes.size());
    // size is compared with the room left, not added to start, since the sum of two large
    // file-supplied numbers could overflow.
    if (start < 0 || size < 0 || start > file_size || size > file_size - start) {
        error = "a column chunk lies outside the file";
        return false;
    }
    c.pos = start;
    c.end = start + size;
    c.values_left = field_int(meta, 5, 0);
    c.codec = std::int32_t(field_int(meta, 4, 0));
    // A dictionary belongs to its own chunk; keeping the old one would let indices of the new
    // chunk resolve to values of another row group.
    c.dictionary.clear();
    c.rep_levels.clear();
    c.def_levels.clear();
    c.values.clear();
    c.level_pos = c.value_pos = 0;
    c.row_group = row_group;
    c.chunk_open = true;
    return true;
}

// Moves the column to its next data page that has entries, crossing into later row groups as
// needed. True means the level and value vectors are fresh and both positions are 0. False with an
// empty error means the column is finished; false with a message means damage. The old page's
// vectors are replaced, so callers must have used up its entries.
bool load_next_page(Parquet& file, Column& c, std::string& error) {
    const SchemaLeaf& leaf = file.leaves[c.leaf];
    const std::uint8_t* base = reinterpret_cast<const std::uint8_t*>(file.bytes.data());
    std::vector<std::uint8_t> body;
    for (;;) {
        while (c.chunk_open && c.values_left > 0 && c.pos < c.end) {
            // The header's length isn't known beforehand, so the reader is bounded by the chunk's
            // end and its final position tells where the page body starts.
            ThriftCompactReader reader(base + c.pos, std::size_t(c.end - c.pos));
            auto header = reader.read_struct(0);
            if (reader.failed) {
                error = "a page header of '" + leaf.top_name + "' is damaged";
                return false;
            }
            std::int64_t type = field_int(*header, 1, -1);
            std::int64_t uncompressed = field_int(*header, 2, 0);
            const std::uint8_t* start = reader.position();
            std::int64_t room = std::int64_t(base + c.end - start);
            const TVal* cs = find_field(*header, 3);
            // A size that is absent or of another kind becomes -1 and is refused below, as the
            // next page couldn't be found without it.
            std::int64_t compressed = cs && cs->kind == Int ? cs->integer : -1;
            if (compressed < 0 || compressed > room) {
                error = "a page of '" + leaf.top_name + "' runs past its chunk";
                return false;
            }
            // The cursor moves past the page before its type is looked at, so a page of a type not
            // handled below is skipped and the loop still advances.
            c.pos = std::int64_t(start - base) + compressed;
            const std::uint8_t* page_end = start + compressed;
            std::size_t expected = std::size_t(uncompressed < 0 ? 0 : uncompressed);
            if (type == 0) {
                const TVal* h = find_field(*header, 5);
                if (!h || h->kind != Struct) {
                    error = "a data page has no header";
                    return false;
                }
                std::int64_t n = field_int(*h->fields, 1, 0);
                std::int64_t enc = field_int(*h->fields, 2, 0);
                if (!decompress_page(c.codec, start, std::size_t(compressed), expected, body, error)) return false;
                const std::uint8_t* p = body.data();
                const std::uint8_t* e = p + body.size();
                // Empty ranges stand for levels the column doesn't have; read_levels doesn't look
                // at them when the maximum is 0.
                const std::uint8_t *rep = p, *rep_end = p, *def = p, *def_end = p;
                if (leaf.max_rep >= 1) {
                    // In this page type the levels sit inside the decompressed body, each block
                    // led by a four-byte length. The test for four bytes must come first, as le32
                    // and the subtraction both rely on it.
                    if (e - p < 4 || le32(p) > std::uint64_t(e - p - 4)) {
                        error = "the repetition levels of '" + leaf.top_name + "' are cut short";
                        return false;
                    }
                    rep = p + 4;
                    rep_end = rep + le32(p);
                    p = rep_end;
                }
                if (leaf.max_def >= 1) {
                    if (e - p < 4 || le32(p) > std::uint64_t(e - p - 4)) {
                        error = "the definition levels of '" + leaf.top_name + "' are cut short";
                        return false;
                    }
                    def = p + 4;
                    def_end = def + le32(p);
                    p = def_end;
                }
                if (!decode_page(file, c, n, enc, rep, rep_end, def, def_end, p, e, error)) return false;
                // A page without entries gives the caller nothing to stand on, so the loop goes on
                // to the next one.
                if (n > 0) {
                    c.level_pos = c.value_pos = 0;
                    return true;
                }
            } else if (type == 3) {
                const TVal* h = find_field(*header, 8);
                if (!h || h->kind != Struct) {
                    error = "a data page has no header";
                    return false;
                }
                const TFields& f = *h->fields;
                std::int64_t n = field_int(f, 1, 0);
                std::int64_t enc = field_int(f, 4, 0);
                std::int64_t def_len = field_int(f, 5, 0);
                std::int64_t rep_len = field_int(f, 6, 0);
                // A missing flag counts as compressed.
                std::int64_t is_compressed = field_int(f, 7, 1);
                // Subtracting def_len before comparing rep_len keeps the sum from overflowing and
                // holds both blocks within the page.
                if (def_len < 0 || rep_len < 0 || def_len > compressed || rep_len > compressed - def_len) {
                    error = "a v2 page's level lengths are damaged";
                    return false;
                }
                // Here the levels lie ahead of the values, uncompressed and without length
                // prefixes, repetition first although its length is read second.
                const std::uint8_t* rep = start;
                const std::uint8_t* def = rep + rep_len;
                const std::uint8_t* vals = def + def_len;
                const std::uint8_t* vals_end = page_end;
                if (is_compressed != 0) {
                    // The uncompressed size covers the levels too, so they are taken off: 1000
                    // with 40 and 10 bytes of levels leaves 950 for the values.
                    std::int64_t left = uncompressed - def_len - rep_len;
                    if (!decompress_page(c.codec, vals, std::size_t(page_end - vals), std::size_t(left < 0 ? 0 : left), body,
                                         error))
                        return false;
                    vals = body.data();
                    vals_end = vals + body.size();
                }
                if (!decode_page(file, c, n, enc, rep, def, def, def + def_len, vals, vals_end, error))
                    return false;
                if (n > 0) {
                    c.level_pos = c.value_pos = 0;
                    return true;
                }
            } else if (type == 2) {
                const TVal* h = find_field(*header, 7);
                if (!h || h->kind != Struct) {
                    error = "a dictionary page has no header";
                    return false;
                }
                // Fills the dictionary and keeps looping, since the caller wants a data page.
                // values_left stays as it is, because dictionary entries aren't rows.
                if (!decompress_page(c.codec, start, std::size_t(compressed), expected, body, error)) return false;
                std::int64_t n = field_int(*h->fields, 1, 0);
                if (!decode_plain(leaf, body.data(), body.data() + body.size(), std::size_t(n < 0 ? 0 : n), c.dictionary,
                                  error))
                    return false;
            }
        }
        // A column that was never opened starts at row group 0, otherwise the one after the
        // current chunk is next.
        std::size_t next = c.chunk_open ? c.row_group + 1 : 0;
        if (next >= file.row_groups.size()) {
            // The empty message is what tells callers that this is the end of the data and not a
            // failure.
            error.clear();
            return false;
        }
        if (!open_column_chunk(file, c, next, error)) return false;
    }
}

}  // namespace ovex::docs::parquet
