// Folder listings: errors and limits, the reader of listing answers, and
// requests over a session.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "hal/env.h"
#include "support/run_process.h"
#include "vistarune/files/file_fixtures.h"
#include "vistarune/files/session_pair.h"

namespace fs = std::filesystem;
using namespace files_test;

TEST(FolderListing, ErrorsLimitsAndRoots) {
    TempDir t("vr-list-limits");
    touch(t.path / "plain.txt");
    for (const std::string& p : {(t.path / "plain.txt").string(), (t.path / "missing").string()}) {
        Listing l = list_folder(p);
        EXPECT_EQ(l.error, p + " is not a folder");
        EXPECT_TRUE(l.entries.empty());
    }
    EXPECT_EQ(list_folder("/").parent, "");

    fs::create_directories(t.path / "five");
    for (int i = 0; i < 5000; ++i) touch(t.path / "five" / std::to_string(i));
    Listing five = list_folder((t.path / "five").string());
    EXPECT_EQ(five.entries.size(), 5000u);
    EXPECT_EQ(five.error, "");
    for (int i = 5000; i < 6000; ++i) touch(t.path / "five" / std::to_string(i));
    Listing six = list_folder((t.path / "five").string());
    EXPECT_EQ(six.entries.size(), 5000u);
    EXPECT_EQ(six.error, "only the first 5000 are shown");
    EXPECT_TRUE(std::is_sorted(six.entries.begin(), six.entries.end(), listing_order));
}

TEST(FolderListing, AnswerReaderBoundsAndDrops) {
    Listing sent;
    sent.path = "/x";
    sent.parent = "/";
    for (int i = 0; i < 5016; ++i) sent.entries.push_back({std::to_string(i), "/x/n", i % 2 == 0, 7, -5});
    std::vector<uint8_t> msg = listing_message("/x", sent);
    msg[1 + 8 + 2 + 8 + 2 + 8 + 1 + 8] = 0x10;  // claim 10000 entries
    msg[1 + 8 + 2 + 8 + 2 + 8 + 1 + 8 + 1] = 0x27;
    Listing got;
    got.serial = 4;
    ASSERT_TRUE(read_listing_message(msg.data(), msg.size(), got));
    EXPECT_EQ(got.entries.size(), 5016u);
    EXPECT_EQ(got.serial, 4u);
    EXPECT_EQ(got.entries[1].when, -5);

    Listing kept = got;
    std::vector<uint8_t> cut = listing_message("/y", sent);
    cut.resize(cut.size() - 3);
    EXPECT_FALSE(read_listing_message(cut.data(), cut.size(), got));
    EXPECT_EQ(got.path, kept.path);
    EXPECT_EQ(got.entries.size(), kept.entries.size());
}

// Over a session: each accepted answer counts once, also when it repeats;
// the viewer refuses to list its own folders.
TEST(FolderListing, RequestsAndAnswersOverASession) {
    TempDir down("vr-list-s"), mach("vr-list-sm");
    touch(mach.path / "here.txt", 4);
    SessionPair p(down.path.string(), mach.path.string());
    for (uint64_t serial = 1; serial <= 2; ++serial) {
        request_listing(*p.viewer, mach.path.string());
        ASSERT_TRUE(p.run_until([&] { return p.viewer_files->listing().serial == serial; }));
    }
    const Listing& l = p.viewer_files->listing();
    ASSERT_EQ(l.entries.size(), 1u);
    EXPECT_EQ(l.entries[0].name, "here.txt");
    EXPECT_EQ(l.entries[0].size, 4u);
    EXPECT_TRUE(p.machine_texts.empty());

    request_listing(*p.machine, "/");
    ASSERT_TRUE(p.run_until([&] { return !p.machine_texts.empty(); }));
    EXPECT_EQ(p.machine_texts.back(), "Failed: this machine shows no folders");
    EXPECT_EQ(p.viewer_texts.back(), "this machine shows no folders");
}
