// Where a folder the viewer names lands on the machine: a whole path as it
// is, anything else below the machine's home, and on Windows a path without
// its drive or its root made whole against the home's drive or refused.
#include <gtest/gtest.h>

#include <filesystem>

#include "vistarune/files/destination.h"
#include "vistarune/files/file_fixtures.h"
#include "vistarune/files/session_pair.h"

using namespace files_test;

TEST(WholePath, RelativeFoldersGoBelowTheHome) {
    const bool windows = velth_test::windows_programs();
    const std::string home = windows ? "C:\\Users\\J\xC3\xBCrgen" : "/home/j";
    const std::string sep = windows ? "\\" : "/";
    struct Case {
        std::string named;
        bool ok;
        std::string want;  // the whole path, or the refusal's words
    };
    std::vector<Case> cases = {
        {"rel2", true, home + sep + "rel2"},
        {"a/b/", true, home + sep + "a" + sep + "b"},
        {".", true, home},
        {"./x/../y", true, home + sep + "y"},
        {"..", true, windows ? "C:\\Users" : "/home"},
        {"~/x", true, home + sep + "~" + sep + "x"},
    };
    if (windows) {
        cases.push_back({"C:\\Data", true, "C:\\Data"});
        cases.push_back({"\\\\server\\share\\in", true, "\\\\server\\share\\in"});
        // No drive: the home's drive. A drive without a root: below the home
        // when it is the home's drive, refused when it is another.
        cases.push_back({"\\rooted", true, "C:\\rooted"});
        cases.push_back({"/tmp/in", true, "C:\\tmp\\in"});
        cases.push_back({"C:relc", true, home + "\\relc"});
        cases.push_back({"c:relc", true, home + "\\relc"});
        cases.push_back({"D:relc", false, "D:relc is not a whole path: give the folder's full path"});
    } else {
        cases.push_back({"/srv/in", true, "/srv/in"});
        cases.push_back({"C:relc", true, "/home/j/C:relc"});
    }
    for (const Case& c : cases) {
        std::string out, error;
        EXPECT_EQ(whole_path(c.named, home, out, error), c.ok) << c.named;
        EXPECT_EQ(c.ok ? out : error, c.want) << c.named;
    }
    std::string out, error;
    EXPECT_FALSE(whole_path("rel", "", out, error));
    EXPECT_EQ(error, "rel is not a whole path: give the folder's full path");
}

// End to end on the machine: an offer, a listing and a request naming a
// relative folder all mean the same folder below the home, never one below
// the machine's working folder.
TEST(WholePath, TheMachineTakesRelativeFoldersBelowItsHome) {
    TempDir work("vr-rel-cwd"), down("vr-rel-d");
    const std::string leaf = "vr-rel-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                             fs::path(work.path).filename().string();
    const fs::path home = fs_path(home_folder());
    const fs::path landed = home / leaf;
    const fs::path before = fs::current_path();
    fs::current_path(work.path);
    {
        SessionPair p(down.str(), down.str());
        const std::string dest = leaf;
        p.viewer->send(kFileLane, [&] {
            ByteWriter w;
            w.put_u8('O');
            w.put_string(dest);
            w.put_string("hi.txt");
            w.put_u64(2);
            return std::move(w.bytes());
        }());
        p.viewer->send(kFileLane, std::vector<uint8_t>{'d', 'h', 'i'});
        p.viewer->send(kFileLane, std::vector<uint8_t>{'e'});
        ASSERT_TRUE(p.run_until([&] { return !p.machine_texts.empty(); }));
        EXPECT_EQ(p.machine_texts.back(), "Received " + native_of(landed / "hi.txt"));
        EXPECT_EQ(read_file(landed / "hi.txt"), "hi");
        EXPECT_FALSE(fs::exists(work.path / leaf));

        const uint64_t serial = p.viewer_files->listing().serial;
        request_listing(*p.viewer, leaf);
        ASSERT_TRUE(p.run_until([&] { return p.viewer_files->listing().serial != serial; }));
        const Listing& l = p.viewer_files->listing();
        EXPECT_EQ(l.path, native_of(landed));
        ASSERT_EQ(l.entries.size(), 1u);
        EXPECT_EQ(l.entries[0].path, native_of(landed / "hi.txt"));

        p.viewer_files->request_file(*p.viewer, leaf + "/hi.txt", "");
        ASSERT_TRUE(p.run_until([&] { return !p.viewer_texts.empty(); }));
        EXPECT_EQ(p.viewer_texts.back(), "Received " + native_of(down.path / "hi.txt"));
    }
    fs::current_path(before);
    std::error_code ec;
    fs::remove_all(landed, ec);
}
