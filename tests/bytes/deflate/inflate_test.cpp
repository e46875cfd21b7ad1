#include "bytes/inflate.h"

#include <gtest/gtest.h>

#include "bytes/deflate.h"
#include "stream_tools.h"

using namespace ovex::bytes;
using namespace deflate_test;

namespace {

struct Outcome {
    bool ok;
    std::string error;
    Bytes out;
    std::size_t end = 0;
};

Outcome run(const Bytes& in, std::size_t offset = 0, std::size_t limit = SIZE_MAX, Bytes prefix = {}) {
    Outcome r;
    r.out = std::move(prefix);
    r.ok = inflate_append(in, offset, r.out, &r.end, 0, &r.error, limit);
    return r;
}

// Fixed block: literal 'a', then whatever `tail` adds.
Bits fixed_after_a() {
    Bits b;
    b.block(true, 1).fixed_symbol('a');
    return b;
}

struct CraftedRow {
    const char* name;
    Bytes stream;
    const char* message;
    // The failure sits inside a Huffman block, so trailing bytes change
    // nothing: the row is also run with a tail long enough for the fast loop.
    bool inside_huffman = false;
};

std::vector<CraftedRow> crafted_rows() {
    std::vector<CraftedRow> rows;
    rows.push_back({"empty input", {}, "truncated deflate stream"});
    rows.push_back({"stored header without LEN", {0x01, 0x05}, "truncated stored block"});
    rows.push_back({"NLEN not the complement", {0x01, 0x05, 0x00, 0xFA, 0xFE, 'a', 'b', 'c', 'd', 'e'},
                    "stored block length check failed"});
    rows.push_back({"stored bytes missing", {0x01, 0x05, 0x00, 0xFA, 0xFF, 'a', 'b'}, "stored block runs past end"});
    rows.push_back({"block type 3", {0x07}, "reserved deflate block type"});
    {
        Bits b;
        b.block(true, 2).put(30, 5).put(0, 5).put(0, 4);
        rows.push_back({"HLIT 30", b.done(), "too many length or distance codes"});
    }
    {
        Bits b;
        b.block(true, 2).put(0, 5).put(30, 5).put(0, 4);
        rows.push_back({"HDIST 30", b.done(), "too many length or distance codes"});
    }
    {
        Bits b;
        b.block(true, 2).put(0, 5).put(0, 5);
        rows.push_back({"HCLEN missing", b.done(), "truncated deflate stream"});
    }
    {
        // Three code-length codes of length 1.
        Bits b;
        b.block(true, 2).put(0, 5).put(0, 5).put(0, 4).put(1, 3).put(1, 3).put(1, 3).put(0, 3);
        rows.push_back({"code-length code over-subscribed", b.done(), "bad code length code"});
    }
    {
        // Only symbol 0 has a code ("0"); the next bit is 1.
        Bits b;
        b.block(true, 2).put(0, 5).put(0, 5).put(0, 4).put(0, 3).put(0, 3).put(0, 3).put(1, 3);
        b.put(1, 1).put(0xFFFF, 16);
        rows.push_back({"no code-length code matches", b.done(), "bad code length symbol"});
    }
    {
        Bits b;
        dynamic_header(b, true, 0, 0, {{16, 2, 0}});
        rows.push_back({"repeat first", b.done(), "repeat with no previous length"});
    }
    {
        Bits b;
        dynamic_header(b, true, 0, 0, {{18, 7, 127}, {18, 7, 127}});
        rows.push_back({"zeros past the count", b.done(), "code lengths run past their count"});
    }
    {
        Bits b;
        dynamic_header(b, true, 0, 0, {{18, 7, 127}, {18, 7, 109}});
        rows.push_back({"no end of block", b.done(), "no end-of-block code"});
    }
    {
        // Three literal/length codes of length 1.
        std::vector<unsigned> lengths(258, 0);
        lengths[0] = lengths[1] = lengths[256] = 1;
        Bits b;
        dynamic_header(b, true, 0, 0, plain_lengths(lengths));
        rows.push_back({"literal/length code over-subscribed", b.done(), "bad Huffman code lengths"});
    }
    {
        // Literal/length codes fine; three distance codes of length 1.
        std::vector<unsigned> lengths(257 + 3, 0);
        lengths['x'] = 1;
        lengths[256] = 1;
        lengths[257] = lengths[258] = lengths[259] = 1;
        Bits b;
        dynamic_header(b, true, 0, 2, plain_lengths(lengths));
        rows.push_back({"distance code over-subscribed", b.done(), "bad Huffman code lengths"});
    }
    rows.push_back({"cut inside a fixed block", {0x03}, "bad literal/length symbol"});
    {
        // An incomplete literal/length code, then a bit pattern it lacks.
        std::vector<unsigned> lengths(258, 0);
        lengths['a'] = 2;
        lengths[256] = 2;
        Bits b;
        dynamic_header(b, true, 0, 0, plain_lengths(lengths));
        b.code(3, 2);
        rows.push_back({"unassigned literal/length code", b.done(), "bad literal/length symbol", true});
    }
    rows.push_back({"symbol 286", fixed_after_a().fixed_symbol(286).done(), "invalid length symbol", true});
    rows.push_back({"symbol 287", fixed_after_a().fixed_symbol(287).done(), "invalid length symbol", true});
    rows.push_back({"distance code 30", fixed_after_a().fixed_symbol(257).fixed_distance(30).done(),
                    "invalid distance symbol", true});
    rows.push_back({"distance code 31", fixed_after_a().fixed_symbol(257).fixed_distance(31).done(),
                    "invalid distance symbol", true});
    {
        // Distance code 2 (distance 3) missing from a dynamic code with
        // only distance 0 assigned.
        std::vector<unsigned> lengths(258 + 3, 0);
        lengths['a'] = 2;
        lengths[256] = 2;
        lengths[257] = 2;
        lengths[258] = 1;  // distance 0
        Bits b;
        dynamic_header(b, true, 1, 0, plain_lengths(std::vector<unsigned>(lengths.begin(), lengths.begin() + 259)));
        // codes: 'a' = 00, 256 = 01, 257 = 10; distance 0 = "0"
        b.code(0, 2).code(2, 2).code(1, 1);
        rows.push_back({"unassigned distance code", b.done(), "invalid distance symbol", true});
    }
    rows.push_back({"distance past the start", fixed_after_a().fixed_symbol(257).fixed_distance(1).done(),
                    "distance before start of output", true});
    {
        // Six 9-bit literals put the length code's end on a byte boundary.
        Bits b = fixed_after_a();
        for (int i = 0; i < 6; ++i) b.fixed_symbol(200);
        rows.push_back({"length extra bits cut", b.fixed_symbol(265).done(), "truncated deflate stream"});
    }
    rows.push_back({"distance extra bits cut", fixed_after_a().fixed_symbol(257).fixed_distance(29).done(),
                    "truncated deflate stream"});
    return rows;
}

}  // namespace

