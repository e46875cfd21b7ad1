/*
 * Drives the editor's change review from start to finish against real files: moving between hunks,
 * accepting or rejecting them, folding files, committing and aborting. The Review fixture stages a
 * manifest, enters review mode and draws once. That draw matters because mouse presses are
 * resolved against review_targets, the rectangles recorded while drawing. The staged manifest is
 * shared outside the editor, so the fixture clears it before and after each test.
 */
#include <gtest/gtest.h>

#include "editor/code_editor.h"
#include "editor_files_fixture.h"
#include "patch_fixture.h"

using namespace ovex::userland;

namespace {

// Two files, three hunks, staged and entered through the review command.
struct Review : editor_test::FileFixture {
    // Declared before t, which draws into it; tests read the pixels back from here.
    std::vector<std::uint32_t> px;
    PixelTarget t{px, 1200, 800};

    // Order matters: the dry run compares the hunks with the files, so both are written first, and
    // it leaves the manifest staged for the review command to pick up.
    Review() {
        reset_staged_manifest();
        put("a.txt", "a1\na2\na3\na4\na5\na6\na7\na8\n");
        put("b.txt", "b1\n");
        TransactionManifest m;
        m.id = 7;
        m.title = "Two files";
        // Shared by both files so that hunk numbers run on: a.txt has 0 and 1, b.txt has 2.
        std::int32_t ordinal = 0;
        m.files.push_back(editor_test::file_from_diff(
            "@@ -1,2 +1,2 @@\n a1\n-a2\n+A2\n@@ -7,2 +7,2 @@\n a7\n-a8\n+A8\n", "a.txt", ordinal));
        m.files.push_back(editor_test::file_from_diff("@@ -1 +1,2 @@\n b1\n+b2\n", "b.txt", ordinal));
        m.files[1].note = "grows";
        EXPECT_EQ(PatchEngine::dry_run(ovex::hal::platform_host(), m, dir.generic_string()).kind, 0);
        ed->execute_command("review");
        EXPECT_TRUE(ed->reviewing);
        EXPECT_EQ(ed->status, "reviewing transaction #7");
        draw();
    }
    ~Review() { reset_staged_manifest(); }

