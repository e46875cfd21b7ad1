/*
 * Builds transaction manifests by hand, puts them through a dry run and a commit on real files in
 * the fixture's folder, and compares error kinds, exact messages, states and the text left on
 * disk. The small helpers make lines, hunks and file changes, and the Patch fixture holds one
 * manifest and points both calls at the folder. A successful dry run or commit also fills a
 * staged-manifest slot shared by the whole process, so the fixture empties it before and after
 * each test. Path joining and hunk numbering are tested without files.
 */
#include "editor/patch_engine.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "editor_files_fixture.h"
#include "patch_fixture.h"

using namespace ovex::userland;
using editor_test::FileFixture;

namespace {

ovex::hal::PlatformHost& host() { return ovex::hal::platform_host(); }

// The remaining fields stay empty and zero, so a hunk's place in the file has to come from its
// start alone.
HunkLine ctx(const char* t) { return {line_op::Context, t, "", 0, 0}; }
HunkLine add(const char* t) { return {line_op::Added, t, "", 0, 0}; }
HunkLine del(const char* t) { return {line_op::Removed, t, "", 0, 0}; }

// The ordinal is not set, so the "Hunk #1" and "Hunk #2" in the expected messages are the engine's
// own numbering.
Hunk hunk(std::int32_t start, std::vector<HunkLine> lines, bool accepted = true) {
    Hunk h;
    h.start = start;
    h.lines = std::move(lines);
    h.accepted = accepted;
    return h;
}

// The name is relative to the folder handed to the engine. The added and removed totals are left
// alone here, so a test that needs them sets them itself.
FileChange change(const std::string& name, std::vector<Hunk> hunks, FileChangeKind kind = file_kind::Modified) {
    FileChange f;
    f.path = name;
    f.kind = kind;
    f.staged = true;
    f.hunks = std::move(hunks);
    return f;
}

// Both calls work on the same m, so the state and lines that dry() leaves there are what commit()
// starts from.
struct Patch : FileFixture {
    TransactionManifest m;
    Patch() { reset_staged_manifest(); }
    ~Patch() { reset_staged_manifest(); }
    ovex::Result<void> dry() { return PatchEngine::dry_run(host(), m, dir.generic_string()); }
    ovex::Result<void> commit() { return PatchEngine::commit(host(), m, dir.generic_string()); }
};

TEST(PatchLines, SplitAndWriteNormaliseLineEnds) {
    // Empty text has no lines at all, while text that ends in a line end gets one last empty
    // element: "c\n" gives "c" and "".
    EXPECT_EQ(split_lines(""), std::vector<std::string>{});
    EXPECT_EQ(split_lines("a\r\nb\rc\n"), (std::vector<std::string>{"a", "b", "c", ""}));
    EXPECT_EQ(split_lines("a\n\r\n"), (std::vector<std::string>{"a", "", ""}));
    struct Case {
        // The changes have no hunks, so what differs afterwards is due to the rewriting alone. A
        // missing last line end is added, but an empty file stays empty and does not become "\n".
        std::string in, out;
    } cases[] = {{"one\ntwo", "one\ntwo\n"}, {"a\r\nb\r\n", "a\nb\n"}, {"", ""}, {"x\n\n", "x\n\n"}};
    Patch f;
    for (const Case& c : cases) {
        f.put("f.txt", c.in);
        f.m = TransactionManifest();
        f.m.files.push_back(change("f.txt", {}));
        ASSERT_EQ(f.commit().kind, 0);
        EXPECT_EQ(f.get("f.txt"), c.out) << c.in;
    }
}

TEST(PatchLines, JoinPath) {
    struct Case {
        // A root of "." or "" adds nothing, a trailing slash is not doubled, an absolute name
        // replaces the root, and an empty name gives the root without a slash.
        const char *root, *name, *want;
    } cases[] = {{".", "a/b", "a/b"}, {"", "a", "a"}, {"/r/", "a", "/r/a"}, {"/r", "a", "/r/a"},
                 {"/r", "/abs", "/abs"}, {"/r", "", "/r"}};
    for (const Case& c : cases) EXPECT_EQ(join_path(c.root, c.name), c.want);
}

TEST(PatchManifest, OrdinalsAndCounts) {
    TransactionManifest m;
    // Ordinals count from 0 across all files, rejected hunks included: a's hunks are 0 and 1, b
    // takes no number, and c's hunk is 2.
    m.files.push_back(change("a", {hunk(1, {}), hunk(2, {}, false)}));
    m.files.push_back(change("b", {}));
    m.files.push_back(change("c", {hunk(1, {})}));
    m.files[0].added = 3;
    m.files[2].removed = 4;
    EXPECT_EQ(m.hunk_count(), 3);
    EXPECT_EQ(m.accepted_hunk_count(), 2);
    EXPECT_EQ(m.total_added(), 3u);
    EXPECT_EQ(m.total_removed(), 4u);
    EXPECT_EQ(m.hunk_ordinal(2, 0), 2);
    // Hunk 2 is one past a's last and file 3 one past the last file; both give -1. hunk_at, the
    // inverse, gives a pair of -1 in the same way.
    EXPECT_EQ(m.hunk_ordinal(0, 2), -1);
    EXPECT_EQ(m.hunk_ordinal(3, 0), -1);
    EXPECT_EQ(m.hunk_at(2), std::make_pair(2, 0));
    EXPECT_EQ(m.hunk_at(1), std::make_pair(0, 1));
    EXPECT_EQ(m.hunk_at(3), std::make_pair(-1, -1));
    EXPECT_EQ(m.hunk_at(-1), std::make_pair(-1, -1));
    EXPECT_STREQ(tx_state_name(9), "UNKNOWN");
    EXPECT_STREQ(file_kind_tag(3), "[R]");
    EXPECT_STREQ(file_kind_tag(7), "[?]");
}

TEST(PatchDryRun, FailureTextsAreExact) {
    Patch f;
    f.put("one.txt", "only\n");
    f.put("sp.txt", "a \nb\n");
    // In the second row "only\n" is two lines, "only" and "", so three context lines do not fit;
    // the bounds message wins over the mismatch of "x" with "". In the sp.txt row a trailing space
    // is enough to differ, and the quotes in the message make it visible.
    struct Case {
        FileChange file;
        ovex::ErrorKind kind;
        std::string text;
    } cases[] = {
        {change("gone.txt", {}), ovex::error_kind::not_found,
         "Dry-run failed: Target file not found on substrate: gone.txt"},
        {change("one.txt", {hunk(1, {ctx("only"), ctx("x"), ctx("y")})}), ovex::error_kind::invalid,
         "Dry-run failed: Hunk #1 out of bounds in one.txt (expected line 1)"},
        {change("one.txt", {hunk(1, {ctx("only")}), hunk(-2, {add("z")})}), ovex::error_kind::invalid,
         "Dry-run failed: Hunk #2 out of bounds in one.txt (expected line -2)"},
        {change("sp.txt", {hunk(1, {del("a"), add("c")})}), ovex::error_kind::invalid,
         "Dry-run mismatch in sp.txt at line 1:\n  Expected: \"a\"\n  Actual:   \"a \""},
        {change("../out.txt", {}, file_kind::Added), ovex::error_kind::invalid,
         "Dry-run failed: Path leaves the root: ../out.txt"},
    };
    for (Case& c : cases) {
        f.m = TransactionManifest();
        f.m.files.push_back(c.file);
        const auto r = f.dry();
        EXPECT_EQ(r.kind, c.kind) << c.text;
        EXPECT_EQ(r.message, c.text);
        // The caller can read the same text from the result or from the manifest.
        EXPECT_EQ(f.m.last_error, c.text);
        EXPECT_EQ(f.m.state, tx_state::Failed);
        EXPECT_FALSE(has_staged_manifest());
    }
    // ".." that stays inside the root is fine.
    f.put("sp2.txt", "q\n");
    f.m = TransactionManifest();
    f.m.files.push_back(change("sub/../sp2.txt", {}));
    // A POSIX lookup of "sub/../sp2.txt" fails when sub does not exist.
    std::filesystem::create_directories(f.dir / "sub");
    EXPECT_EQ(f.dry().kind, 0);
}

TEST(PatchDryRun, HunksAreComparedWhereTheyStandAndAppliedWithTheOffset) {
    Patch f;
    f.put("t.txt", "l1\nl2\nl3\nl4\n");
    // Starts are line numbers of the file as read. With the first hunk accepted the offset is 2,
    // so L3 lands at index 2 + 2 = 4; with it rejected the offset is 0 and L3 lands at index 2.
    for (bool first : {true, false}) {
        f.m = TransactionManifest();
        // Inserts two lines, then a hunk at its own line 3 of the file as read;
        // a pure insertion one past the last line appends.
        f.m.files.push_back(change("t.txt", {hunk(1, {ctx("l1"), add("n1"), add("n2")}, first),
                                             hunk(3, {del("l3"), add("L3")}), hunk(5, {add("end")})}));
        ASSERT_EQ(f.dry().kind, 0);
        EXPECT_TRUE(has_staged_manifest());
        EXPECT_EQ(staged_manifest().state, tx_state::Staged);
        const std::vector<std::string> want =
            first ? std::vector<std::string>{"l1", "n1", "n2", "l2", "L3", "l4", "end", ""}
                  : std::vector<std::string>{"l1", "l2", "L3", "l4", "end", ""};
        // The appended line lands before the file's final empty line, so the
        // text still ends in exactly one line end.
        EXPECT_EQ(f.m.files[0].new_lines, want);
    }
}

TEST(PatchCommit, DeletedFilesAreEmptiedAndAddedOnesCreated) {
    Patch f;
    f.put("d.txt", "x\ny\n");
    f.m.files.push_back(change("d.txt", {hunk(1, {del("x"), del("y")})}, file_kind::Deleted));
    f.m.files.push_back(change("new/../n.txt", {hunk(1, {add("a"), add("b")})}, file_kind::Added));
    FileChange skipped = change("s.txt", {hunk(1, {add("s")})}, file_kind::Added);
    // The hunk itself is accepted, so only the file's own flag keeps s.txt from being made.
    skipped.staged = false;
    f.m.files.push_back(skipped);
    std::filesystem::create_directories(f.dir / "new");
    ASSERT_EQ(f.commit().kind, 0) << f.m.last_error;
    EXPECT_EQ(f.m.state, tx_state::Committed);
    // A Deleted change leaves an empty file at its path; it does not remove the file.
    EXPECT_TRUE(std::filesystem::exists(f.dir / "d.txt"));
    EXPECT_EQ(f.get("d.txt"), "");
    EXPECT_EQ(f.get("n.txt"), "a\nb\n");
    EXPECT_FALSE(std::filesystem::exists(f.dir / "s.txt"));
    // No dry run was called here: commit fills the slot on its own and leaves it filled.
    EXPECT_TRUE(has_staged_manifest());
}

TEST(PatchCommit, AFailedWriteRestoresEarlierFilesAndRemovesCreatedOnes) {
    Patch f;
    f.put("a.txt", "a1\r\na2\r\n");
    f.put("c.txt", "c1\n");
    f.m.files.push_back(change("a.txt", {hunk(1, {del("a1"), add("A1")})}));
    f.m.files.push_back(change("made.txt", {hunk(1, {add("m")})}, file_kind::Added));
    f.m.files.push_back(change("c.txt", {hunk(1, {del("c1"), add("C1")})}));
    editor_test::FlakyHost flaky;
    // Writes go in manifest order, a.txt, made.txt, c.txt, so the third is c.txt. Only that number
    // fails, which lets the later write that restores a.txt through.
    flaky.fail_write = 3;
    const auto r = PatchEngine::commit(flaky, f.m, f.dir.generic_string());
    EXPECT_EQ(r.kind, ovex::error_kind::io_error);
    EXPECT_EQ(r.message, "Atomic commit failed writing: " + f.path("c.txt"));
    EXPECT_EQ(f.m.state, tx_state::Failed);
    // The old lines come back, with "\n" line ends; the created file is gone.
    EXPECT_EQ(f.get("a.txt"), "a1\na2\n");
    EXPECT_FALSE(std::filesystem::exists(f.dir / "made.txt"));
    EXPECT_EQ(f.get("c.txt"), "c1\n");

    // A Deleted file whose emptying fails says so.
    f.m = TransactionManifest();
    f.m.files.push_back(change("c.txt", {}, file_kind::Deleted));
    // The count of writes belongs to the host, so a new one starts again from 1.
    editor_test::FlakyHost first;
    first.fail_write = 1;
    EXPECT_EQ(PatchEngine::commit(first, f.m, f.dir.generic_string()).message,
              "Atomic commit failed deleting: " + f.path("c.txt"));
}

TEST(PatchCommit, AStagedFileChangedSinceItsDryRunIsNotOverwritten) {
    Patch f;
    f.put("a.txt", "one\ntwo\n");
    f.put("b.txt", "b\n");
    // b.txt stands first on purpose of the check below: a commit that wrote each file as soon as
    // it was checked would have changed it before reaching a.txt.
    f.m.files.push_back(change("b.txt", {hunk(1, {del("b"), add("B")})}));
    f.m.files.push_back(change("a.txt", {hunk(1, {del("one"), add("ONE")})}));
    ASSERT_EQ(f.dry().kind, 0);
    f.put("a.txt", "one\nTWO edited\n");
    const auto r = f.commit();
    EXPECT_EQ(r.kind, ovex::error_kind::invalid);
    EXPECT_EQ(r.message, "Dry-run mismatch in a.txt at line 2:\n  Expected: \"two\"\n  Actual:   \"TWO edited\"");
    EXPECT_EQ(f.get("a.txt"), "one\nTWO edited\n");
    EXPECT_EQ(f.get("b.txt"), "b\n");  // nothing at all was written
    // Unchanged, the staged manifest commits without a new dry run.
    f.put("a.txt", "one\ntwo\n");
    // The state is put back by hand after the refused commit, so that this one starts from a
    // staged manifest again.
    f.m.state = tx_state::Staged;
    ASSERT_EQ(f.commit().kind, 0);
    EXPECT_EQ(f.get("a.txt"), "ONE\ntwo\n");
    EXPECT_EQ(f.get("b.txt"), "B\n");
}

TEST(PatchCommit, AbortPutsTheOldLinesBackAndEmptiesTheSlot) {
    Patch f;
    f.put("a.txt", "a\n");
    f.m.id = 4;
    f.m.files.push_back(change("a.txt", {hunk(1, {del("a"), add("b")})}));
    ASSERT_EQ(f.dry().kind, 0);
    EXPECT_EQ(staged_manifest().id, 4u);
    f.m.abort();
    EXPECT_EQ(f.m.state, tx_state::Aborted);
    // Nothing had been written yet, so the abort only has the lines in memory to put back.
    EXPECT_EQ(f.m.files[0].new_lines, f.m.files[0].old_lines);
    EXPECT_FALSE(has_staged_manifest());
    // An empty slot can still be read and gives a manifest with the default author.
    EXPECT_EQ(staged_manifest().author, "ai-agent");
}

}  // namespace