TEST(Inflate, CraftedStreamsGiveTheirMessages) {
    for (const CraftedRow& row : crafted_rows()) {
        Outcome r = run(row.stream);
        EXPECT_FALSE(r.ok) << row.name;
        EXPECT_EQ(r.error, row.message) << row.name;
        if (row.inside_huffman) {
            // Same message from the fast loop.
            Bytes tail = row.stream;
            tail.resize(tail.size() + 40, 0x5A);
            Outcome f = run(tail);
            EXPECT_EQ(f.error, row.message) << row.name << " (with a tail)";
            EXPECT_EQ(f.out, r.out) << row.name;
        }
    }
}

TEST(Inflate, OffsetAndEndOffset) {
    const Bytes end_only = {0x03, 0x00};
    Outcome r = run(end_only);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(r.end, 2u);

    // A stream inside a larger buffer: the end offset points past it, and
    // bytes after the final block are left alone.
    Bytes framed = {0xAA, 0xBB, 0xCC};
    Bytes body;
    deflate_append(bytes_of("hello hello hello"), 6, body);
    framed.insert(framed.end(), body.begin(), body.end());
    framed.insert(framed.end(), {0xDE, 0xAD, 0xBE, 0xEF});
    r = run(framed, 3);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out, bytes_of("hello hello hello"));
    EXPECT_EQ(r.end, 3 + body.size());

    EXPECT_EQ(run(framed, framed.size()).error, "truncated deflate stream");
    EXPECT_EQ(run(framed, framed.size() + 1).error, "inflate past the end of the buffer");
}

TEST(Inflate, StoredBlocks) {
    Bits b;
    b.block(false, 0).raw({0, 0, 0xFF, 0xFF});  // empty stored block
    b.block(true, 0).raw({3, 0, 0xFC, 0xFF, 'x', 'y', 'z'});
    Outcome r = run(b.done());
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out, bytes_of("xyz"));
    EXPECT_EQ(r.end, 13u);
}

TEST(Inflate, DistanceReachesOnlyThisDecode) {
    // 'a' then a match of 3 at distance 1: "aaaa"; at distance 2 it reaches
    // before the output, even when the vector held bytes before.
    Bytes ok = fixed_after_a().fixed_symbol(257).fixed_distance(0).fixed_symbol(256).done();
    Outcome r = run(ok);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out, bytes_of("aaaa"));
    Bytes far = fixed_after_a().fixed_symbol(257).fixed_distance(1).fixed_symbol(256).done();
    r = run(far, 0, SIZE_MAX, bytes_of("prefix"));
    EXPECT_EQ(r.error, "distance before start of output");
    EXPECT_EQ(r.out, bytes_of("prefixa"));
}

