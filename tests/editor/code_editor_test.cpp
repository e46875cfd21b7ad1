/*
 * Drives a CodeEditor held wholly in memory and checks what keys, typed text and commands make of
 * it. Tests set the editor's public fields to a starting state, send input through handle_key,
 * on_text or execute_command, and compare the joined lines, the cursor and the status text. Time
 * comes from a counter the tests advance themselves, so undo merging does not depend on the
 * machine's speed. The last tests leave input aside: they compare ways of laying out a long line
 * in cells, then hash painted frames against stored digests.
 */
#include "editor/code_editor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace ovex::userland;
namespace k = ovex::userland::keys;

namespace {

// The clock lambda holds a pointer to this Fixture, and the editor is shared through ed. A copy
// would share the editor yet have a clock the editor never reads, so each test builds its Fixture
// in place.
struct Fixture {
    std::shared_ptr<CodeEditor> ed = make_code_editor(EditorHost{});
    std::uint64_t clock = 10000;

    explicit Fixture(std::vector<std::string> text = {""}, int line = 0, int col = 0) {
        ed->lines = std::move(text);
        ed->cursor_line = line;
        ed->cursor_col = col;
        // Replaces the editor's time source; without it the gaps given to type() would have no
        // effect on undo merging.
        ed->now_ms = [this] { return clock; };
    }
    KeyAction key(int code, bool shift = false, bool alt = false) {
        // Time moves before the key is handled, so no two keys share a time, yet they stay close
        // enough for merging to apply where the editor merges.
        clock += 10;
        return ed->handle_key(code, shift, alt);
    }
    // Sends one byte per on_text call, with the gap added before each. A multi-byte UTF-8
    // character would arrive in pieces, so callers pass ASCII only.
    void type(const std::string& text, std::uint64_t gap = 10) {
        for (char c : text) {
            clock += gap;
            ed->on_text(std::string(1, c));
        }
    }
    // Joins the lines with a bar and adds none at the end, so a trailing bar means an empty last
    // line: {"-", ""} reads "-|". Test text should hold no bar of its own, or two different
    // buffers could look alike.
    std::string text() const {
        std::string out;
        for (std::size_t i = 0; i < ed->lines.size(); ++i) out += (i ? "|" : "") + ed->lines[i];
        return out;
    }
};

// One key on a buffer: what the buffer, cursor and modified flag become.
struct KeyCase {
    const char* name;
    std::vector<std::string> lines;
    // Columns are byte offsets, not characters: in the row with a two-byte letter after "a", the
    // end of the line is column 3.
    int line, col, code;
    bool shift, alt;
    const char* want;
    int want_line, want_col;
    bool want_modified;
};

TEST(CodeEditorKeys, TableOfSingleKeys) {
    // The two return rows show how the new line's indent is chosen. At column 6 of "    abcd" all
    // four leading spaces lie left of the cursor, so "cd" gets four. At column 2 of "    x" only
    // two do; added to the two spaces carried over from the right, they give "    x" again, with
    // the cursor at 2.
    const KeyCase cases[] = {
        {"backspace at start", {"ab"}, 0, 0, k::backspace, false, false, "ab", 0, 0, false},
        {"delete at end of last line", {"ab"}, 0, 2, k::del, false, false, "ab", 0, 2, false},
        {"backspace joins lines", {"ab", "cd"}, 1, 0, k::backspace, false, false, "abcd", 0, 2, true},
        {"backspace takes a whole UTF-8 character", {"a\xc3\xa9"}, 0, 3, k::backspace, false, false,
         "a", 0, 1, true},
        {"delete joins the next line", {"ab", "cd"}, 0, 2, k::del, false, false, "abcd", 0, 2, true},
        {"return inside an indent of four", {"    abcd"}, 0, 6, k::ret, false, false, "    ab|    cd", 1,
         4, true},
        {"return inside the leading spaces", {"    x"}, 0, 2, k::ret, false, false, "  |    x", 1, 2,
         true},
        {"tab inserts two spaces", {"x"}, 0, 0, k::tab, false, false, "  x", 0, 2, true},
        {"shift+tab removes a tab", {"\tx"}, 0, 0, k::tab, true, false, "x", 0, 0, true},
        {"shift+tab removes two spaces", {"   x"}, 0, 0, k::tab, true, false, " x", 0, 0, true},
        {"alt+up on the first line", {"a", "b"}, 0, 0, k::up, false, true, "a|b", 0, 0, false},
        {"alt+down moves the line", {"a", "b"}, 0, 0, k::down, false, true, "b|a", 1, 0, true},
        {"alt+left to column 0", {"abc"}, 0, 2, k::left, false, true, "abc", 0, 0, false},
        {"left at column 0 to the line above", {"ab", "c"}, 1, 0, k::left, false, false, "ab|c", 0, 2,
         false},
        {"right at the end to the next line", {"ab", "c"}, 0, 2, k::right, false, false, "ab|c", 1, 0,
         false},
        {"page down stops at the last line", {"a", "b", "c"}, 0, 0, k::page_down, false, false,
         "a|b|c", 2, 0, false},
    };
    for (const KeyCase& c : cases) {
        Fixture f(c.lines, c.line, c.col);
        // Every row expects the key to be taken, even where nothing changes, such as backspace at
        // the very start. Such a key must still count as handled, but must leave the modified flag
        // false.
        EXPECT_TRUE(f.key(c.code, c.shift, c.alt).handled) << c.name;
        EXPECT_EQ(f.text(), c.want) << c.name;
        EXPECT_EQ(f.ed->cursor_line, c.want_line) << c.name;
        EXPECT_EQ(f.ed->cursor_col, c.want_col) << c.name;
        EXPECT_EQ(f.ed->modified, c.want_modified) << c.name;
    }
}

TEST(CodeEditorKeys, DownIntoShortLineThenRightClampsThenWraps) {
    Fixture f({std::string(40, 'x'), "short", "z"}, 0, 30);
    f.key(k::down);
    EXPECT_EQ(f.ed->cursor_col, 30);  // no wanted column: the next key clamps
    f.key(k::right);
    EXPECT_EQ(f.ed->cursor_line, 2);
    EXPECT_EQ(f.ed->cursor_col, 0);
}

// The line feed splits the line and the carriage return vanishes. What stood right of the cursor,
// "]", ends up behind the last inserted piece, and the cursor stops between the two.
TEST(CodeEditorEditing, InsertTextSplitsAndDropsCarriageReturns) {
    Fixture f({"[]"}, 0, 1);
    f.ed->insert_text("a\r\nb");
    EXPECT_EQ(f.text(), "[a|b]");
    EXPECT_EQ(f.ed->cursor_line, 1);
    EXPECT_EQ(f.ed->cursor_col, 1);
}

TEST(CodeEditorEditing, IndentingASelectionLeavesEmptyLinesAlone) {
    Fixture f({"a", "", "c"}, 2, 1);
    f.ed->anchor_line = 0;
    f.ed->anchor_col = 0;
    f.key(k::tab);
    EXPECT_EQ(f.text(), "  a||  c");
    EXPECT_EQ(f.ed->status, "indented");
}

// The limit itself is excluded. Letters 100 ms apart form one step, so a single undo empties the
// buffer and the next finds nothing; letters exactly 700 ms apart are separate steps, and one undo
// takes only the "c".
TEST(CodeEditorUndo, TypingMergesWithin700Ms) {
    Fixture quick;
    quick.type("abc", 100);
    ASSERT_TRUE(quick.ed->undo());
    EXPECT_EQ(quick.text(), "");
    EXPECT_FALSE(quick.ed->undo());
    EXPECT_EQ(quick.ed->status, "nothing to undo");

    Fixture slow;
    slow.type("abc", 700);
    slow.ed->undo();
    EXPECT_EQ(slow.text(), "ab");
    slow.ed->redo();
    EXPECT_EQ(slow.text(), "abc");
    EXPECT_EQ(slow.ed->status, "redo");
}

TEST(CodeEditorUndo, HistoryKeeps400Steps) {
    Fixture f({"x"});
    for (int i = 0; i < 401; ++i) f.key(k::ctrl('d'));
    int undone = 0;
    while (f.ed->undo()) ++undone;
    EXPECT_EQ(undone, 400);
    EXPECT_EQ(f.ed->lines.size(), 2u);  // the very first state is gone
}

// Switching away and back restores the text of buffer 0 but not its undo steps. An undo stack that
// outlived the switch could put one buffer's lines into another.
TEST(CodeEditorUndo, SwitchingBuffersForgetsTheHistory) {
    Fixture f;
    f.ed->execute_command("new");
    f.type("a");
    f.ed->execute_command("new");
    f.ed->switch_document(0);
    EXPECT_EQ(f.text(), "a");
    EXPECT_FALSE(f.ed->undo());
    EXPECT_EQ(f.ed->status, "nothing to undo");
}

// An anchor left on the cursor must not turn into a selection once the
// cursor moves on.
TEST(CodeEditorSelection, AnchorOnTheCursorIsNoSelection) {
    {
        Fixture f({"xyz"}, 0, 0);
        f.key(k::left, true);  // Shift+Left at column 0 sets an anchor that selects nothing
        // If the anchor stayed at column 0, it would select the "h" once that letter moved the
        // cursor to 1, and the "e" would replace it.
        f.type("hello");
        EXPECT_EQ(f.text(), "helloxyz");
    }
    {
        Fixture f({"abcdef"}, 0, 3);
        f.ed->begin_selection();  // a plain press
        f.type("hello");
        EXPECT_EQ(f.text(), "abchellodef");
    }
    {
        // The first backspace takes "c" and leaves the cursor at 2. An anchor still at 3 would
        // then select "d", and the second backspace would delete that instead of "b".
        Fixture f({"abcdef"}, 0, 3);
        f.ed->begin_selection();
        f.key(k::backspace);
        f.key(k::backspace);
        EXPECT_EQ(f.text(), "adef");
    }
}

// Three Shift+Left steps from column 3 keep the anchor there and bring the cursor to 0, so the
// cursor stands before the anchor. The selected range has to be put in order before "one" is
// replaced.
TEST(CodeEditorSelection, TypingReplacesASelection) {
    Fixture f({"one two"}, 0, 3);
    f.key(k::left, true);
    f.key(k::left, true);
    f.key(k::left, true);
    f.type("1");
    EXPECT_EQ(f.text(), "1 two");
}

// Builds a completion from the two fields these tests need. An empty insert text stands for the
// common case in which accepting the entry inserts its label.
LspCompletionItem item(const char* label, const char* insert) {
    LspCompletionItem i;
    i.label = label;
    i.insert_text = insert;
    return i;
}

// With three entries shown, Up from index 0 wraps to 2 and Down wraps back to 0. Accepting
// replaces the typed "pr" rather than adding to it, and since "print" has no insert text its label
// is used. While the popup is open it takes these keys, so Return splits no line.
TEST(CodeEditorCompletion, PopupWrapsAndAcceptReplacesTheWord) {
    Fixture f({"pr"}, 0, 2);
    f.ed->filter_completions({item("print", ""), item("printf", "printf"), item("proc", "")}, true);
    ASSERT_TRUE(f.ed->completion_open);
    f.key(k::up);
    EXPECT_EQ(f.ed->completion_index, 2);
    f.key(k::down);
    EXPECT_EQ(f.ed->completion_index, 0);
    f.key(k::ret);
    EXPECT_EQ(f.text(), "print");
    EXPECT_FALSE(f.ed->completion_open);

    Fixture none({"zz"}, 0, 2);
    none.ed->filter_completions({item("print", "")}, true);
    EXPECT_EQ(none.ed->status, "nothing completes \"zz\"");
    // The word "PR" still finds "print": matching ignores case.
    Fixture folded({"PR"}, 0, 2);
    folded.ed->filter_completions({item("print", "")}, false);
    EXPECT_EQ(folded.ed->completion_shown.size(), 1u);
}

// The offsets list has one entry more than the cells: each cell's byte offset, then the line's
// length. In "a\tb" the tab's three cells share offset 1, "b" lies in cell 4 at offset 2, and the
// closing entry is 3. A wide character fills two cells with one offset, the second holding an
// empty string so that nothing is drawn twice.
TEST(LayoutCells, TabsWideAndControlBytes) {
    Cells c = layout_cells("a\tb");
    EXPECT_EQ(c.cells.size(), 5u);
    EXPECT_EQ((std::vector<int>{0, 1, 1, 1, 2, 3}), c.offsets);
    Cells wide = layout_cells("\xe4\xb8\xad" "x");  // a CJK ideograph takes two cells
    EXPECT_EQ(wide.cells.size(), 3u);
    EXPECT_EQ(wide.cells[1], "");
    EXPECT_EQ((std::vector<int>{0, 0, 3, 4}), wide.offsets);
    // The explicit length 2 takes in both bytes, the control character and the lead byte without
    // its continuation. Layout must not read past the end in search of the missing byte.
    Cells ctl = layout_cells(std::string("\x01\xc3", 2));  // a cut-off lead byte is one cell
    EXPECT_EQ(ctl.cells[0], ".");
    EXPECT_EQ(ctl.cells[1], "\xc3");
}

TEST(CodeEditorLayout, GeometryFollowsTheViewWidth) {
    Fixture f;
    EditorLayout narrow = f.ed->layout(400, 300);
    EXPECT_EQ(narrow.side_width, 0);
    EXPECT_EQ(narrow.area_x, 20);
    EXPECT_EQ(narrow.top, 90);
    EditorLayout wide = f.ed->layout(1000, 700);
    EXPECT_EQ(wide.side_width, 200);
    EXPECT_EQ(wide.overview_width, 54);
    // The height left for text is 700 - 90 - 45 - 14 = 551, and integer division by rows of 22
    // gives 25 whole lines; a partly visible row does not count.
    EXPECT_EQ(wide.visible_lines, (700 - 90 - 45 - 14) / 22);
    int line = -1, col = -1;
    f.ed->lines = {"abcdef", "xy"};
    ASSERT_TRUE(f.ed->hit_test(1000, 700, wide.text_x + 26, 90 + 6 + 22 + 5, line, col));
    EXPECT_EQ(line, 1);
    EXPECT_EQ(col, 2);  // right of the text gives the line's length
    EXPECT_FALSE(f.ed->hit_test(1000, 700, 5, 100, line, col));
}

// --- commands and the dispatcher ------------------------------------------

std::vector<std::string> numbered(int n) {
    std::vector<std::string> v;
    for (int i = 0; i < n; ++i) v.push_back("line " + std::to_string(i + 1));
    return v;
}

TEST(CodeEditorCommands, Goto) {
    struct Case {
        const char* arg;
        // Characters that are not digits are skipped, so "12a3" reads as 123 and lands on index
        // 122. A number past the end stops at the last line, index 9 of ten. Zero, or no digit at
        // all, leaves the cursor where it was. The prompt closes in all four cases.
        int lines, start, want;
    } cases[] = {{"12a3", 200, 5, 122}, {"99999", 10, 0, 9}, {"0", 10, 4, 4}, {"x", 10, 7, 7}};
    for (const auto& c : cases) {
        Fixture f(numbered(c.lines), c.start, 3);
        f.ed->prompt_open = true;
        f.ed->execute_command(std::string("goto ") + c.arg);
        EXPECT_EQ(f.ed->cursor_line, c.want) << c.arg;
        EXPECT_FALSE(f.ed->prompt_open);
    }
}

// With one argument the matches are deleted: two in "a-a" and two in "aa" make the 4 reported. The
// first space ends the search text and all after it is the replacement, so "x y" keeps its space.
TEST(CodeEditorCommands, ReplaceCountsAndMisses) {
    Fixture f({"a-a", "aa"});
    f.ed->execute_command("replace a");
    EXPECT_EQ(f.text(), "-|");
    EXPECT_EQ(f.ed->status, "replaced 4 occurrence(s)");
    f.ed->execute_command("REPLACE - x y");
    EXPECT_EQ(f.text(), "x y|");
    EXPECT_EQ(f.ed->last_replace, "x y");
    // A replace that finds nothing must push no undo step, or the next undo would seem to do
    // nothing.
    const auto depth = f.ed->undo_stack.size();
    f.ed->execute_command("r nowhere z");
    EXPECT_EQ(f.ed->status, "not found: nowhere");
    EXPECT_EQ(f.ed->undo_stack.size(), depth);
    f.ed->execute_command("replace");
    EXPECT_EQ(f.ed->status, "replace <from> <to>");
    Fixture doubled({"aaa"});
    // The scan goes on behind the inserted text. If it looked at that text again, replacing "a"
    // with "aa" would find a new match each time and never end.
    EXPECT_EQ(doubled.ed->replace_all("a", "aa"), 3);
    EXPECT_EQ(doubled.text(), "aaaaaa");
}

TEST(CodeEditorCommands, FindFoldsCaseAndWrapsToTheCursorLine) {
    Fixture f({"Needle here", "nothing", "more"}, 0, 5);
    EXPECT_TRUE(f.ed->find("NEEDLE", true));  // found again on the cursor line, last step
    EXPECT_EQ(f.ed->status, "found 'NEEDLE' at line 1");
    EXPECT_EQ(f.ed->anchor_col, 0);
    EXPECT_EQ(f.ed->cursor_col, 6);
    f.ed->cursor_line = 2;
    f.ed->cursor_col = 0;
    f.ed->execute_command("findprev");
    EXPECT_EQ(f.ed->cursor_line, 0);
    EXPECT_FALSE(f.ed->find("absent", true));
    EXPECT_EQ(f.ed->status, "not found: absent");

    Fixture fresh({"x"});
    // Clearing the status first makes the next check meaningful: with no earlier search, "fp" must
    // leave it empty, while Ctrl+G in the same state says there is nothing to find.
    fresh.ed->status = "";
    fresh.ed->execute_command("fp");
    EXPECT_EQ(fresh.ed->status, "");
    fresh.key(k::ctrl('g'));
    EXPECT_EQ(fresh.ed->status, "nothing to find again - Ctrl+F first");
}

// A new buffer with a path counts as modified although it is empty, because its file has not been
// written; a plain scratch buffer does not. So close refuses the first and drops the second. Once
// the last buffer is closed, the active index is -1 and the text is one empty line, which keeps
// the cursor valid.
TEST(CodeEditorCommands, BuffersNewAndClose) {
    Fixture f;
    f.ed->editor_host.root = "/proj";
    f.ed->execute_command("new");
    EXPECT_EQ(f.ed->status, "new scratch buffer");
    EXPECT_FALSE(f.ed->modified);
    f.ed->execute_command("new src/x.py");
    EXPECT_EQ(f.ed->status, "new buffer for /proj/src/x.py");
    EXPECT_TRUE(f.ed->modified);
    EXPECT_EQ(f.ed->language, lang::Python);
    f.ed->execute_command("close");
    EXPECT_EQ(f.ed->status, "unsaved changes in /proj/src/x.py - save first");
    EXPECT_EQ(f.ed->documents.size(), 2u);
    f.ed->switch_document(0);
    f.ed->execute_command("close");
    EXPECT_EQ(f.ed->documents.size(), 1u);
    EXPECT_EQ(f.ed->path, "/proj/src/x.py");
    // This host has no file system to save to, so the flag is cleared by hand to let close go
    // through.
    f.ed->modified = false;
    f.ed->execute_command("close");
    EXPECT_EQ(f.ed->status, "no files open");
    EXPECT_EQ(f.text(), "");
    EXPECT_EQ(f.ed->active_document, -1);
}

// Text typed while no document exists belongs to no entry in documents. The "new" command first
// has to turn it into one, which is why the list holds two and the draft is at index 0, still
// marked modified.
TEST(CodeEditorCommands, TextTypedBeforeAnyFileIsKept) {
    Fixture f;
    f.type("draft");
    f.ed->execute_command("new");
    ASSERT_EQ(f.ed->documents.size(), 2u);
    f.ed->switch_document(0);
    EXPECT_EQ(f.text(), "draft");
    EXPECT_TRUE(f.ed->modified);

    Fixture clean;
    clean.ed->execute_command("new");
    EXPECT_EQ(clean.ed->documents.size(), 1u);  // an untouched scratch buffer is simply replaced
}

// Command words ignore case, as "OPEN" shows, but theme names do not: "Nord" is unknown while
// "nord" is accepted. The row that sets a theme changes state shared by all editors, so it
// outlasts its Fixture.
TEST(CodeEditorCommands, MessagesOfSmallCommands) {
    struct Case {
        const char* line;
        const char* status;
    } cases[] = {
        {"OPEN", "open <path>"},
        {"find", "find <text>"},
        {"preview", "Text has no preview"},
        {"theme", "theme <boba|panic-boba|panic-dark|panic-light|nord|solarized|monokai>"},
        {"theme nord", "theme: nord"},
        {"theme Nord", "unknown theme: Nord"},
        {"reload", "nothing to reload"},
        {"tx review", "no staged transaction - run `tx stage <patch>` in the shell first"},
        {"help", "theme open save new close reload goto find findprev replace preview undo redo review"},
        {"save", "this editor has no file system to read or write"},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.ed->execute_command(c.line);
        EXPECT_EQ(f.ed->status, c.status) << c.line;
    }
}

TEST(CodeEditorPrompt, HistoryWalk) {
    Fixture f(numbered(30));
    f.key(k::escape);
    ASSERT_TRUE(f.ed->prompt_open);
    for (const char* line : {"goto 3", "goto 3", "help"}) {
        // Running goto closes the prompt, so it is opened again before each line; otherwise the
        // letters would go into the buffer.
        f.ed->prompt_open = true;
        f.type(line);
        f.key(k::ret);
    }
    // A line equal to the one before it is stored once. With two entries, the third Up stays on
    // the oldest, and Down past the newest returns to an empty prompt. Each recalled line puts the
    // cursor at its end, 6 for "goto 3".
    EXPECT_EQ(f.ed->prompt_history, (std::vector<std::string>{"goto 3", "help"}));
    f.key(k::up);
    EXPECT_EQ(f.ed->prompt, "help");
    f.key(k::up);
    f.key(k::up);
    EXPECT_EQ(f.ed->prompt, "goto 3");
    EXPECT_EQ(f.ed->prompt_cursor, 6u);
    f.key(k::down);
    f.key(k::down);
    EXPECT_EQ(f.ed->prompt, "");
    // With the command line open and nothing else to close, escape is not taken.
    EXPECT_FALSE(f.key(k::escape).handled);
}

// Without a selection, copy takes the whole line, with no line end. Cut removes the text itself
// and hands it over in copy_text, while Ctrl+V only asks for a paste: the caller fetches the
// clipboard and calls paste_text. Ctrl+B likewise returns a command name for the caller to run.
TEST(CodeEditorKeys, ClipboardAndLineKeys) {
    Fixture f({"one", "two"}, 0, 1);
    KeyAction copy = f.key(k::ctrl('c'));
    EXPECT_EQ(copy.copy_text, "one");
    EXPECT_FALSE(copy.cut);
    f.key(k::ctrl('d'));
    EXPECT_EQ(f.text(), "one|one|two");
    EXPECT_EQ(f.ed->status, "line duplicated");
    f.key(k::ctrl('k'));
    EXPECT_EQ(f.text(), "one|two");
    EXPECT_EQ(f.ed->cursor_col, 0);
    f.key(k::right, true);
    KeyAction cut = f.key(k::ctrl('x'));
    EXPECT_TRUE(cut.cut);
    EXPECT_EQ(cut.copy_text, "t");
    EXPECT_EQ(f.text(), "one|wo");
    EXPECT_TRUE(f.key(k::ctrl('v')).paste);
    f.ed->paste_text("X\nY");
    EXPECT_EQ(f.text(), "one|X|Ywo");
    f.key(k::ctrl('a'));
    EXPECT_EQ(f.ed->selected_text(), "one\nX\nYwo");
    EXPECT_EQ(f.key(k::ctrl('b')).command, "build");
    f.key(k::f1);
    EXPECT_EQ(f.ed->status, "no file open - nothing for a language server to read");
}

// --- the command line's own editing ---------------------------------------

TEST(CodeEditorPrompt, EditingKeys) {
    // Cursor values are byte offsets that must stay on character boundaries. Word backspace first
    // takes punctuation next to the cursor and then the word: "open a.txt" loses "txt", then "a."
    // in a second step. Bytes outside ASCII count as letters, so word left crosses both accented
    // letters, from 6 to 2.
    struct Case {
        const char* name;
        const char* text;
        std::size_t cursor;
        int key;
        bool word;
        const char* want;
        std::size_t want_cursor;
    } cases[] = {
        {"backspace takes a two-byte character", "ab\xc3\xa9", 4, k::backspace, false, "ab", 2},
        {"word backspace takes the extension", "open a.txt", 10, k::backspace, true, "open a.", 7},
        {"word backspace then the name and dot", "open a.", 7, k::backspace, true, "open ", 5},
        {"word right ends after the first word", "  ab cd", 0, k::right, true, "  ab cd", 4},
        {"word left over non-ASCII letters", "x \xc3\xa9\xc3\xa9", 6, k::left, true,
         "x \xc3\xa9\xc3\xa9", 2},
        {"delete takes a whole character", "\xc3\xa9z", 0, k::del, false, "z", 0},
        {"home at 0 does nothing", "ab", 0, k::home, false, "ab", 0},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.ed->prompt = c.text;
        f.ed->prompt_cursor = c.cursor;
        f.ed->prompt_key(c.key, c.word);
        EXPECT_EQ(f.ed->prompt, c.want) << c.name;
        EXPECT_EQ(f.ed->prompt_cursor, c.want_cursor) << c.name;
    }
}

TEST(CodeEditorPrompt, InsertWithALimitNeverSplitsACharacter) {
    struct Case {
        std::string text;
        std::string want_tail;
    } cases[] = {
        {"0123456789", "012345"},
        {"01234\xe4\xb8\xad", "01234"},   // cut inside a three-byte character
        {"0123\xc3\xa9z", "0123"},        // cut right after a complete one: dropped too
    };
    for (const auto& c : cases) {
        Fixture f;
        // This leaves room for 4096 - 4090 = 6 bytes. In the second row the sixth byte would be
        // the first of a three-byte character, so only five go in. Text that fits whole is not
        // trimmed; the last row loses its two-byte letter only because the "z" after it did not
        // fit.
        f.ed->prompt = std::string(4090, 'p');
        f.ed->prompt_cursor = f.ed->prompt.size();
        f.ed->prompt_insert(c.text, 4096);
        EXPECT_EQ(f.ed->prompt.substr(4090), c.want_tail);
    }
}

TEST(CodeEditorText, SelectedTextAndResolvePath) {
    // The selection ends at column 0 of the last line, so it takes nothing from that line but does
    // include the line end before it.
    Fixture f({"abcdef", "middle", "last"}, 2, 0);
    f.ed->anchor_line = 0;
    f.ed->anchor_col = 3;
    EXPECT_EQ(f.ed->selected_text(), "def\nmiddle\n");

    // A relative path is joined to the open folder if there is one, else to the host's root, else
    // left alone. Absolute paths and those starting with "ssh:" pass through unchanged.
    Fixture p;
    EXPECT_EQ(p.ed->resolve_path("a.txt"), "a.txt");
    p.ed->editor_host.root = "/r";
    EXPECT_EQ(p.ed->resolve_path("a.txt"), "/r/a.txt");
    EXPECT_EQ(p.ed->resolve_path("/r/a.txt"), "/r/a.txt");
    p.ed->folder = "/srv/x";
    EXPECT_EQ(p.ed->resolve_path("a.txt"), "/srv/x/a.txt");
    EXPECT_EQ(p.ed->resolve_path("ssh:h:a.txt"), "ssh:h:a.txt");
}

}  // namespace

