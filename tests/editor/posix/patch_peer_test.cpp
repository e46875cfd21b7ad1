// The patch engine against its peers here: GNU patch on random diffs, and
// the permission bits of the files it rewrites.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "../editor_files_fixture.h"
#include "../patch_fixture.h"
#include "support/run_process.h"

using namespace ovex::userland;
using editor_test::FileFixture;

namespace {

ovex::hal::PlatformHost& host() { return ovex::hal::platform_host(); }

TEST(PatchCommit, WritesKeepPermissionBits) {
    FileFixture f;
    TransactionManifest m;
    f.put("x.sh", "echo a\n");
    ::chmod(f.path("x.sh").c_str(), 0750);
    std::int32_t ordinal = 0;
    m.files.push_back(editor_test::file_from_diff("@@ -1 +1 @@\n-echo a\n+echo b\n", "x.sh", ordinal));
    ASSERT_EQ(PatchEngine::commit(host(), m, f.dir.generic_string()).kind, 0) << m.last_error;
    EXPECT_EQ(f.get("x.sh"), "echo b\n");
    struct stat st {};
    ASSERT_EQ(::stat(f.path("x.sh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u);
}

// Random edits as unified diffs: the committed file is byte for byte what
// GNU patch makes of the same diff.
TEST(PatchCommit, RandomDiffsCommitToWhatPatchMakes) {
    FileFixture f;
    const std::string script = std::string(VELTH_SOURCE_DIR) + "/tests/editor/peers/random_diffs.py";
    const auto r = velth_test::run_shell("python3 " + velth_test::sh_quote(script) + " " +
                                         velth_test::sh_quote(f.dir.generic_string()) + " 200 11");
    ASSERT_EQ(r.status, 0) << r.err;
    for (int n = 0; n < 200; ++n) {
        const std::string c = "case_" + std::to_string(n);
        std::int32_t ordinal = 0;
        TransactionManifest m;
        m.id = static_cast<std::uint64_t>(n);
        m.files.push_back(editor_test::file_from_diff(f.get(c + "/change.diff"), c + "/old.txt", ordinal));
        ASSERT_EQ(PatchEngine::commit(host(), m, f.dir.generic_string()).kind, 0) << c << ": " << m.last_error;
        ASSERT_EQ(f.get(c + "/old.txt"), f.get(c + "/patched.txt")) << c;
    }
}

}  // namespace
