// The SQL tokenizer: kinds, token edges, and the round trip of any bytes.
#include "net/db/sql_tokenize.h"

#include <gtest/gtest.h>

#include <random>

using namespace ovex::userland::velth;

namespace {

// The kind's numeric value picks the letter, so the eight letters must stand in the order of the
// token kinds. The keyword SELECT comes out as K[SELECT].
std::string show(const std::vector<SqlToken>& toks) {
    static const char* names = "KFSNCOIW";
    std::string s;
    for (const auto& t : toks) s += std::string(1, names[static_cast<int>(t.kind)]) + "[" + t.text + "]";
    return s;
}

}  // namespace

TEST(SqlTokenize, KindsAndEdges) {
    const struct {
        const char* in;
        const char* out;
    } rows[] = {
        {"", ""},
        {"a--b\nc", "I[a]C[--b]W[\n]I[c]"},
        {"/*abc", "C[/*abc]"},
        {"x/*c*/y", "I[x]C[/*c*/]I[y]"},
        {"# note\nSELECT", "C[# note]W[\n]K[SELECT]"},
        {"'it\\'s'", "S['it\\'s']"},
        {"'it''s'", "S['it']S['s']"},
        {"\"q\" `order` order", "S[\"q\"]W[ ]I[`order`]W[ ]K[order]"},
        {"Count(*)", "F[Count]O[(]O[*]O[)]"},
        {".5 a.b", "N[.5]W[ ]I[a]O[.]I[b]"},
        {"<= <>", "O[<]O[=]W[ ]O[<]O[>]"},
        {"0x1F 1.5 1e3 12ab 1e+3", "N[0x1F]W[ ]N[1.5]W[ ]N[1e3]W[ ]N[12ab]W[ ]N[1e]O[+]N[3]"},
        {"_x1 auto_increment", "I[_x1]W[ ]K[auto_increment]"},
        {"a - b / c", "I[a]W[ ]O[-]W[ ]I[b]W[ ]O[/]W[ ]I[c]"},
        {"'open", "S['open]"},
        {"'end\\", "S['end\\]"},
        {"\xC3\xA9", "O[\xC3]O[\xA9]"},
        {" \t\r\n\v\f", "W[ \t\r\n\v\f]"},
    };
    // Some edges are easy to break: a comment needs no space after --, a doubled quote starts a
    // second string token, 12ab stays one number while 1e+3 splits into three tokens, and each
    // byte of a UTF-8 letter is its own operator token.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(show(tokenize_sql(r.in)), r.out);
    }
}

TEST(SqlTokenize, TextsPutBackTogetherGiveTheInput) {
    // The fixed seed gives the same 2000 inputs in each run, so a failure repeats.
    std::mt19937 rng(7);
    const std::string alphabet = "ab_1.x'\"`\\-/*#\n \xC3()<=";
    for (int round = 0; round < 2000; ++round) {
        std::string s;
        // Lengths run from 0 to 39, so the empty input occurs too.
        const int n = static_cast<int>(rng() % 40);
        for (int i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
        std::string joined;
        for (const auto& t : tokenize_sql(s)) {
            // The joined text cannot reveal an empty token, so it is refused here.
            ASSERT_FALSE(t.text.empty());
            joined += t.text;
        }
        ASSERT_EQ(joined, s);
    }
}