namespace {

// A long line's cells found from its stops are the cells found from its
// start: windows, cells before a byte and the offset of a cell.
TEST(CodeEditorCells, StopsGiveWhatAWalkFromTheStartGives) {
    // The pattern mixes tabs, a wide character, a control byte, an invalid byte and a four-byte
    // character, so stops fall at varied places in it. The line is just over four times
    // kCellStopBytes long and so has four stops.
    std::string line;
    while (line.size() < 4 * kCellStopBytes + 100) line += "ab\t\xE4\xB8\xAD\x01\xFFz\tq\xF0\x9F\x98\x80";
    const Cells all = layout_cells(line);
    const auto stops = cell_stops(line);
    ASSERT_EQ(stops.size(), 4u);
    for (const CellStop& s : stops) {
        ASSERT_LT(static_cast<std::size_t>(s.cell), all.cells.size());
        EXPECT_EQ(all.offsets[static_cast<std::size_t>(s.cell)], s.offset);
        // A stop has to be the first cell of its character. Were it the second cell of a tab or
        // wide character, the cell before it would have the same offset, and a walk from there
        // would lose part of that character.
        EXPECT_TRUE(s.cell == 0 || all.offsets[static_cast<std::size_t>(s.cell) - 1] < s.offset);
    }
    const auto total = static_cast<std::int32_t>(all.cells.size());
    // The starts lie just before, on and just after a stop, where an error of one would show, and
    // at the line's end. From total - 5 the window holds five cells; from total it is empty, but
    // still has its closing offset.
    for (const std::int32_t first : {0, 1, 70000, stops[1].cell - 1, stops[1].cell, stops[2].cell + 3, total - 5, total}) {
        const CellWindow w = layout_cell_window(line, first, 120, &stops);
        const CellWindow plain = layout_cell_window(line, first, 120);
        EXPECT_EQ(w.cells.cells, plain.cells.cells) << first;
        EXPECT_EQ(w.cells.offsets, plain.cells.offsets) << first;
        EXPECT_EQ(w.count, plain.count) << first;
        EXPECT_EQ(w.more, plain.more) << first;
        const auto n = std::min(120, std::max(total - first, 0));
        ASSERT_EQ(w.cells.cells.size(), static_cast<std::size_t>(n)) << first;
        for (std::int32_t i = 0; i < n; ++i) {
            EXPECT_EQ(w.cells.cells[static_cast<std::size_t>(i)], all.cells[static_cast<std::size_t>(first + i)]);
            EXPECT_EQ(w.cells.offsets[static_cast<std::size_t>(i)], all.offsets[static_cast<std::size_t>(first + i)]);
        }
        EXPECT_EQ(w.cells.offsets.back(), all.offsets[static_cast<std::size_t>(std::min(first + n, total))]) << first;
        EXPECT_EQ(w.more, first + 120 < total) << first;
    }
    for (const std::int32_t col : {0, 1, 3, stops[0].offset, stops[0].offset + 1, stops[3].offset - 1,
                                   static_cast<std::int32_t>(line.size()), static_cast<std::int32_t>(line.size()) + 9}) {
        // The expected count is taken the slow way: every cell that begins before the byte. For
        // "a\tb" and byte 2 that would be 4, the "a" and the tab's three cells. A column past the
        // end counts the whole line.
        std::int32_t want = 0;
        for (std::size_t i = 0; i < all.cells.size(); ++i) want += all.offsets[i] < col ? 1 : 0;
        EXPECT_EQ(cells_before(line, col, &stops), want) << col;
        EXPECT_EQ(cells_before(line, col), want) << col;
    }
    for (const std::int32_t cell : {-3, 0, 2, 3, stops[2].cell + 1, total - 1, total, total + 4}) {
        // Cell numbers out of range are clamped, so -3 gives offset 0 and total + 4 gives the
        // line's length.
        const auto idx = static_cast<std::size_t>(std::clamp(cell, 0, total));
        EXPECT_EQ(cell_offset(line, cell), all.offsets[idx]) << cell;
    }
}

// Hashes in the manner of FNV-1a, but a whole 32-bit pixel at a time. The order of pixels matters,
// and a single changed pixel always changes the result, since both the xor and the multiplication
// by an odd number can be undone. The frame's size is not part of the hash.
std::uint64_t frame_digest(const std::vector<std::uint32_t>& px) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (std::uint32_t p : px) h = (h ^ p) * 0x100000001b3ULL;
    return h;
}