    void draw() { ed->draw(t, {}); }
    bool key(int code, bool shift = false) { return ed->handle_key(code, shift, false).handled; }
    // Finds the first target with the given flag; a negative file or hunk matches any. Here hunk
    // counts within its file, unlike review_hunk, which counts across the manifest. The result
    // points into review_targets, so copy what is needed before drawing again.
    const ReviewTarget* find(bool ReviewTarget::*flag, int file = -1, int hunk = -1) const {
        for (const ReviewTarget& r : ed->review_targets)
            if (r.*flag && (file < 0 || r.file == file) && (hunk < 0 || r.hunk == hunk)) return &r;
        return nullptr;
    }
    // Presses the middle of the target. A null target fails the test and returns false instead of
    // being dereferenced.
    bool press(const ReviewTarget* r) {
        EXPECT_NE(r, nullptr);
        return r && ed->review_press((r->left + r->right) / 2, (r->top + r->bottom) / 2);
    }
};

TEST(ChangeReview, TabWalksTheHunksAndSpaceToggles) {
    Review r;
    auto& e = *r.ed;
    // Tab wraps from the last hunk, 2, to 0, and Shift+Tab wraps back. The view follows at 120
    // pixels a hunk, so hunk 2 scrolls to 240.
    struct Step {
        int code;
        bool shift;
        int hunk, file;
    } steps[] = {{keys::tab, false, 1, 0}, {keys::tab, false, 2, 1}, {keys::tab, false, 0, 0},
                 {keys::tab, true, 2, 1}};
    for (const Step& s : steps) {
        EXPECT_TRUE(r.key(s.code, s.shift));
        EXPECT_EQ(e.review_hunk, s.hunk);
        EXPECT_EQ(e.review_file, s.file);
        EXPECT_EQ(e.review_scroll, 120 * s.hunk);
    }
    const auto before = e.manifest.files[1].new_lines;
    // The last empty string stands for the newline that ends the file.
    EXPECT_EQ(before, (std::vector<std::string>{"b1", "b2", ""}));
    // A space toggles the hunk whether it arrives as text or as a key. Rejecting rebuilds
    // new_lines without b2, and accepting again must restore it exactly.
    e.on_text(" ");
    EXPECT_EQ(e.status, "Hunk #3 [REJECTED / SKIPPED]");
    EXPECT_EQ(e.manifest.files[1].new_lines, (std::vector<std::string>{"b1", ""}));
    EXPECT_TRUE(r.key(' '));
    EXPECT_EQ(e.status, "Hunk #3 [ACCEPTED]");
    EXPECT_EQ(e.manifest.files[1].new_lines, before);
    // Typed text other than a space does nothing to the buffer or manifest.
    e.on_text("x");
    EXPECT_EQ(e.lines, std::vector<std::string>(1));

    // Scrolling up stops at 0: 10 less a line of 24, or 150 less a page of 200, would be negative.
    struct Scroll {
        int start, code, want;
    } scrolls[] = {{10, keys::up, 0}, {0, keys::down, 24}, {500, keys::home, 0}, {150, keys::page_up, 0},
                   {200, keys::page_down, 400}};
    for (const Scroll& s : scrolls) {
        e.review_scroll = s.start;
        EXPECT_TRUE(r.key(s.code));
        EXPECT_EQ(e.review_scroll, s.want);
    }
    EXPECT_FALSE(r.key('q'));
    EXPECT_FALSE(r.key(keys::left));
}

TEST(ChangeReview, WithoutHunksTabAndSpaceChangeNothing) {
    Review r;
    r.ed->manifest.files.clear();
    r.ed->status.clear();
    EXPECT_TRUE(r.key(keys::tab));
    EXPECT_TRUE(r.key(' '));
    EXPECT_EQ(r.ed->review_hunk, 0);
    EXPECT_EQ(r.ed->status, "");
}

TEST(ChangeReview, PressesFoldFilesAndToggleHunks) {
    Review r;
    const ReviewTarget* second = r.find(&ReviewTarget::toggle_collapse, 1);
    ASSERT_NE(second, nullptr);
    // Copied now because the later draw records new targets.
    const int second_top = second->top;
    EXPECT_TRUE(r.press(r.find(&ReviewTarget::toggle_collapse, 0)));
    EXPECT_TRUE(r.ed->manifest.files[0].collapsed);
    // Folding changes the manifest; the targets move only with the next draw.
    r.draw();
    EXPECT_EQ(r.find(&ReviewTarget::toggle_hunk, 0), nullptr);
    ASSERT_NE(r.find(&ReviewTarget::toggle_collapse, 1), nullptr);
    EXPECT_LT(r.find(&ReviewTarget::toggle_collapse, 1)->top, second_top);

    EXPECT_TRUE(r.press(r.find(&ReviewTarget::toggle_hunk, 1, 0)));
    // Hunk 0 of b.txt is hunk 2 of the whole manifest.
    EXPECT_EQ(r.ed->review_hunk, 2);
    EXPECT_EQ(r.ed->review_file, 1);
    EXPECT_FALSE(r.ed->manifest.files[1].hunks[0].accepted);
    EXPECT_EQ(r.ed->manifest.files[1].new_lines, (std::vector<std::string>{"b1", ""}));
    EXPECT_FALSE(r.ed->review_press(2, 2));
}

TEST(ChangeReview, CommitAndAbortByButtonAndKey) {
    {
        // Each block has its own Review, so the files and the staged manifest start afresh.
        Review r;
        EXPECT_TRUE(r.press(r.find(&ReviewTarget::commit)));
        EXPECT_EQ(r.ed->status, "Transaction #7 committed.");
        EXPECT_FALSE(r.ed->reviewing);
        EXPECT_EQ(r.get("a.txt"), "a1\nA2\na3\na4\na5\na6\na7\nA8\n");
        EXPECT_EQ(r.get("b.txt"), "b1\nb2\n");
    }
    {
        Review r;
        EXPECT_TRUE(r.press(r.find(&ReviewTarget::abort)));
        EXPECT_EQ(r.ed->status, "Transaction aborted.");
        EXPECT_FALSE(r.ed->reviewing);
        EXPECT_FALSE(has_staged_manifest());
        EXPECT_EQ(r.get("a.txt"), "a1\na2\na3\na4\na5\na6\na7\na8\n");
    }
    {
        Review r;
        EXPECT_TRUE(r.key(keys::escape));
        EXPECT_EQ(r.ed->status, "Transaction #7 aborted.");
    }
    {
        // Return commits and opens the first file of the transaction.
        Review r;
        EXPECT_TRUE(r.key(keys::ret));
        EXPECT_FALSE(r.ed->reviewing);
        EXPECT_EQ(r.ed->path, r.path("a.txt"));
        EXPECT_EQ(r.ed->lines[1], "A2");
        EXPECT_EQ(r.get("b.txt"), "b1\nb2\n");
    }
}

TEST(ChangeReview, AFailedCommitKeepsReviewingAndWritesNothing) {
    Review r;
    // Changed after the dry run passed, so the commit's own comparison must catch it. b.txt still
    // matches, yet must stay unwritten too.
    r.put("a.txt", "changed\n");
    EXPECT_TRUE(r.key(keys::ctrl('j')));
    EXPECT_TRUE(r.ed->reviewing);
    EXPECT_EQ(r.ed->status,
              "Commit error: invalid: Dry-run mismatch in a.txt at line 1:\n  Expected: \"a1\"\n  Actual:   \"changed\"");
    EXPECT_EQ(r.ed->manifest.state, tx_state::Failed);
    EXPECT_EQ(r.get("b.txt"), "b1\n");

    // An editor made without a file system must report that and stay in review.
    auto bare = make_code_editor({});
    bare->reviewing = true;
    bare->manifest = r.ed->manifest;
    EXPECT_TRUE(bare->handle_key(keys::ret, false, false).handled);
    EXPECT_EQ(bare->status, "this editor has no file system to read or write");
    EXPECT_TRUE(bare->reviewing);
}

TEST(ChangeReview, RowsStayInsideTheBodyAndTheHeaderShowsState) {
    Review r;
    // The header's 90 rows of 1200 pixels, kept to show that scrolled rows do not paint over it.
    const std::vector<std::uint32_t> still(r.px.begin(), r.px.begin() + 90 * 1200);
    r.ed->review_scroll = 60;
    r.draw();
    EXPECT_TRUE(std::equal(still.begin(), still.end(), r.px.begin()));
    for (const ReviewTarget& t : r.ed->review_targets) {
        if (!t.commit && !t.abort) {
            EXPECT_GE(t.top, 90);
        }
    }

    // A failed manifest's badge is red; an empty title shows "Edit".
    const auto red_in_badge = [&] {
        // Counts pixels of the exact red within the badge's area, so blended text edges are not
        // counted.
        int n = 0;
        for (int y = 21; y < 45; ++y)
            for (int x = 1200 - 200; x < 1200 - 20; ++x) n += r.px[y * 1200 + x] == 0xFFF85149;
        return n;
    };
    EXPECT_EQ(red_in_badge(), 0);
    r.ed->manifest.state = tx_state::Failed;
    r.ed->manifest.title.clear();
    r.draw();
    EXPECT_GT(red_in_badge(), 0);

    // The key help falls back to shorter texts, then to none.
    const auto help_ink = [&](int w) {
        std::vector<std::uint32_t> px;
        PixelTarget narrow{px, w, 400};
        r.ed->draw(narrow, {});
        int n = 0;
        for (int y = 66; y < 84; ++y)
            for (int x = 0; x < w; ++x) n += px[y * w + x] == 0xFF8B949E;
        return n;
    };
    // A shorter text inks fewer pixels, so falling counts show each fallback being taken.
    const int wide = help_ink(1200), mid = help_ink(760), none = help_ink(560);
    EXPECT_GT(wide, mid);
    EXPECT_GT(mid, 0);
    EXPECT_EQ(none, 0);
}

}  // namespace
