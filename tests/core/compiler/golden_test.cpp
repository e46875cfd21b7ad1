// Bytecode listings of a corpus that covers every statement and expression
// form, checked against reviewed listings. VELTH_UPDATE_GOLDEN=1 rewrites
// the .dis files from the current compiler (review the diff before keeping).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/compiler/compile.h"
#include "core/vm/bytecode.h"

namespace {

using namespace ovex::userland::velth;

// A file that can't be opened reads as an empty string. Binary mode keeps line endings as stored,
// so listings compare byte for byte.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class GoldenListing : public ::testing::TestWithParam<const char*> {};

TEST_P(GoldenListing, MatchesReviewedListing) {
    std::string base = std::string(VELTH_TEST_DATA) + "/compiler/golden/" + GetParam();
    std::string source = read_file(base + ".vl");
    // Catches a missing or misnamed corpus file, which would otherwise compile as an empty
    // program.
    ASSERT_FALSE(source.empty()) << base;
    CompileResult r = compile(source, std::string(GetParam()) + ".vl", false);
    ASSERT_TRUE(r.errors.empty()) << format_compile_error(r.errors[0], source, GetParam());
    std::string listing = disassemble(*r.fn);
    const char* update = std::getenv("VELTH_UPDATE_GOLDEN");
    if (update && *update == '1') {
        std::ofstream(base + ".dis", std::ios::binary) << listing;
        // The skip returns from the test, so a rewriting run reports skipped rather than passed
        // and compares nothing.
        GTEST_SKIP() << "rewrote " << base << ".dis";
    }
    EXPECT_EQ(listing, read_file(base + ".dis"));
}

// The directory is not scanned: a new .vl file is tested only once its base name is listed here.
INSTANTIATE_TEST_SUITE_P(Corpus, GoldenListing,
                         ::testing::Values("expressions", "assignments", "closures", "calls", "control",
                                           "declarations", "matching"));

TEST(GoldenListingKeepLast, FinalExpressionIsTheResult) {
    CompileResult r = compile("let a = 1\na + 2", "", true);
    ASSERT_TRUE(r.errors.empty());
    // The sum stays on the stack for RET, with no pop after ADD. Four three-byte instructions and
    // two single bytes make the 14; "a" takes one constant, index 1, shared by DEFGLOBAL and
    // GETGLOBAL.
    EXPECT_EQ(disassemble(*r.fn),
              "== fn <script> (0 param(s), 14 bytes, 3 constant(s)) ==\n"
              "0000    1 CONST 0  ; 1\n"
              "0003    | DEFGLOBAL 1  ; \"a\"\n"
              "0006    2 GETGLOBAL 1  ; \"a\"\n"
              "0009    | CONST 2  ; 2\n"
              "0012    | ADD\n"
              "0013    0 RET\n"
              "");
}

}  // namespace
