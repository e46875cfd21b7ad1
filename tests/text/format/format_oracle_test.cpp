// The format mini-language against python3's str.format on a generated
// table, and the rounding of reals under {:.Nf} against python3's decimal
// module. The table holds only the combinations where the two languages
// share a rule; kDifferences lists where the rules differ, each tested by
// our own rule and checked to really differ from python's.
#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
#include <sstream>

#include "format_support.h"
#include "support/oracle.h"

using namespace fmttest;

namespace {

// Sends spec and value rows to python as tab-separated lines in a single run per test and compares
// the reply, line by line, with what fmt returns for the same row. Row order is the only link
// between a request and its answer, so each oracle test asserts equal counts before it pairs them
// by index. F lines carry a spec, a kind letter and a value; Q lines carry a place count and the
// text of a double. kDifferences feeds two tests, one of which runs without python.
const std::string kPython = "/usr/bin/python3";
const std::string kScript = std::string(VELTH_TEST_DATA) + "/format/pyformat.py";

// A trailing newline adds no extra entry, but an empty line in the middle stays as an empty
// string. That matters because formatting "" under an empty spec answers with an empty line, and
// dropping it would shift every later row.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// is_int decides which of i and s counts; the other one is just 0 or empty.
struct Row {
    std::string spec;
    bool is_int;
    int64_t i;
    std::string s;
};

std::vector<Row> generated_table() {
    const char* aligns[] = {"", "<", ">", "^", "*<", "*>", "*^", "0>"};
    const char* signs[] = {"", "+", "-", " "};
    const char* widths[] = {"", "1", "5", "12", "25"};
    const char* precisions[] = {"", ".0", ".3", ".12"};
    // The two largest magnitudes are 2^53 - 1 and -2^53, which a double holds exactly. Python
    // turns an int into a double for e and f, so larger odd values could differ there for reasons
    // unrelated to the spec.
    const int64_t ints[] = {0, 7, -7, 42, -255, 1234567, -1234567, 9007199254740991, -9007199254740992};
    // INT64_MAX becomes 9223372036854775808 as a double, so these values go only to the types that
    // keep integers exact.
    const int64_t wide_ints[] = {INT64_MAX, INT64_MIN};
    // Plain ASCII, because widths count bytes here and characters in python. A tab or newline
    // would also break the line format sent to the script.
    const char* strings[] = {"", "a", "abc", "hello world"};

    std::vector<Row> rows;
    for (const char* a : aligns) {
        // Two characters mean a fill plus an alignment, as in "*<"; one character is an alignment
        // alone.
        const bool explicit_fill = std::string(a).size() == 2;
        for (const char* z : {"", "0"}) {
            const bool zero = *z != 0;
            // With an alignment and no fill of its own, python takes the '0'
            // as the fill; here it only zero-pads unaligned numbers.
            if (zero && *a && !explicit_fill) continue;
            for (const char* w : widths) {
                for (const char* g : {"", ","}) {
                    const bool group = *g != 0;
                    // Python also groups the zero padding itself.
                    if (zero && group) continue;
                    // Integers: every letter without a precision; e and f with one.
                    for (const char* t : {"", "d", "x", "X", "o", "b", "e", "f"}) {
                        const std::string type = t;
                        // Python refuses a comma with these bases, while ours ignores it.
                        if (group && (type == "x" || type == "X" || type == "o" || type == "b")) continue;
                        for (const char* p : precisions) {
                            // Python refuses a precision on an int unless the type converts it to
                            // a real, while ours reads ".2" on 5 as "5.00".
                            if (*p && type != "e" && type != "f") continue;
                            for (const char* sg : signs) {
                                // The pieces must follow the grammar's order: alignment, sign,
                                // zero flag, width, comma, precision, type. For example "*<", "+",
                                // "12", ",", ".3" and "f" join to "*<+12,.3f".
                                std::string spec = std::string(a) + sg + z + w + g + p + t;
                                for (int64_t v : ints) rows.push_back({spec, true, v, {}});
                                if (type != "e" && type != "f")
                                    for (int64_t v : wide_ints) rows.push_back({spec, true, v, {}});
                            }
                        }
                    }
                    // Text: no sign, zero flag or grouping in either language.
                    if (zero || group) continue;
                    for (const char* t : {"", "s"})
                        for (const char* p : precisions)
                            for (const char* s : strings)
                                rows.push_back({std::string(a) + w + p + t, false, 0, s});
                }
            }
        }
    }
    return rows;
}

TEST(FormatOracle, MiniLanguageAgreesWithPythonOnSharedRules) {
    VELTH_REQUIRE_ORACLE(kPython + " -c pass");
    std::vector<Row> rows = generated_table();
    std::string input;
    for (const auto& r : rows)
        input += "F\t" + r.spec + "\t" + (r.is_int ? "i\t" + std::to_string(r.i) : "s\t" + r.s) + "\n";
    auto out = velth_test::run_oracle(kPython + " " + kScript, input);
    ASSERT_TRUE(out.has_value());
    std::vector<std::string> want = lines_of(*out);
    ASSERT_EQ(want.size(), rows.size());
    int failures = 0;
    // Stops after 20 mismatches, so one broken rule does not flood the log with thousands of rows.
    for (size_t k = 0; k < rows.size() && failures < 20; ++k) {
        const Row& r = rows[k];
        // The table is built from shared rules only: python accepts every row.
        ASSERT_NE(want[k], "ERR") << "spec " << r.spec;
        // An empty spec gives "{:}", which formats like a bare "{}".
        std::string got = fmt("{:" + r.spec + "}", {r.is_int ? I(r.i) : S(r.s)});
        if (got != want[k]) {
            ++failures;
            ADD_FAILURE() << "spec \"" << r.spec << "\" value " << (r.is_int ? std::to_string(r.i) : r.s)
                          << ": got \"" << got << "\", python \"" << want[k] << "\"";
        }
    }
}

// Shortest round-trip text of a double.
std::string shortest(double x) {
    // The shortest form of a double needs at most 24 characters, as in -2.2250738585072014e-308.
    // std::to_chars writes no terminator, so the string is built up to r.ptr.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, x);
    return std::string(buf, r.ptr);
}

TEST(FormatOracle, FixedPlacesRoundTheShortestDigitsHalfUp) {
    VELTH_REQUIRE_ORACLE(kPython + " -c pass");
    std::mt19937_64 rng(20261221);
    std::vector<std::pair<int, double>> cases;
    for (int k = 0; k < 6000; ++k) {
        double x;
        switch (k % 3) {
            case 0: {  // a short decimal text, often exactly half way at some place
                int digits = 1 + static_cast<int>(rng() % 17);
                int64_t m = static_cast<int64_t>(rng() % 100000000000000000ULL);
                // Keeps the leading digits of m; substr simply stops early when m has fewer than
                // asked for.
                std::string t = std::to_string(m).substr(0, static_cast<size_t>(digits));
                // Gives exponents from -25 to 14. With at most 17 digits the value stays below
                // 1e31, well inside the range where std::stod does not throw.
                int exp = static_cast<int>(rng() % 40) - 25;
                x = std::stod(t + "e" + std::to_string(exp));
                break;
            }
            case 1: {  // random mantissa across magnitudes
                // Dropping 11 bits leaves 53, the precision of a double, so the scaled result lies
                // in [0, 1) without rounding.
                double m = std::ldexp(static_cast<double>(rng() >> 11), -53);
                x = m * std::pow(10.0, static_cast<int>(rng() % 36) - 20);
                break;
            }
            default: {  // any finite double
                uint64_t bits = rng();
                std::memcpy(&x, &bits, sizeof x);
                // An exponent field of all ones is an infinity or a NaN, which has no digits to
                // round.
                if (!std::isfinite(x)) x = 0.5;
                break;
            }
        }
        if (rng() % 2) x = -x;
        // Places run from 0 to 30, the most that f accepts.
        cases.push_back({static_cast<int>(rng() % 31), x});
    }
    std::string input;
    // Python gets the shortest text and not the binary value, since the rule under test rounds
    // those digits: 2.675 must give 2.68 although the stored double lies slightly below it.
    for (const auto& [n, x] : cases) input += "Q\t" + std::to_string(n) + "\t" + shortest(x) + "\n";
    auto out = velth_test::run_oracle(kPython + " " + kScript, input);
    ASSERT_TRUE(out.has_value());
    std::vector<std::string> want = lines_of(*out);
    ASSERT_EQ(want.size(), cases.size());
    int failures = 0, compared = 0;
    for (size_t k = 0; k < cases.size() && failures < 20; ++k) {
        const auto& [n, x] = cases[k];
        // Copied because the minus may be erased: "-0.00" holds nothing but '-', '0' and '.', so
        // it becomes "0.00", while "-0.01" stays as it is.
        std::string w = want[k];
        // A value that rounds to zero carries no minus here.
        if (w[0] == '-' && w.find_first_not_of("-0.") == std::string::npos) w.erase(0, 1);
        std::string got = fmt("{:." + std::to_string(n) + "f}", {R(x)});
        if (got.rfind("error: ", 0) == 0) {
            // Only results beyond 38 digits, or reals beyond the decimal range, may fail.
            size_t digits = 0;
            for (char c : w) digits += c >= '0' && c <= '9';
            // Python's own result decides whether an overflow is excused: 1e9 to 30 places needs
            // 40 digits and may fail, but a result of 38 digits may not.
            bool allowed = (got == "error: format(): decimal overflow (more than 38 digits)" && digits >= 39) ||
                           (got == "error: format(): too large for a decimal (38 digits)" && std::fabs(x) >= 1e38);
            if (!allowed) {
                ++failures;
                ADD_FAILURE() << shortest(x) << " to " << n << " places: " << got;
            }
            continue;
        }
        ++compared;
        if (got != w) {
            ++failures;
            ADD_FAILURE() << shortest(x) << " to " << n << " places: got " << got << ", python " << w;
        }
    }
    // Excused errors are not counted, so this makes sure more than half of the 6000 cases really
    // compared text.
    EXPECT_GT(compared, 3000);
}

struct Difference {
    const char* rule;
    const char* spec;
    char kind;  // 'i' int, 'r' real, 's' text
    const char* value;
    const char* ours;
    const char* python;  // "ERR" where python refuses the spec
};

// 2.675 is stored slightly below its text, so python rounds down; 2.5, 0.25 and 0.125 are exact
// ties, which python sends to the even digit.
const Difference kDifferences[] = {
    {"reals under f round their shortest digits half up", ".2f", 'r', "2.675", "2.68", "2.67"},
    {"reals under f round their shortest digits half up", ".0f", 'r', "2.5", "3", "2"},
    {"reals under f round their shortest digits half up", ".1f", 'r', "0.25", "0.3", "0.2"},
    {"reals under % round their shortest digits half up", ".0%", 'r', "0.125", "13%", "12%"},
    {"a result that rounds to zero has no minus", ".2f", 'r', "-0.001", "0.00", "-0.00"},
    {"a result that rounds to zero has no minus", ".0f", 'r', "-0.4", "0", "-0"},
    {"grouped reals without a precision show six places", ",", 'r', "1234.5", "1,234.500000", "1,234.5"},
    {"a precision without a type counts places", ".2", 'r', "3.14159", "3.14", "3.1"},
    {"a precision without a type counts places", ".2", 'i', "5", "5.00", "ERR"},
    {"the zero flag pads only unaligned numbers", "<05", 'i', "-42", "-42  ", "-4200"},
    {"the zero flag pads only unaligned numbers", ">05", 'i', "-42", "  -42", "00-42"},
    {"the zero flag pads only unaligned numbers", "05", 's', "ab", "ab   ", "ab000"},
    {"zero padding is not grouped", "012,", 'i', "1234567", "0001,234,567", "0,001,234,567"},
    {"grouping applies to d only", ",x", 'i', "1234567", "12d687", "ERR"},
    {"s takes any value", "s", 'i', "42", "42", "ERR"},
    {"a sign on text is ignored", "+5", 's', "ab", "ab   ", "ERR"},
    {"whole reals take integer letters", "d", 'r', "3.0", "3", "ERR"},
    {"whole reals take integer letters", "x", 'r', "255.0", "ff", "ERR"},
    {"at most 30 places", ".31f", 'i', "1", "error: format(): rounds to at most 30 places",
     "1.0000000000000000000000000000000"},
    {"widths and precisions count bytes", ">4", 's', "\xc3\xa9", "  \xc3\xa9", "   \xc3\xa9"},
    {"widths and precisions count bytes", ".1", 's', "\xc3\xa9z", "\xc3", "\xc3\xa9"},
};

Value difference_value(const Difference& d) {
    if (d.kind == 'i') return I(std::stoll(d.value));
    if (d.kind == 'r') return R(std::stod(d.value));
    return S(d.value);
}

TEST(FormatDifferences, OursFollowItsOwnRule) {
    for (const auto& d : kDifferences)
        EXPECT_EQ(fmt(std::string("{:") + d.spec + "}", {difference_value(d)}), d.ours) << d.rule << ": " << d.spec;
}

TEST(FormatDifferencesOracle, PythonReallyDiffers) {
    VELTH_REQUIRE_ORACLE(kPython + " -c pass");
    std::string input;
    for (const auto& d : kDifferences) input += std::string("F\t") + d.spec + "\t" + d.kind + "\t" + d.value + "\n";
    auto out = velth_test::run_oracle(kPython + " " + kScript, input);
    ASSERT_TRUE(out.has_value());
    std::vector<std::string> want = lines_of(*out);
    ASSERT_EQ(want.size(), std::size(kDifferences));
    for (size_t k = 0; k < want.size(); ++k) {
        EXPECT_EQ(want[k], kDifferences[k].python) << kDifferences[k].rule << ": " << kDifferences[k].spec;
        // Catches an entry whose two result columns are the same, which the check above would
        // accept.
        EXPECT_NE(want[k], kDifferences[k].ours) << kDifferences[k].rule;
    }
}

}  // namespace
