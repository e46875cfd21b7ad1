// The language guide and the example programs as a reader runs them: every
// code block of docs/language.md and every program in examples/ prints
// exactly what is written beside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/run_process.h"

namespace fs = std::filesystem;
using velth_test::run_shell;
using velth_test::sh_quote;

namespace {

const std::string kExe = VELTH_EXE;
const fs::path kRoot = VELTH_SOURCE_DIR;

struct Block {
    std::string language, text;
    int line = 0;  // of the opening fence
};

std::vector<Block> fenced_blocks(const std::string& markdown) {
    std::vector<Block> blocks;
    Block* open = nullptr;
    int line_number = 0;
    size_t pos = 0;
    while (pos < markdown.size()) {
        size_t end = markdown.find('\n', pos);
        if (end == std::string::npos) end = markdown.size();
        std::string line = markdown.substr(pos, end - pos);
        pos = end + 1;
        ++line_number;
        if (line.rfind("```", 0) == 0) {
            if (open) {
                open = nullptr;
            } else {
                blocks.push_back({line.substr(3), "", line_number});
                open = &blocks.back();
            }
        } else if (open) {
            open->text += line + "\n";
        }
    }
    return blocks;
}

class GuideProcess : public ::testing::Test {
protected:
    void SetUp() override {
        dir = velth_test::temp_path("velth-guide");
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

}  // namespace

TEST_F(GuideProcess, EveryBlockOfTheGuidePrintsWhatFollowsIt) {
    const std::vector<Block> blocks = fenced_blocks(velth_test::slurp((kRoot / "docs/language.md").string()));
    ASSERT_FALSE(blocks.empty());
    for (size_t i = 0; i < blocks.size(); ++i) {
        const Block& b = blocks[i];
        // Only programs and their output: anything else would go unchecked.
        ASSERT_EQ(b.language, "velth") << "docs/language.md:" << b.line << " is no program";
        ASSERT_LT(i + 1, blocks.size()) << "docs/language.md:" << b.line << " has no output block";
        const Block& out = blocks[++i];
        ASSERT_EQ(out.language, "output") << "docs/language.md:" << out.line;
        std::ofstream(dir / "block.vl", std::ios::binary) << b.text;
        auto r = run_shell(sh_quote(kExe) + " run block.vl", {}, dir.string());
        EXPECT_EQ(r.status, 0) << "docs/language.md:" << b.line << "\n" << r.err;
        EXPECT_EQ(r.err, "") << "docs/language.md:" << b.line;
        EXPECT_EQ(r.out, out.text) << "docs/language.md:" << b.line;
        // Laid out as velth fmt lays out the repository's programs.
        auto fmt = run_shell(sh_quote(kExe) + " fmt --check block.vl", {}, dir.string());
        EXPECT_EQ(fmt.status, 0) << "docs/language.md:" << b.line << " is not laid out by velth fmt";
    }
}

// Run from another folder: an example finds its data beside itself.
TEST_F(GuideProcess, EveryExamplePrintsItsRecordedOutput) {
    int seen = 0;
    for (const auto& entry : fs::directory_iterator(kRoot / "examples")) {
        if (entry.path().extension() != ".vl") continue;
        ++seen;
        fs::path expected = entry.path();
        expected.replace_extension(".out");
        ASSERT_TRUE(fs::exists(expected)) << expected << " records what " << entry.path() << " prints";
        auto r = run_shell(sh_quote(kExe) + " run " + sh_quote(entry.path().string()), {}, dir.string());
        EXPECT_EQ(r.status, 0) << entry.path() << "\n" << r.err;
        EXPECT_EQ(r.out, velth_test::slurp(expected.string())) << entry.path();
    }
    EXPECT_GT(seen, 0);
}
