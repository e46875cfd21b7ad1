/*
 * Checks the layers around raw deflate: the CRC-32 and Adler-32 checksums, the gzip member format
 * and the zlib stream format. Inputs are built by encoding known bytes and then altering header,
 * body or trailer bytes, so that a failure can be tied to a chosen cause. The decoders are held to
 * exact output, exact error messages and the amount of output left behind after a failure. The
 * gzip decoder appends to a caller's buffer and is wrapped by a small helper, while the zlib
 * decoder returns a result object and is called directly.
 */
#include <gtest/gtest.h>

#include "bytes/checksums.h"
#include "bytes/deflate.h"
#include "bytes/gzip_zlib.h"
#include "stream_tools.h"

using namespace ovex::bytes;
using namespace deflate_test;
namespace error_kind = ovex::error_kind;

namespace {

// A zlib stream of `in` with the given two header bytes.
Bytes zlib_of(const Bytes& in, std::uint8_t cmf = 0x78, std::uint8_t flg = 0x9C, int level = 6) {
    // The header bytes go in unchecked, so callers can pass bad ones. Read as a big-endian number,
    // a valid pair is a multiple of 31: 0x789C is 30876, or 31 * 996.
    Bytes z = {cmf, flg};
    deflate_append(in, level, z);
    std::uint32_t a = adler32_extend(in);
    // The checksum is stored high byte first, unlike the gzip trailer: 0x024D0127 becomes 02 4D 01
    // 27.
    for (int s = 24; s >= 0; s -= 8) z.push_back(std::uint8_t(a >> s));
    return z;
}

// On failure `out` can still hold bytes, so tests look at it in both cases.
struct GzipResult {
    bool ok;
    std::string error;
    Bytes out;
};

// Decodes into an empty vector, so `limit` and the final size can be compared directly.
GzipResult gunzip(const Bytes& in, std::size_t limit = SIZE_MAX) {
    GzipResult r;
    r.ok = gzip_decode(in, r.out, limit, &r.error);
    return r;
}

// The left side is taken by value, so the caller's vector stays as it was and calls can be nested.
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A gzip member with header flags and fields before the body.
Bytes gzip_with_header(const Bytes& in, std::uint8_t flags, const Bytes& fields) {
    // The encoder writes a plain 10-byte header with the flags at index 3, so optional fields
    // belong at index 10. The trailer covers only the uncompressed content and stays valid after
    // the insertion.
    Bytes g = gzip_encode(in, 6);
    g[3] = flags;
    g.insert(g.begin() + 10, fields.begin(), fields.end());
    return g;
}

}  // namespace

TEST(Checksums, KnownValuesAndExtension) {
    const Bytes abc = bytes_of("abc");
    EXPECT_EQ(crc32_extend(abc), 0x352441C2u);
    // The second argument is a finished checksum, not raw internal state, so results can be
    // chained without undoing the final inversion.
    EXPECT_EQ(crc32_extend(bytes_of("bc"), crc32_extend(bytes_of("a"))), 0x352441C2u);
    EXPECT_EQ(crc32_extend(Bytes{}), 0u);
    // By hand: the low half is 1 + 97 + 98 + 99 = 295 = 0x127, and the high half is 98 + 196 + 295
    // = 589 = 0x24D.
    EXPECT_EQ(adler32_extend(abc), 0x024D0127u);
    EXPECT_EQ(adler32_extend(bytes_of("bc"), adler32_extend(bytes_of("a"))), 0x024D0127u);
    EXPECT_EQ(adler32_extend(Bytes{}), 1u);
    // Adler sums near the modulus: 0xFF bytes past the reduction interval.
    Bytes ff(100000, 0xFF);
    // Reducing after each byte is slow but cannot overflow, which makes it a reference for code
    // that reduces less often.
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t c : ff) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    EXPECT_EQ(adler32_extend(ff), (b << 16) | a);
    // Every length up to a few folding steps against a bit-at-a-time CRC.
    Bytes r300 = random_bytes(300, 6);
    for (std::size_t n = 0; n <= r300.size(); ++n) {
        std::uint32_t c = 0xFFFFFFFF;
        for (std::size_t i = 0; i < n; ++i) {
            c ^= r300[i];
            // The term 0u - (c & 1) is all ones when the low bit is set and zero otherwise, so the
            // polynomial is applied without a branch.
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
        }
        ASSERT_EQ(crc32_extend(std::span<const std::uint8_t>(r300).first(n)), ~c) << n;
    }
    // Any split gives the same value.
    Bytes r = random_bytes(10007, 5);
    // Cut 0 makes the first piece empty, and 10006 leaves a last piece of one byte.
    for (std::size_t cut : {0u, 1u, 7u, 8u, 9u, 5552u, 10006u}) {
        std::span<const std::uint8_t> s(r);
        EXPECT_EQ(crc32_extend(s.subspan(cut), crc32_extend(s.first(cut))), crc32_extend(r));
        EXPECT_EQ(adler32_extend(s.subspan(cut), adler32_extend(s.first(cut))), adler32_extend(r));
    }
}

