// Every property name the engine knows is accepted under "v" by chromium's
// RegExp too, and how far each property's members differ from chromium's
// over all code points is counted. The counts are kept in
// property_differences.txt beside this test: the tables are approximate by
// design, so a difference is no failure, but a count that changes means the
// tables (or the peer's Unicode data) changed.
// VELTH_REGEX_WRITE_DIFFERENCES=1 rewrites the file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "js_page.h"
#include "support/oracle.h"
#include "text/regex/program.h"
#include "text/regex/regex_builtins.h"

namespace re = ovex::text::regex;

namespace {

// The path points into the source tree, so a rewriting run changes the kept file itself.
const std::string kDifferences = std::string(VELTH_SOURCE_DIR) + "/tests/text/regex/posix/property_differences.txt";

// The length of a name matters: the test counts members for names of one or two letters, and
// longer ones are checked for acceptance only.
const char* const kCategoryNames[] = {
    "L", "Letter", "Lu", "Uppercase_Letter", "Ll", "Lowercase_Letter", "Lt", "Titlecase_Letter", "Lm",
    "Modifier_Letter", "Lo", "Other_Letter", "LC", "Cased_Letter", "M", "Mark", "Combining_Mark", "Mn",
    "Nonspacing_Mark", "Mc", "Spacing_Mark", "Me", "Enclosing_Mark", "N", "Number", "Nd", "Decimal_Number",
    "digit", "Nl", "Letter_Number", "No", "Other_Number", "P", "Punctuation", "punct", "Pc",
    "Connector_Punctuation", "Pd", "Dash_Punctuation", "Ps", "Open_Punctuation", "Pe", "Close_Punctuation", "Pi",
    "Initial_Punctuation", "Pf", "Final_Punctuation", "Po", "Other_Punctuation", "S", "Symbol", "Sm",
    "Math_Symbol", "Sc", "Currency_Symbol", "Sk", "Modifier_Symbol", "So", "Other_Symbol", "Z", "Separator", "Zs",
    "Space_Separator", "Zl", "Line_Separator", "Zp", "Paragraph_Separator", "C", "Other", "Cc", "Control",
    "cntrl", "Cf", "Format", "Cs", "Surrogate", "Co", "Private_Use", "Cn", "Unassigned",
};
// These are asked for bare, with no key before them. A name added here is checked for acceptance;
// to have its members counted it must also join the list in the test.
const char* const kBinaryNames[] = {
    "Any", "ASCII", "Alphabetic", "Alpha", "Uppercase", "Upper", "Lowercase", "Lower", "White_Space", "space",
    "Hex_Digit", "AHex", "ASCII_Hex_Digit", "ID_Start", "IDS", "XID_Start", "XIDS", "ID_Continue", "IDC",
    "XID_Continue", "XIDC", "Emoji", "Emoji_Presentation", "Extended_Pictographic", "ExtPict",
};
// Long name first, since the count takes the first of each pair. With four keys, a pair gives
// eight spellings to accept.
const char* const kScripts[][2] = {
    {"Latin", "Latn"},    {"Greek", "Grek"},    {"Cyrillic", "Cyrl"},   {"Han", "Hani"},       {"Hiragana", "Hira"},
    {"Katakana", "Kana"}, {"Hangul", "Hang"},   {"Arabic", "Arab"},     {"Hebrew", "Hebr"},    {"Thai", "Thai"},
    {"Devanagari", "Deva"}, {"Armenian", "Armn"}, {"Georgian", "Geor"},
};

std::vector<std::string> all_names() {
    std::vector<std::string> names;
    for (const char* n : kCategoryNames) {
        names.push_back(n);
        names.push_back(std::string("gc=") + n);
        names.push_back(std::string("General_Category=") + n);
    }
    for (const char* n : kBinaryNames) names.push_back(n);
    for (const auto& s : kScripts)
        for (const char* key : {"sc=", "Script=", "scx=", "Script_Extensions="})
            for (const char* v : s) names.push_back(std::string(key) + v);
    return names;
}

// Null when the engine refuses the name; the message is dropped. The pattern is the property
// alone, so its members are read from the program's first class.
std::unique_ptr<re::Program> property(const std::string& name) {
    std::string err;
    return re::compile_pattern(ovex::userland::velth::to_utf16_text("\\p{" + name + "}").units, u"v", err);
}

// All questions go to chromium in one page run and the answers are read back by position: first a
// line for each spelling, then a line for each counted property. Both loops must therefore walk
// their lists in the order the input was built.
TEST(RegexPropertyOracle, NamesAcceptedAndMembersCounted) {
    VELTH_REQUIRE_ORACLE(std::string(rxtest::kChromium) + " --version");
    const std::vector<std::string> names = all_names();
    // Acceptance for every spelling; members for the canonical spelling of
    // each distinct property (the aliases share its item).
    std::vector<std::string> counted;
    std::string input;
    // A leading "?" asks for acceptance alone, answered "OK"; a bare name is answered "OK"
    // followed by its ranges.
    for (const std::string& n : names) input += "?" + n + "\n";
    for (size_t i = 0; i < std::size(kCategoryNames); i += 1)
        if (i == 0 || std::string(kCategoryNames[i]).size() <= 2) counted.push_back(kCategoryNames[i]);
    for (const char* n : {"Any", "ASCII", "Alphabetic", "Uppercase", "Lowercase", "White_Space", "Hex_Digit",
                          "ASCII_Hex_Digit", "ID_Start", "ID_Continue", "Emoji", "Emoji_Presentation"})
        counted.push_back(n);
    for (const auto& s : kScripts) counted.push_back(std::string("sc=") + s[0]);
    for (const std::string& n : counted) input += n + "\n";

    auto out = rxtest::chromium_answer(std::string(VELTH_TEST_DATA) + "/regex/regex_properties.js", input);
    if (!out) VELTH_PEER_MISSING(rxtest::kChromium) << "chromium did not run the page here";
    ASSERT_EQ(out->rfind("error: ", 0), std::string::npos) << *out;
    std::istringstream in(*out);
    std::string line;
    for (const std::string& n : names) {
        // A missing line ends the test, as later answers would have nothing to pair with; a
        // refused name only marks a failure, so one run reports them all.
        ASSERT_TRUE(std::getline(in, line));
        EXPECT_EQ(line, "OK") << "chromium refuses \\p{" << n << "}";
        EXPECT_TRUE(property(n)) << "we refuse \\p{" << n << "}";
    }
    std::string report;
    for (const std::string& n : counted) {
        ASSERT_TRUE(std::getline(in, line));
        ASSERT_EQ(line.rfind("OK", 0), 0u) << n;
        std::vector<uint8_t> theirs(0x110000, 0);
        std::istringstream ranges(line.substr(2));
        std::string r;
        while (ranges >> r) {
            // "41-5a" marks the 26 code points 0x41 to 0x5A, both ends included. Without a dash,
            // npos + 1 wraps to 0, so both ends read the whole token as a single code point.
            size_t dash = r.find('-');
            uint32_t lo = std::stoul(r.substr(0, dash), nullptr, 16), hi = std::stoul(r.substr(dash + 1), nullptr, 16);
            for (uint32_t c = lo; c <= hi; ++c) theirs[c] = 1;
        }
        auto p = property(n);
        ASSERT_TRUE(p) << n;
        const re::CharClass& cls = p->classes.at(0);
        long only_ours = 0, only_theirs = 0;
        for (uint32_t c = 0; c < 0x110000; ++c) {
            // A negated class holds what its items do not, so the comparison flips the answer when
            // negated is set.
            bool ours = cls.contains(c, false) != cls.negated;
            // Kept as two counts so that an extra and a missing code point show as "1 1" and
            // cannot cancel out.
            only_ours += ours && !theirs[c];
            only_theirs += !ours && theirs[c];
        }
        report += n + " " + std::to_string(only_ours) + " " + std::to_string(only_theirs) + "\n";
    }
    std::printf("code points only we match, only chromium matches:\n%s", report.c_str());
    const char* write = std::getenv("VELTH_REGEX_WRITE_DIFFERENCES");
    // Unset, empty or "0" means compare. A rewriting run returns before the comparison, but the
    // acceptance checks above have already run.
    if (write && *write && std::string(write) != "0") {
        std::ofstream(kDifferences) << "# property, code points only we match, code points only chromium matches\n" << report;
        return;
    }
    // A file that cannot be opened reads as empty text, which differs from the report and fails.
    std::ifstream kept(kDifferences);
    std::stringstream text;
    text << kept.rdbuf();
    std::string body = text.str();
    // Drops the heading line that the rewrite puts first. The rest is compared as exact text, so
    // reordering the counted names also needs a rewrite.
    if (body.rfind("#", 0) == 0) body = body.substr(body.find('\n') + 1);
    EXPECT_EQ(body, report) << "the counts changed; check the tables, then rerun with VELTH_REGEX_WRITE_DIFFERENCES=1";
}

}  // namespace