TEST(Inflate, LimitStopsTheOutput) {
    Bytes text = text_bytes(300000, 7);
    Bytes z;
    deflate_append(text, 6, z);
    Outcome r = run(z, 0, text.size());
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out, text);

    r = run(z, 0, text.size() - 1, bytes_of("keep"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "inflates past the size limit");
    // What was produced stays appended and is a prefix of the content.
    ASSERT_GE(r.out.size(), 4u);
    EXPECT_EQ(Bytes(r.out.begin(), r.out.begin() + 4), bytes_of("keep"));
    EXPECT_LE(r.out.size() - 4, text.size() - 1);
    EXPECT_TRUE(std::equal(r.out.begin() + 4, r.out.end(), text.begin()));

    // A stored block past the limit, and a hint far below the size.
    Bits s;
    s.block(true, 0).raw({5, 0, 0xFA, 0xFF, '1', '2', '3', '4', '5'});
    EXPECT_EQ(run(s.done(), 0, 4).error, "inflates past the size limit");
    Bytes small_hint;
    std::string err;
    EXPECT_TRUE(inflate_append(z, 0, small_hint, nullptr, 1, &err, SIZE_MAX)) << err;
    EXPECT_EQ(small_hint, text);
}

TEST(Inflate, IncompleteCodeDecodesWhileOnlyAssignedCodesAppear) {
    std::vector<unsigned> lengths(258, 0);
    lengths['a'] = 2;
    lengths['b'] = 2;
    lengths[256] = 2;
    Bits b;
    dynamic_header(b, true, 0, 0, plain_lengths(lengths));
    b.code(0, 2).code(1, 2).code(0, 2).code(2, 2);  // a b a end
    Outcome r = run(b.done());
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out, bytes_of("aba"));
}

TEST(Inflate, ExactSize) {
    Bytes text = text_bytes(5000, 3);
    Bytes z;
    deflate_append(text, 9, z);
    Bytes buf(text.size() + 1);
    EXPECT_TRUE(inflate_exact(z, buf.data(), text.size()));
    EXPECT_TRUE(std::equal(text.begin(), text.end(), buf.begin()));
    EXPECT_FALSE(inflate_exact(z, buf.data(), text.size() - 1));
    EXPECT_FALSE(inflate_exact(z, buf.data(), text.size() + 1));
    EXPECT_FALSE(inflate_exact(Bytes{}, buf.data(), 0));
    EXPECT_TRUE(inflate_exact(Bytes{0x03, 0x00}, nullptr, 0));
}

TEST(Inflate, LongCodesUseSubTables) {
    // A literal/length code with lengths up to 15 (beyond the 10-bit root),
    // every symbol used once.
    std::vector<unsigned> lengths(258, 0);
    const unsigned syms[] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 256};
    for (unsigned i = 0; i < 14; ++i) lengths[syms[i]] = i + 1;
    lengths[256] = 15;
    lengths['o'] = 15;
    Bits b;
    dynamic_header(b, true, 0, 0, plain_lengths(lengths));
    auto codes = canonical(lengths);
    for (unsigned s : {'n', 'o', 'a', 'm'}) b.code(codes[s], lengths[s]);
    b.code(codes[256], 15);
    Outcome r = run(b.done());
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out, bytes_of("noam"));
}

// Short literal codes let one table entry hold two literals. Long runs of
// them must decode as the symbols do one at a time: in the bulk, where the
// output or a limit ends between the two of a pair, and where the input is
// cut between them.
TEST(Inflate, PairedShortLiteralsDecodeAsSingleOnes) {
    std::vector<unsigned> lengths(258, 0);
    lengths['a'] = 2;
    lengths['b'] = 2;
    lengths[256] = 2;
    lengths['c'] = 3;
    lengths['d'] = 4;
    lengths['e'] = 4;
    auto codes = canonical(lengths);
    Bits b;
    dynamic_header(b, true, 0, 0, plain_lengths(lengths));
    Bytes want;
    std::uint32_t rng = 7;
    for (int i = 0; i < 3001; ++i) {
        rng = rng * 1103515245u + 12345u;
        const unsigned s = "aabbcde"[(rng >> 16) % 7];
        b.code(codes[s], lengths[s]);
        want.push_back(std::uint8_t(s));
    }
    b.code(codes[256], 2);
    const Bytes stream = b.done();

    Outcome whole = run(stream);
    ASSERT_TRUE(whole.ok) << whole.error;
    EXPECT_EQ(whole.out, want);
    EXPECT_EQ(whole.end, stream.size());

    for (std::size_t limit : {std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(2999), std::size_t(3000)}) {
        Outcome r = run(stream, 0, limit);
        EXPECT_FALSE(r.ok) << limit;
        EXPECT_EQ(r.error, "inflates past the size limit") << limit;
        ASSERT_LE(r.out.size(), limit);
        EXPECT_TRUE(std::equal(r.out.begin(), r.out.end(), want.begin())) << limit;
    }
    Bytes exact(want.size());
    EXPECT_TRUE(inflate_exact(stream, exact.data(), exact.size()));
    EXPECT_EQ(exact, want);
    EXPECT_FALSE(inflate_exact(stream, exact.data(), exact.size() - 1));

    for (std::size_t cut : {stream.size() - 1, stream.size() - 2, stream.size() / 2}) {
        Bytes part(stream.begin(), stream.begin() + std::ptrdiff_t(cut));
        Outcome r = run(part);
        EXPECT_FALSE(r.ok) << cut;
        EXPECT_LE(r.out.size(), want.size());
        EXPECT_TRUE(std::equal(r.out.begin(), r.out.end(), want.begin())) << cut;
    }
}
