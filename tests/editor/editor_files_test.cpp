/*
 * Checks the editor against real files in a scratch folder: opening, saving, noticing changes made
 * outside, and listing folders. Tests write a file with put, act through the editor and read the
 * bytes back with get, so the line ends on disk are compared exactly. Looking for outside changes
 * happens in tick and depends on the fixture's clock, which has to be moved on by hand before
 * another look takes place.
 */
#include <gtest/gtest.h>

#include "editor_files_fixture.h"

using editor_test::FileFixture;
using namespace ovex::userland;

namespace {

// What opening gives, and that a plain save writes the bytes the file had,
// or the normalised form where the file mixed its line ends.
TEST(EditorFiles, LineEndsSurviveOpenAndSave) {
    struct Case {
        const char* name;
        std::string bytes;
        // A final line end does not start another line: "a\r\nb\r\n" is two lines with
        // final_newline set. An empty file still gives one empty line. In the mixed row one CRLF
        // outweighs two plain line feeds, so the choice is not by majority, and all three lines
        // are saved with CRLF.
        std::size_t lines;
        const char* ending;
        bool final_newline;
        std::string saved;
    } cases[] = {
        {"crlf", "a\r\nb\r\n", 2, "\r\n", true, "a\r\nb\r\n"},
        {"no final newline", "a\nb", 2, "\n", false, "a\nb"},
        {"empty", "", 1, "\n", false, ""},
        {"mixed", "a\r\nb\nc\n", 3, "\r\n", true, "a\r\nb\r\nc\r\n"},
        {"lone cr stays text", "a\rb\n", 1, "\n", true, "a\rb\n"},
    };
    for (const auto& c : cases) {
        FileFixture f;
        f.put("f.txt", c.bytes);
        ASSERT_TRUE(f.ed->open_file(f.path("f.txt"))) << f.ed->status;
        EXPECT_EQ(f.ed->lines.size(), c.lines) << c.name;
        EXPECT_EQ(f.ed->line_ending, c.ending) << c.name;
        EXPECT_EQ(f.ed->final_newline, c.final_newline) << c.name;
        ASSERT_TRUE(f.ed->save("", false)) << f.ed->status;
        EXPECT_EQ(f.get("f.txt"), c.saved) << c.name;
        EXPECT_EQ(f.ed->status, "wrote " + std::to_string(c.saved.size()) + " bytes to " + f.path("f.txt"));
    }
    FileFixture e;
    e.put("empty", "");
    e.ed->open_file(e.path("empty"));
    EXPECT_EQ(e.ed->status, "opened " + e.path("empty") + " (1 lines, 1 bytes)");
}

TEST(EditorFiles, OpeningListsTheFolderAndSwitchesToOpenFiles) {
    FileFixture f;
    f.put("b.c", "int x;\n");
    f.put(".hidden", "");
    std::filesystem::create_directories(f.dir / "sub");
    ASSERT_TRUE(f.ed->open_file(f.path("b.c")));
    EXPECT_EQ(f.ed->language, lang::C);
    EXPECT_EQ(f.ed->folder, f.dir.generic_string());
    // The parent entry comes first, then folders, then files, with hidden ones included.
    // folder_is_dir runs parallel to this list, so both must be reordered together.
    EXPECT_EQ(f.ed->folder_entries, (std::vector<std::string>{"..", "sub", ".hidden", "b.c"}));
    EXPECT_EQ(f.ed->folder_is_dir, (std::vector<bool>{true, true, false, false}));
    f.ed->insert_text("y");
    // The file changes on disk while its buffer holds an unsaved "y". Opening it again must only
    // switch to that buffer; reading the file would lose the edit.
    f.put("b.c", "changed\n");
    ASSERT_TRUE(f.ed->open_file(f.path("b.c")));
    EXPECT_EQ(f.ed->status, "switched to " + f.path("b.c"));
    EXPECT_EQ(f.ed->lines[0], "yint x;");  // not read again

    EXPECT_FALSE(f.ed->open_file(f.path("missing")));
    EXPECT_TRUE(f.ed->status.starts_with("cannot read " + f.path("missing") + ": ")) << f.ed->status;
}

TEST(EditorFiles, OutsideChangeIsReportedOnceAndGuardsThePlainSave) {
    FileFixture f;
    f.put("w.txt", "one\n");
    ASSERT_TRUE(f.ed->open_file(f.path("w.txt")));
    f.ed->tick();
    f.put("w.txt", "other\n");
    // The first tick looked at time 100000. At 101499 the next is still too early, and one
    // millisecond later, 1500 after the first, the file is looked at again.
    f.clock += 1499;
    f.ed->tick();
    EXPECT_FALSE(f.ed->changed_on_disk);  // not looked at again yet
    f.clock += 1;
    f.ed->tick();
    const std::string message = f.path("w.txt") +
                                " changed on disk since you opened it - `reload` to take it, `save!` to write over it";
    EXPECT_TRUE(f.ed->changed_on_disk);
    EXPECT_EQ(f.ed->status, message);
    f.ed->status.clear();
    f.clock += 2000;
    f.ed->tick();
    EXPECT_EQ(f.ed->status, "");  // once only

    // The plain save is refused and leaves the other program's text in place; "w!" writes over it
    // and clears the flag, so later plain saves work again.
    f.ed->insert_text("mine ");
    f.ed->execute_command("w");
    EXPECT_EQ(f.ed->status, message);
    EXPECT_EQ(f.get("w.txt"), "other\n");
    f.ed->execute_command("w!");
    EXPECT_EQ(f.get("w.txt"), "mine one\n");
    EXPECT_FALSE(f.ed->changed_on_disk);

    f.put("w.txt", "third\n");
    f.ed->execute_command("reload");
    EXPECT_EQ(f.ed->lines[0], "third");
    EXPECT_FALSE(f.ed->changed_on_disk);
    EXPECT_EQ(f.ed->documents.size(), 1u);

    // A deleted file neither counts as changed nor stops a plain save.
    std::filesystem::remove(f.dir / "w.txt");
    // Enough time passes for a real look at the missing file. The save then creates it anew from
    // the buffer.
    f.clock += 2000;
    f.ed->tick();
    EXPECT_FALSE(f.ed->changed_on_disk);
    EXPECT_TRUE(f.ed->save("", false));
    EXPECT_EQ(f.get("w.txt"), "third\n");
}

TEST(EditorFiles, SaveUnderAnotherNameAndWithoutOne) {
    FileFixture f;
    f.ed->execute_command("new");
    f.ed->insert_text("x = 1");
    f.ed->execute_command("w");
    EXPECT_EQ(f.ed->status, "this buffer has no file - use: save <path>");
    f.ed->execute_command("w out.py");
    // The relative name lands in the scratch folder, the host's root. A buffer that never came
    // from a file is saved with a final newline, although "x = 1" was inserted without one.
    EXPECT_EQ(f.get("out.py"), "x = 1\n");
    EXPECT_EQ(f.ed->path, f.path("out.py"));
    EXPECT_EQ(f.ed->language, lang::Python);
    EXPECT_FALSE(f.ed->modified);
    // Saving does not create missing folders; it fails and reports that.
    EXPECT_FALSE(f.ed->save(f.path("no/such/dir/x"), false));
    EXPECT_TRUE(f.ed->status.starts_with("cannot write ")) << f.ed->status;
}

TEST(EditorFiles, FolderUpAndListingErrors) {
    FileFixture f;
    std::filesystem::create_directories(f.dir / "a" / "b");
    f.ed->show_folder(f.path("a/b"));
    EXPECT_EQ(f.ed->folder_entries, (std::vector<std::string>{".."}));
    f.ed->folder_up();
    EXPECT_EQ(f.ed->folder, f.path("a"));
    EXPECT_EQ(f.ed->folder_entries, (std::vector<std::string>{"..", "b"}));
    f.ed->show_folder(f.path("nope"));
    EXPECT_TRUE(f.ed->status.starts_with("cannot list " + f.path("nope") + ": ")) << f.ed->status;
    // A failed listing empties the entries but keeps the previous folder, so relative paths still
    // resolve against a folder that could be read.
    EXPECT_TRUE(f.ed->folder_entries.empty());
    EXPECT_EQ(f.ed->folder, f.path("a"));
}

TEST(EditorFiles, NoFileSystem) {
    auto ed = make_code_editor(EditorHost{});
    EXPECT_FALSE(ed->open_file("/x"));
    EXPECT_EQ(ed->status, "this editor has no file system to read or write");
}

}  // namespace
