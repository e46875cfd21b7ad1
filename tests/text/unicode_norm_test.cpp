// The four normalization forms against lines of the Unicode Character
// Database's own normalization tests, and bytes that are not UTF-8.
#include "text/unicode_norm.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hal/utf8.h"

using namespace ovex::text;

namespace {

std::string from_hex_field(const std::string& field) {
    std::string out;
    std::stringstream ss(field);
    for (std::string h; ss >> h;) ovex::hal::append_utf8(out, static_cast<std::uint32_t>(std::stoul(h, nullptr, 16)));
    return out;
}

}  // namespace

// Each line: c1;c2;c3;c4;c5 with NFC(c1..c3) = c2, NFC(c4, c5) = c4,
// NFD(c1..c3) = c3, NFD(c4, c5) = c5, NFKC(all) = c4, NFKD(all) = c5.
TEST(UnicodeNorm, DatabaseTestLines) {
    std::ifstream in(std::string(VELTH_TEST_DATA) + "/text/normalization_sample.txt");
    ASSERT_TRUE(in) << "no normalization_sample.txt";
    int lines = 0, wrong = 0;
    for (std::string line; std::getline(in, line) && wrong < 10;) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> c;
        std::stringstream ss(line);
        for (std::string f; c.size() < 5 && std::getline(ss, f, ';');) c.push_back(from_hex_field(f));
        ASSERT_EQ(c.size(), 5u) << line;
        ++lines;
        for (int k = 0; k < 5; ++k) {
            const struct {
                NormalForm form;
                const std::string& want;
            } checks[] = {{NormalForm::NFC, k < 3 ? c[1] : c[3]},
                          {NormalForm::NFD, k < 3 ? c[2] : c[4]},
                          {NormalForm::NFKC, c[3]},
                          {NormalForm::NFKD, c[4]}};
            for (const auto& check : checks)
                if (normalize_utf8(c[k], check.form) != check.want) {
                    ++wrong;
                    ADD_FAILURE() << "form " << static_cast<int>(check.form) << " of column " << k + 1 << ": " << line;
                }
        }
    }
    EXPECT_GT(lines, 1000);
}

TEST(UnicodeNorm, BytesThatAreNotUtf8StandAndBlock) {
    // "e", a stray byte, then a combining acute: the accent does not reach
    // across the byte to compose with the "e".
    EXPECT_EQ(normalize_utf8("e\xFF\xCC\x81", NormalForm::NFC), "e\xFF\xCC\x81");
    EXPECT_EQ(normalize_utf8("e\xCC\x81\xFF", NormalForm::NFC), "\xC3\xA9\xFF");
    // An encoded surrogate and an overlong form are bytes, not characters.
    EXPECT_EQ(normalize_utf8("\xED\xA0\x80\xC0\xAF", NormalForm::NFKC), "\xED\xA0\x80\xC0\xAF");
    EXPECT_EQ(normalize_utf8("", NormalForm::NFD), "");
    EXPECT_EQ(normalize_utf8("plain ascii", NormalForm::NFKC), "plain ascii");
}