TEST(Gzip, EncodeEmptyIsTwentyBytes) {
    // Ten header bytes, two body bytes and eight trailer bytes. The body 03 00 is a final fixed
    // block holding only the end-of-block code, and the CRC and size of no data are both 0.
    EXPECT_EQ(gzip_encode({}, 6), (Bytes{0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 0xFF, 0x03, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(Gzip, MembersAndPadding) {
    const Bytes a = text_bytes(70000, 1), b = run_bytes(5000, 2);
    const Bytes two = cat(gzip_encode(a, 6), gzip_encode(b, 1));
    GzipResult r = gunzip(two);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out, cat(a, b));

    // Zero bytes after the last member count as padding and add nothing to the output.
    r = gunzip(cat(two, Bytes(100, 0)));
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out, cat(a, b));

    // A member needs at least 18 bytes, 10 of header and 8 of trailer. One stray byte is therefore
    // reported as truncated, while 18 of them are long enough to be looked at and rejected as
    // garbage.
    EXPECT_EQ(gunzip(cat(two, Bytes{1})).error, "truncated gzip member");
    EXPECT_EQ(gunzip(cat(two, Bytes(18, 'x'))).error, "garbage after the gzip stream");

    // The limit bounds the whole output, all members together: many small
    // members cannot add up past it.
    const Bytes aa = cat(gzip_encode(a, 6), gzip_encode(a, 6));
    // Two members of 70000 bytes fit a limit of 140000 exactly; at 139999 the second one fails.
    r = gunzip(aa, 2 * a.size());
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out.size(), 2 * a.size());
    r = gunzip(aa, 2 * a.size() - 1);
    EXPECT_EQ(r.error, "gzip: inflates past the size limit");
    // Only an upper bound is checked, because the decoder may stop before the buffer reaches the
    // limit.
    EXPECT_LE(r.out.size(), 2 * a.size() - 1);
    EXPECT_EQ(gunzip(aa, a.size()).error, "gzip: inflates past the size limit");
    EXPECT_EQ(gunzip(gzip_encode(a, 6), a.size() - 1).error, "gzip: inflates past the size limit");
    // Empty members after the limit is reached add nothing, so they pass.
    r = gunzip(cat(gzip_encode(a, 6), gzip_encode({}, 6)), a.size());
    EXPECT_TRUE(r.ok) << r.error;
    Bytes many;
    // One member inflates to 1 MiB, well under the 64 MiB limit below, so only the running total
    // of the 300 members can trip it.
    const Bytes mib = gzip_encode(Bytes(1 << 20, 0), 9);
    for (int i = 0; i < 300; i++) many.insert(many.end(), mib.begin(), mib.end());
    r = gunzip(many, std::size_t(64) << 20);
    EXPECT_EQ(r.error, "gzip: inflates past the size limit");
    EXPECT_LE(r.out.size(), std::size_t(64) << 20);
    // The limit counts what this call appends, not what out held before.
    Bytes out(10, 7);
    std::string error;
    // The vector starts with 10 bytes and gains 70000 under a limit of 70000, so it ends at 70010.
    EXPECT_TRUE(gzip_decode(gzip_encode(a, 6), out, a.size(), &error)) << error;
    EXPECT_EQ(out.size(), 10 + a.size());
}

TEST(Gzip, HeaderFields) {
    const Bytes in = bytes_of("header fields come before the body");
    // Fields must follow the order the format fixes: extra, name, comment, header CRC. The extra
    // field starts with its length, low byte first, so {3, 0} announces three bytes. The zero
    // ending a name is appended by hand, as a std::string built from a literal drops it. Flags
    // 0x1E are 0x02, 0x04, 0x08 and 0x10 together.
    struct Row {
        const char* name;
        std::uint8_t flags;
        Bytes fields;
    } rows[] = {
        {"extra", 0x04, {3, 0, 'a', 'b', 'c'}},
        {"name", 0x08, bytes_of(std::string("file.txt") + '\0')},
        {"comment", 0x10, bytes_of(std::string("a comment") + '\0')},
        {"wrong header CRC, not checked", 0x02, {0xDE, 0xAD}},
        {"all four", 0x1E, cat(cat(Bytes{1, 0, 'x'}, bytes_of(std::string("n") + '\0')),
                                 cat(bytes_of(std::string("c") + '\0'), Bytes{0x12, 0x34}))},
        {"text flag ignored", 0x01, {}},
    };
    for (const Row& row : rows) {
        GzipResult r = gunzip(gzip_with_header(in, row.flags, row.fields));
        EXPECT_TRUE(r.ok) << row.name << ": " << r.error;
        EXPECT_EQ(r.out, in) << row.name;
    }
}

TEST(Gzip, Failures) {
    const Bytes in = text_bytes(3000, 4);
    const Bytes g = gzip_encode(in, 6);
    // Copies the good member and changes one byte, leaving `g` usable for the other rows.
    auto with = [&](std::size_t at, std::uint8_t v) {
        Bytes c = g;
        c[at] = v;
        return c;
    };
    Bytes size_altered = g;
    // The last byte is the top byte of the little-endian size, so 3000 turns into 3000 + 2^24
    // while the CRC still matches.
    size_altered.back() ^= 1;
    Bytes both_altered = size_altered;
    // The CRC starts eight bytes before the end. With both fields wrong, the message shows which
    // one is compared first.
    both_altered[g.size() - 8] ^= 1;
    Bytes unterminated_name = g;
    unterminated_name.resize(30);
    unterminated_name[3] = 0x08;
    // From offset 10 to the end there is no zero byte, so the search for the end of the name runs
    // out of input.
    std::fill(unterminated_name.begin() + 10, unterminated_name.end(), 'n');
    // 18 bytes is the shortest input that gets past the length check, so the header fields are
    // really parsed.
    Bytes cut_body(g.begin(), g.begin() + 18);
    cut_body[3] = 0x04;  // an XLEN of 255 runs past the end
    cut_body[10] = 0xFF;
    cut_body[11] = 0x00;
    // The two crafted bodies are eight bytes long, which with the header makes 18 and again passes
    // the length check. Body 0x07 is a final block of type 3; the stored one announces 16 bytes
    // but has three. Errors from the inflater carry a "gzip: " prefix, while those of the framing
    // do not.
    struct Row {
        const char* name;
        Bytes data;
        const char* message;
    } rows[] = {
        {"empty", {}, "empty gzip stream"},
        {"short", Bytes(g.begin(), g.begin() + 17), "truncated gzip member"},
        {"magic", with(0, 0x1E), "not gzip data (no 1f 8b magic)"},
        {"method", with(2, 7), "gzip member is not deflate"},
        {"reserved flags", with(3, 0x20), "gzip header has reserved flags set"},
        {"name runs off the end", unterminated_name, "truncated gzip header"},
        {"extra runs off the end", cut_body, "truncated gzip header"},
        {"bad body", cat(Bytes(g.begin(), g.begin() + 10), Bytes{0x07, 0, 0, 0, 0, 0, 0, 0}),
         "gzip: reserved deflate block type"},
        {"stored body cut", cat(Bytes(g.begin(), g.begin() + 10), Bytes{0x01, 0x10, 0x00, 0xEF, 0xFF, 1, 2, 3}),
         "gzip: stored block runs past end"},
        {"no trailer", Bytes(g.begin(), g.end() - 1), "truncated gzip trailer"},
        {"size", size_altered, "gzip size does not match the trailer"},
        {"CRC checked first", both_altered, "gzip CRC-32 does not match: the data is damaged"},
    };
    for (const Row& row : rows) {
        GzipResult r = gunzip(row.data);
        EXPECT_FALSE(r.ok) << row.name;
        EXPECT_EQ(r.error, row.message) << row.name;
    }
    // After a failure the bytes appended so far are kept.
    Bytes out = bytes_of("before");
    // The size is compared after the whole body has been inflated, so the 3000 decoded bytes stay
    // behind the six that were there.
    EXPECT_FALSE(gzip_decode(size_altered, out));
    EXPECT_EQ(out.size(), 6 + in.size());
}

TEST(Zlib, HeadersAndChecks) {
    const Bytes in = text_bytes(20000, 6);
    auto ok = zlib_decode(zlib_of(in));
    ASSERT_TRUE(ok.ok) << ok.error.message;
    EXPECT_EQ(*ok, in);
    // Bytes after the checksum are ignored here, whereas gzip_decode rejects nonzero bytes after
    // its last member.
    auto extra = zlib_decode(cat(zlib_of(in), bytes_of("trailing")));
    ASSERT_TRUE(extra.ok);
    EXPECT_EQ(*extra, in);
    // 0x08 0x1D: method 8, the smallest window; not checked.
    ASSERT_TRUE(zlib_decode(zlib_of(in, 0x08, 0x1D)).ok);

    Bytes z = zlib_of(in);
    Bytes bad_adler = z;
    bad_adler.back() ^= 0x80;
    // Headers 0x7785 (31 * 987) and 0x78BB (31 * 997) pass the multiple-of-31 check, so the method
    // and the dictionary flag 0x20 are what fails. 0x789D leaves a remainder of 1. Five bytes
    // cannot hold a two-byte header and a four-byte checksum.
    struct Row {
        const char* name;
        Bytes data;
        ovex::ErrorKind kind;
        const char* message;
    } rows[] = {
        {"five bytes", {0x78, 0x9C, 0x03, 0x00, 0x00}, error_kind::corrupt, "zlib stream too short"},
        {"method 7", zlib_of(in, 0x77, 0x85), error_kind::corrupt, "not a deflate stream"},
        {"78 9D", zlib_of(in, 0x78, 0x9D), error_kind::corrupt, "bad zlib header check"},
        {"78 BB", zlib_of(in, 0x78, 0xBB), error_kind::unsupported, "zlib preset dictionary"},
        {"body", {0x78, 0x9C, 0x07, 0, 0, 0, 0}, error_kind::corrupt, "reserved deflate block type"},
        {"no checksum", Bytes(z.begin(), z.end() - 1), error_kind::corrupt, "zlib stream ends before its checksum"},
        {"checksum", bad_adler, error_kind::corrupt, "zlib checksum does not match: the data is damaged"},
    };
    for (const Row& row : rows) {
        auto r = zlib_decode(row.data);
        EXPECT_FALSE(r.ok) << row.name;
        // The kind is compared too: a preset dictionary is valid zlib that is not supported, not
        // damaged data.
        EXPECT_EQ(r.error.kind, row.kind) << row.name;
        EXPECT_EQ(r.error.message, row.message) << row.name;
    }
}

TEST(Zlib, OptionalLimitCutsTheOutput) {
    const Bytes in = text_bytes(200000, 8);
    const Bytes z = zlib_of(in);
    // Starts as true, so the check below shows that a complete decode clears it.
    bool cut = true;
    auto whole = zlib_decode(z, in.size(), &cut);
    ASSERT_TRUE(whole.ok);
    EXPECT_EQ(*whole, in);
    EXPECT_FALSE(cut);
    // Cut exactly at the limit, wherever it falls (inside a match too).
    for (std::size_t limit : {std::size_t(0), std::size_t(1), std::size_t(1000), std::size_t(65537), in.size() - 1}) {
        auto r = zlib_decode(z, limit, &cut);
        ASSERT_TRUE(r.ok) << limit << ": " << r.error.message;
        EXPECT_TRUE(cut) << limit;
        EXPECT_EQ(*r, Bytes(in.begin(), in.begin() + limit)) << limit;
    }
    // Also through a stored block.
    const Bytes random = random_bytes(100000, 9);
    auto r = zlib_decode(zlib_of(random), 50001, &cut);
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(cut);
    EXPECT_EQ(*r, Bytes(random.begin(), random.begin() + 50001));
    // A limit with nobody to tell of the cut is a failure.
    auto fail = zlib_decode(z, 1000);
    EXPECT_FALSE(fail.ok);
    EXPECT_EQ(fail.error.message, "inflates past the size limit");
}

TEST(Zlib, InflateExact) {
    // Content ending in a literal, and content ending in a long match.
    Bytes lit = cat(text_bytes(3000, 10), bytes_of("#"));
    // One literal and then a long run of a single byte, which ends the stream in a match.
    Bytes match = cat(bytes_of("q"), Bytes(2999, 'z'));
    std::size_t produced = 0;
    // Must hold the larger content, 3001 bytes, plus the one spare byte offered below.
    Bytes buf(4000);
    for (const Bytes* content : {&lit, &match}) {
        Bytes z = zlib_of(*content);
        EXPECT_TRUE(zlib_inflate_exact(z, buf.data(), content->size(), &produced));
        EXPECT_EQ(produced, content->size());
        EXPECT_TRUE(std::equal(content->begin(), content->end(), buf.begin()));
        // Spare room is no error: `produced` gives the real size. inflate_exact differs, as it
        // fails when the size is not met.
        EXPECT_TRUE(zlib_inflate_exact(z, buf.data(), content->size() + 1, &produced));
        EXPECT_EQ(produced, content->size());
    }
    // With one byte too few, a stream ending in a literal stops at the full buffer and reports
    // success. One ending in a match fails, because the match does not fit.
    EXPECT_TRUE(zlib_inflate_exact(zlib_of(lit), buf.data(), lit.size() - 1, &produced));
    EXPECT_EQ(produced, lit.size() - 1);
    EXPECT_FALSE(zlib_inflate_exact(zlib_of(match), buf.data(), match.size() - 1, &produced));

    // A marker value: failures in the header leave `produced` alone, while a body that fails at
    // once sets it to 0.
    produced = 77;
    EXPECT_FALSE(zlib_inflate_exact(zlib_of(lit, 0x78, 0x9D), buf.data(), lit.size(), &produced));
    EXPECT_FALSE(zlib_inflate_exact(Bytes{0x78}, buf.data(), 1, &produced));
    EXPECT_EQ(produced, 77u);
    EXPECT_FALSE(zlib_inflate_exact(Bytes{0x78, 0x9C, 0x07}, buf.data(), 10, &produced));
    EXPECT_EQ(produced, 0u);
}
