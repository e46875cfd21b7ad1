/*
 * Checks page decompression against small blocks spelled out byte by byte: first the raw Snappy
 * decoder, then the dispatch that picks a decoder by codec number. A table of Snappy blocks runs
 * through one helper that folds output and error into a single string, so good and damaged blocks
 * are compared alike. The dispatch test reuses one output vector and one error string from call to
 * call, ending with the codecs that are refused.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bytes/gzip_zlib.h"
#include "docs/parquet/decompress.h"

using ovex::docs::parquet::decompress_page;
using ovex::docs::parquet::snappy_decode;

namespace {

struct Decoded {
    bool ok;
    std::string text;  // the output, or the error
};

Decoded snappy(const std::vector<std::uint8_t>& block) {
    std::vector<std::uint8_t> out;
    std::string error;
    bool ok = snappy_decode(block.data(), block.size(), out, error);
    return {ok, ok ? std::string(out.begin(), out.end()) : error};
}

}  // namespace

TEST(Snappy, BlocksAndTheirFaults) {
    // A literal's tag holds its length less one in the upper six bits; the value 60 there (0xF0)
    // means one more byte holds it instead. So 70 bytes take the tag 0xF0 and then 69, after the
    // preamble's 70.
    std::vector<std::uint8_t> long_literal = {70, 0xF0, 69};
    for (int i = 0; i < 70; ++i) long_literal.push_back(std::uint8_t('a' + i % 26));
    std::string long_text;
    for (int i = 0; i < 70; ++i) long_text += char('a' + i % 26);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> block;
        bool ok;
        std::string text;
    };
    // A block is the output length, then tags whose low two bits give the kind. 0x16 has 2 there,
    // a copy with a two-byte offset, and 5 above, so length 6. A copy longer than its offset
    // repeats bytes it has just written.
    const Case cases[] = {
        {"empty block", {0}, true, ""},
        {"short literal", {3, 0x08, 'a', 'b', 'c'}, true, "abc"},
        {"one-byte length literal", long_literal, true, long_text},
        // A literal "x", then a 1-byte-offset copy of length 4 at offset 1.
        {"overlapping copy", {5, 0x00, 'x', 0x01, 0x01}, true, "xxxxx"},
        // "ab" then a 2-byte-offset copy of 6 from 2 back.
        {"two-byte offset", {8, 0x04, 'a', 'b', 0x16, 0x02, 0x00}, true, "abababab"},
        {"four-byte offset", {4, 0x04, 'a', 'b', 0x07, 0x02, 0, 0, 0}, true, "abab"},
        {"no preamble", {}, false, "a Snappy block's length is damaged"},
        {"preamble cut", {0x80}, false, "a Snappy block's length is damaged"},
        {"seven preamble bytes", {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, false, "a Snappy block's length is damaged"},
        {"literal past the end", {3, 0x08, 'a'}, false, "a Snappy literal runs past the block"},
        {"literal length bytes missing", {3, 0xF4, 1}, false, "a Snappy literal runs past the block"},
        {"offset 0", {5, 0x00, 'x', 0x01, 0x00}, false, "a Snappy copy points before the start"},
        {"offset before the start", {5, 0x00, 'x', 0x01, 0x02}, false, "a Snappy copy points before the start"},
        {"copy cut short", {5, 0x00, 'x', 0x02, 0x01}, false, "a Snappy copy is cut short"},
        {"length differs", {12, 0x24, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}, false,
         "a Snappy block came out 10 bytes, not the 12 it says"},
    };
    for (const Case& c : cases) {
        Decoded d = snappy(c.block);
        EXPECT_EQ(d.ok, c.ok) << c.what << ": " << d.text;
        EXPECT_EQ(d.text, c.text) << c.what;
    }
}

TEST(PageDecompression, CodecDispatch) {
    std::string text;
    for (int i = 0; i < 10; ++i) text += "gzip page body, ";
    std::vector<std::uint8_t> plain(text.begin(), text.end());
    auto gz = ovex::bytes::gzip_encode(plain, 6);
    std::vector<std::uint8_t> out;
    std::string error;
    ASSERT_TRUE(decompress_page(2, gz.data(), gz.size(), plain.size(), out, error)) << error;
    EXPECT_EQ(out, plain);
    // gzip output is bounded near the page header's size.
    EXPECT_FALSE(decompress_page(2, gz.data(), gz.size(), 4, out, error));
    // The size of 0 does not stop an uncompressed page. Since out is carried over from earlier
    // calls, equality also shows that a call replaces its contents rather than appending.
    ASSERT_TRUE(decompress_page(0, plain.data(), plain.size(), 0, out, error));
    EXPECT_EQ(out, plain);
    const std::vector<std::uint8_t> snappy_block = {2, 0x04, 'o', 'k'};
    ASSERT_TRUE(decompress_page(1, snappy_block.data(), snappy_block.size(), 2, out, error));
    EXPECT_EQ(std::string(out.begin(), out.end()), "ok");
    const std::pair<int, const char*> refused[] = {{3, "LZO compression is not read"},
                                                   {4, "Brotli compression is not read"},
                                                   {5, "LZ4 compression is not read"},
                                                   {6, "Zstandard compression is not read"},
                                                   {7, "LZ4 compression is not read"},
                                                   {9, "compression 9 is not known"}};
    // The payload is ordinary text in each case, so only the codec number can lead to these
    // messages.
    for (auto [codec, message] : refused) {
        EXPECT_FALSE(decompress_page(codec, plain.data(), plain.size(), plain.size(), out, error));
        EXPECT_EQ(error, message);
    }
}
