// The engine's own Unicode data: categories, case mappings, folding.
#include <gtest/gtest.h>

#include "text/regex/unicode.h"

namespace re = ovex::text::regex;

TEST(RegexUnicode, GeneralCategory) {
    struct Case { uint32_t c; uint32_t cat; } cases[] = {
        {'A', re::kLu},     {0xC0, re::kLu},    {0xDF, re::kLl},    {0x250, re::kLl},  {0x4E00, re::kLo},
        {0x660, re::kNd},   {0x3000, re::kZs},  {0xFEFF, re::kCf},  {0xD800, re::kCs}, {0xE000, re::kCo},
        {0x2460, re::kNo},  {0x2600, re::kSo},  {0x378, re::kLu},   {0x530, re::kCn},  {0xD7, re::kSm},
        {'$', re::kSc},     {'_', re::kPc},     {'`', re::kSk},     {'@', re::kPo},    {0xAB, re::kPi},
        {0xB5, re::kLl},    {0x2028, re::kZl},  {0x2029, re::kZp},  {0x301, re::kMn},  {0x2071, re::kLm},
        {0x2075, re::kNo},  {0x2165, re::kNl},  {0x1D400, re::kLu}, {0x1F600, re::kSo}, {0x10FFFF, re::kCn},
    };
    for (const auto& c : cases) EXPECT_EQ(re::general_category(c.c), c.cat) << std::hex << c.c;
}

TEST(RegexUnicode, CaseMappings) {
    struct Case { uint32_t c, upper, lower, fold; } cases[] = {
        {0xFF, 0x178, 0xFF, 0xFF},        {0x131, 'I', 0x131, 0x131},     {0x1C5, 0x1C4, 0x1C6, 0x1C6},
        {0x130, 0x130, 'i', 0x130},       {'K', 'K', 'k', 'k'},           {0x212A, 0x212A, 0x212A, 0x212A},
        {0x17F, 'S', 0x17F, 's'},         {0x3C2, 0x3A3, 0x3C2, 0x3C3},   {0x100, 0x100, 0x101, 0x101},
        {0x101, 0x100, 0x101, 0x101},     {0x1F00, 0x1F08, 0x1F00, 0x1F00}, {0x1F08, 0x1F08, 0x1F00, 0x1F00},
        {0x450, 0x400, 0x450, 0x450},     {0x10428, 0x10400, 0x10428, 0x10428}, {0xDF, 0x1E9E, 0xDF, 0xDF},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(re::to_upper_simple(c.c), c.upper) << std::hex << c.c;
        EXPECT_EQ(re::to_lower_simple(c.c), c.lower) << std::hex << c.c;
        EXPECT_EQ(re::simple_fold(c.c), c.fold) << std::hex << c.c;
    }
    // Outside unicode mode a non-ASCII letter never folds onto ASCII.
    EXPECT_EQ(re::canonicalize(0x131, false), 0x131u);
    EXPECT_EQ(re::canonicalize(0x17F, false), 0x17Fu);
    EXPECT_EQ(re::canonicalize(0xE9, false), 0xC9u);
    EXPECT_EQ(re::canonicalize(0x17F, true), 's');
}

TEST(RegexUnicode, IdentifiersAndUtf16) {
    EXPECT_TRUE(re::is_id_start('a'));
    EXPECT_TRUE(re::is_id_start(0x2160));
    EXPECT_FALSE(re::is_id_start('1'));
    EXPECT_TRUE(re::is_id_continue('1'));
    EXPECT_TRUE(re::is_id_continue(0x200D));
    EXPECT_TRUE(re::is_id_continue(0x301));
    EXPECT_FALSE(re::is_id_continue('-'));
    std::u16string s;
    re::append_code_point(s, 0x1F600);
    re::append_code_point(s, 'a');
    EXPECT_EQ(s, (std::u16string{0xD83D, 0xDE00, 'a'}));
}
