// The hold a writer keeps on its staged copy, as a start's clean-up sees
// it, on both builds (under Wine, the Windows host's).
#include <gtest/gtest.h>

#include <filesystem>

#include "hal/staged_files.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

TEST(StagedCopies, AnAbandonedCopyGoesOnceItsWriterLetsGo) {
    velth_test::TempDir dir("velth-staged-writers");
    const std::string path = dir.at("record.json");
    const std::string held = dir.write("record.json.tmp.2147480001.0000000000000001", "being written");
    // A writer killed before its first byte leaves its copy empty.
    const std::string empty = dir.write("record.json.tmp.2147480001.0000000000000002", "");
    {
        const auto hold = ovex::hal::hold_staged(held);
        ASSERT_TRUE(hold);
        EXPECT_EQ(ovex::hal::remove_abandoned_staged(ovex::hal::platform_host(), path), 1);
        EXPECT_TRUE(fs::exists(held));
        EXPECT_FALSE(fs::exists(empty));
    }
    EXPECT_EQ(ovex::hal::remove_abandoned_staged(ovex::hal::platform_host(), path), 1);
    EXPECT_FALSE(fs::exists(held));
}
