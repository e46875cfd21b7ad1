// The working folder as the system reports it, also past the old Windows
// length limit, and script paths made whole against it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "hal/folder_files.h"
#include "hal/path_rules.h"
#include "hal/working_folder.h"
#include "support/oracle.h"
#include "support/remove_tree.h"

namespace fs = std::filesystem;
using ovex::hal::anchored_path;
using ovex::hal::working_folder;

namespace {

// The path as this system writes it.
std::string native(std::string s) {
    if (ovex::hal::backslash_separates()) std::replace(s.begin(), s.end(), '/', '\\');
    return s;
}

// A folder made for the test and gone to; the working folder is put back.
class InFolder : public ::testing::Test {
protected:
    void SetUp() override {
        before_ = fs::current_path();
        root_ = fs::absolute(fs::path(velth_test::temp_path("velth-cwd"))).generic_string();
        ASSERT_EQ(ovex::hal::make_folder(root_, true).kind, ovex::hal::error_kind::ok);
    }
    void TearDown() override {
        fs::current_path(before_);
        velth_test::remove_tree(root_);
    }
    void go(const std::string& folder) {
        std::error_code ec;
        fs::current_path(fs::path(folder), ec);
        ASSERT_FALSE(ec) << folder << ": " << ec.message();
    }
    fs::path before_;
    std::string root_;
};

}  // namespace

TEST_F(InFolder, WorkingFolderIsReadPastTheOldLengthLimit) {
    go(root_);
    EXPECT_EQ(working_folder(), native(root_));
    const std::string deep = root_ + "/" + std::string(150, 'a') + "/" + std::string(150, 'b');
    ASSERT_EQ(ovex::hal::make_folder(deep, true).kind, ovex::hal::error_kind::ok);
    go(deep);
    EXPECT_EQ(working_folder(), native(deep));
}

TEST_F(InFolder, AnchoredPathsNameTheSameFileAfterAChangeOfFolder) {
    if (!ovex::hal::backslash_separates()) {
        // No drives here: every path is left to its caller, as it is.
        for (const std::string p : {"C:s/imp.vl", "\\w\\imp.vl", "s/imp.vl", "/w/imp.vl", ""})
            EXPECT_EQ(anchored_path(p), p);
        return;
    }
    go(root_);
    const std::string cwd = working_folder(), drive = cwd.substr(0, 2);
    ASSERT_EQ(drive[1], ':') << cwd;
    struct Row {
        std::string given, want;
    } rows[] = {
        // Relative to the drive's current folder, or to its root.
        {drive + "s\\imp.vl", cwd + "\\s\\imp.vl"},
        {drive + "s/imp.vl", cwd + "\\s\\imp.vl"},
        {"\\w\\s\\imp4.vl", drive + "\\w\\s\\imp4.vl"},
        {"/w/s/imp4.vl", drive + "\\w\\s\\imp4.vl"},
        // Whole already, or relative to the working folder: as they are.
        {drive + "\\w\\imp.vl", drive + "\\w\\imp.vl"},
        {"s\\imp.vl", "s\\imp.vl"},
        {"\\\\srv\\share\\imp.vl", "\\\\srv\\share\\imp.vl"},
        {"//srv/share/imp.vl", "//srv/share/imp.vl"},
        {"\\\\?\\" + drive + "\\w\\imp.vl", "\\\\?\\" + drive + "\\w\\imp.vl"},
    };
    for (const Row& r : rows) EXPECT_EQ(anchored_path(r.given), r.want) << r.given;
}