// Whole frames pinned by digest: lines of tabs, wide and control
// characters, selections that start or end out of view and views scrolled
// sideways along a long line all paint as they always have.
TEST(CodeEditorFrames, PaintedFramesKeepTheirPixels) {
    ASSERT_TRUE(set_editor_theme("boba"));  // other tests leave theirs behind
    std::string js;
    // Stops at the first length of 20000 or more, so the fixed columns below, up to 19000, lie
    // inside the line.
    for (int i = 0; js.size() < 20000; ++i)
        js += "function f" + std::to_string(i) + "(a,b){return a+\"s\\t\"+b/*c*/;}var v=[1,2.5,'x'];";
    const auto end = static_cast<std::int32_t>(js.size());
    std::string mixed_long;
    while (mixed_long.size() < 3 * kCellStopBytes) mixed_long += "\tx = \xE4\xB8\xAD(a,\t\x01b);\t// \xF0\x9F\x98\x80";
    const auto mixed_caret = static_cast<std::int32_t>(2 * kCellStopBytes + 7);
    const std::vector<std::string> mixed = {
        "#include <stdio.h>", "\tint x = 1;\t// tab\tstops", "\xE4\xB8\xAD\xE6\x96\x87 wide \xF0\x9F\x98\x80 ok",
        "ctrl \x01\x02 and bad \xFF\xFE bytes", "int main() { return printf(\"%d\\n\", x); }", "", "}"};
    struct Scene {
        const char* name;
        std::vector<std::string> lines;
        Language language;
        std::int32_t cursor_line, cursor_col, anchor_line, anchor_col;  // anchor -1: no selection
        std::uint64_t digest;
    } scenes[] = {
        {"mixed lines, caret on the tabs", mixed, lang::C, 1, 3, -1, -1, 0x9759e55ad1c915fa},
        {"selection across three lines", mixed, lang::C, 3, 6, 1, 2, 0x24326ed044ee5178},
        {"long line, caret far right", {js, "x"}, lang::JavaScript, 0, 15000, -1, -1, 0x3a6cda71effb3794},
        {"long line, selection from out of view on the left", {js}, lang::JavaScript, 0, 12000, 0, 50, 0x648de51910776f34},
        {"long line, selection to out of view on the right", {js}, lang::JavaScript, 0, 40, 0, 19000, 0x5351d0c1aa748bb},
        {"long line, caret at its end after a selection", {js}, lang::JavaScript, 0, end, 0, end - 30, 0x668769741d05db2d},
        {"long line of tabs and wide characters, caret and selection far along it", {mixed_long}, lang::C, 0,
         mixed_caret, 0, mixed_caret - 500, 0x401649426034054},
        {"long line below, selection into it", {"short", js}, lang::JavaScript, 1, 900, 0, 2, 0xad690049344d5f7},
    };
    for (const auto& s : scenes) {
        // Each scene gets its own editor, so no highlighting or scroll position carries over from
        // the one before. The fixed clock keeps anything that depends on time the same in every
        // run.
        auto ed = make_code_editor({});
        ed->lines = s.lines;
        ed->language = s.language;
        ed->now_ms = [] { return std::uint64_t{1000}; };
        ed->cursor_line = s.cursor_line;
        ed->cursor_col = s.cursor_col;
        ed->anchor_line = s.anchor_line;
        ed->anchor_col = s.anchor_col;
        std::vector<std::uint32_t> px;
        PixelTarget t{px, 1000, 600};
        ed->draw(t, {});
        ed->draw(t, {});  // the second frame, from the highlight cache
        // Printed for each scene, pass or fail, in the hex form of the table above, so that a
        // deliberate change in painting can be carried over to it.
        std::printf("%s: 0x%llx\n", s.name, static_cast<unsigned long long>(frame_digest(px)));
        EXPECT_EQ(frame_digest(px), s.digest) << s.name;
    }
}

}  // namespace
