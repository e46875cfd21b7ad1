/*
 * Turns key presses, pastes and clicks into changes to a vector of UTF-8 lines, and converts
 * between byte columns and screen cells for tabs and wide characters. The cursor and selection are
 * held in bytes, while layout and scrolling count cells. An edit first calls push_undo to copy the
 * text, then changes the lines and sets modified, and undo and redo swap whole snapshots. Several
 * documents share one set of live fields, which are parked into a slot before another slot is
 * loaded.
 */
#include "editor/code_editor.h"

#include <algorithm>
#include <chrono>

#include "editor/lsp_client.h"

namespace ovex::userland {

namespace {

// Each entry is a full copy of the text, so this also bounds the memory that undo history takes.
constexpr std::size_t kUndoLimit = 400;
// The longest pause between two small edits, in milliseconds, that still lets them share one undo
// step.
constexpr std::uint64_t kMergeMs = 700;
constexpr std::uint64_t kHashStart = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

// UTF-8 bytes after the first of a character all fall in this range, so stepping over them lands
// on a character boundary.
bool is_continuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// The previous and next UTF-8 character starts, clamped to the line.
int char_before(const std::string& s, int col) {
    // In a line holding one two-byte character, column 2 first gives 1, a continuation byte, and
    // then 0. At column 0 the result stays 0.
    int p = std::max(col - 1, 0);
    while (p > 0 && is_continuation(static_cast<unsigned char>(s[p]))) --p;
    return p;
}
int char_after(const std::string& s, int col) {
    int n = static_cast<int>(s.size());
    // Starts one byte on and runs to the next character start. A three-byte character at column 0
    // gives 3, and at the end of the line the result is the line's size.
    int p = std::min(col + 1, n);
    while (p < n && is_continuation(static_cast<unsigned char>(s[p]))) ++p;
    return p;
}

// ASCII only: bytes of a multibyte letter are not word characters, so such a letter ends the word
// that completion looks at.
bool is_word(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Finds where the word ending at col begins. With "foo.bar" and column 7 it returns 4; when the
// byte before col is not a word character it returns col itself, which makes an empty word.
int word_start_before(const std::string& line, int col) {
    int p = std::min(col, static_cast<int>(line.size()));
    while (p > 0 && is_word(static_cast<unsigned char>(line[p - 1]))) --p;
    return p;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Both bounds of each range are inclusive. A code point found here takes two cells in char_cells.
bool in_wide_range(std::uint32_t cp) {
    static const std::uint32_t ranges[][2] = {
        {0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x4DBF}, {0x4E00, 0xA4CF},
        {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19}, {0xFE30, 0xFE6F},
        {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F9FF}, {0x20000, 0x3FFFD}};
    for (const auto& r : ranges)
        if (cp >= r[0] && cp <= r[1]) return true;
    return false;
}

}  // namespace

// Based on the steady clock, so differences between two results are meaningful but the value is
// not a time of day.
std::uint64_t editor_now_ms() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// FNV-1a in 64 bits: the byte is mixed in before the multiplication, and that order matters for
// the result. Empty text gives the start value.
std::uint64_t lsp_text_hash(const std::string& text) {
    std::uint64_t h = kHashStart;
    for (unsigned char c : text) {
        h ^= c;
        h *= kFnvPrime;
    }
    return h;
}

// The same byte loop as lsp_text_hash, but the length is mixed in afterwards, so results of the
// two functions must not be compared with each other.
std::uint64_t content_hash(const std::uint8_t* bytes, std::size_t count) {
    std::uint64_t h = kHashStart;
    for (std::size_t i = 0; i < count; ++i) {
        h ^= bytes[i];
        h *= kFnvPrime;
    }
    h ^= static_cast<std::uint64_t>(count) * kFnvPrime;
    // Never returns 0, so a stored 0 cannot be mistaken for the hash of some content.
    return h == 0 ? 1 : h;
}

namespace {

// One character of a line at byte p, the line's cell `index` so far: how
// many bytes it takes and how many cells it fills. A tab fills up to the
// next multiple of four cells, a wide character two.
struct CharCells {
    std::size_t bytes;
    std::size_t cells;
};

CharCells char_cells(const std::string& line, std::size_t p, std::size_t index) {
    const auto b = static_cast<unsigned char>(line[p]);
    if (b >= 32 && b <= 126) return {1, 1};
    // A tab at cell 5 takes 4 - 5 % 4 = 3 cells and ends at cell 8. This is why a character's
    // width depends on the cells before it.
    if (b == '\t') return {1, 4 - index % 4};
    std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    // A sequence cut off by the end of the line counts as a single byte, so later reads stay
    // inside the line. The length is at least 1, which keeps the loops built on this moving
    // forward.
    if (p + len > line.size()) len = 1;
    if (len < 2) return {len, 1};
    // Drops the length marker bits of the lead byte. For E4 B8 AD the length is 3 and the mask
    // 0x0F, which leaves 4; adding six bits from each of the other bytes gives 0x138 and then
    // 0x4E2D, a wide character.
    std::uint32_t cp = b & (0xFF >> (len + 1));
    for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(line[p + i]) & 0x3F);
    return {len, in_wide_range(cp) ? 2u : 1u};
}

// Passes whole characters while they end at or before cell `cell` and start
// before byte `col`, without making their cells.
void skip_cells(const std::string& line, std::size_t cell, std::size_t col, std::size_t& p, std::size_t& index) {
    // p and index are read as well as written and must describe the same character start on entry.
    // On return they still match, so walk_cells can continue from them.
    const std::size_t n = std::min(line.size(), col);
    while (p < n) {
        const auto b = static_cast<unsigned char>(line[p]);
        // Printable ASCII is handled here without calling char_cells, which keeps skipping through
        // long lines cheap.
        if (b >= 32 && b <= 126) {
            if (index + 1 > cell) return;
            ++index;
            ++p;
            continue;
        }
        const CharCells c = char_cells(line, p, index);
        // A character that would pass the target cell is not consumed. With a tab at cell 0 and a
        // target of 2, p stays on the tab, because the tab holds that cell.
        if (index + c.cells > cell) return;
        index += c.cells;
        p += c.bytes;
    }
}

// The cells of a line from byte p (the start of a character that begins
// cell `index`), in order: emit(offset, bytes, length) for each, which
// returns false to stop. A tab's cells are spaces, a control byte's ".", a
// wide character's second cell empty.
template <class Emit>
void walk_cells(const std::string& line, std::size_t p, std::size_t index, Emit&& emit) {
    while (p < line.size()) {
        const auto off = static_cast<std::int32_t>(p);
        const CharCells c = char_cells(line, p, index);
        const auto b = static_cast<unsigned char>(line[p]);
        if (b == '\t') {
            // Each cell of a tab reports the tab's own byte offset, so any of them maps back to
            // the same character.
            for (std::size_t i = 0; i < c.cells; ++i)
                if (!emit(off, " ", 1)) return;
        } else if (!(b < 32 ? emit(off, ".", 1) : emit(off, line.data() + p, c.bytes))) {
            return;
        } else if (c.cells == 2 && !emit(off, "", 0)) {
            return;
        }
        index += c.cells;
        p += c.bytes;
    }
}

}  // namespace

// Offsets get one more entry than cells, the line's size, so the last character has an end too.
// For "a", a tab and "b" there are five cells, and the offsets are 0, 1, 1, 1, 2, 3.
Cells layout_cells(const std::string& line) {
    Cells out;
    walk_cells(line, 0, 0, [&out](std::int32_t off, const char* bytes, std::size_t len) {
        out.cells.emplace_back(bytes, len);
        out.offsets.push_back(off);
        return true;
    });
    out.offsets.push_back(static_cast<std::int32_t>(line.size()));
    return out;
}

// Records checkpoints along a long line so that later lookups need not scan from its start.
// Offsets and cells both rise from stop to stop, which the binary search in last_stop relies on.
// The stops describe this exact text and must be rebuilt when the line changes.
std::vector<CellStop> cell_stops(const std::string& line) {
    std::vector<CellStop> stops;
    std::size_t p = 0, index = 0, next = kCellStopBytes;
    while (p < line.size()) {
        // A stop must lie on a character start, so it is taken at the first one at or after the
        // threshold, and the next threshold counts from there. A line no longer than the interval
        // gets no stops.
        if (p >= next) {
            stops.push_back({static_cast<std::int32_t>(p), static_cast<std::int32_t>(index)});
            next = p + kCellStopBytes;
        }
        const CharCells c = char_cells(line, p, index);
        index += c.cells;
        p += c.bytes;
    }
    return stops;
}

namespace {

// The last stop before which every cell passes test, or none.
template <class Test>
const CellStop* last_stop(const std::vector<CellStop>* stops, Test&& test) {
    // Null stops, or no stop that passes, means the caller scans from the start of the line. The
    // test has to hold for a leading run of stops and fail for the rest, or partition_point gives
    // no useful answer.
    if (!stops) return nullptr;
    const auto it = std::partition_point(stops->begin(), stops->end(), test);
    return it == stops->begin() ? nullptr : &*(it - 1);
}

}  // namespace

// Builds only the cells from first up to first + count. For a tab followed by "abc" with first 2
// and count 3, it returns two spaces and "a" with offsets 0, 0, 1, 2, sets more, and count becomes
// 5.
CellWindow layout_cell_window(const std::string& line, std::int32_t first, std::int32_t count,
                              const std::vector<CellStop>* stops) {
    CellWindow out;
    std::size_t p = 0, skipped = 0;
    if (const CellStop* s = last_stop(stops, [first](const CellStop& c) { return c.cell <= first; })) {
        p = static_cast<std::size_t>(s->offset);
        skipped = static_cast<std::size_t>(s->cell);
    }
    // Lands on the character that holds cell first, which may begin before it when it is a tab or
    // a wide character.
    skip_cells(line, static_cast<std::size_t>(std::max(first, 0)), line.size(), p, skipped);
    auto index = static_cast<std::int32_t>(skipped);
    std::int32_t next = static_cast<std::int32_t>(line.size());
    walk_cells(line, p, skipped, [&](std::int32_t off, const char* bytes, std::size_t len) {
        // Reaching one cell past the window proves there is more text. Its offset then closes the
        // offsets list in place of the line's size.
        if (index >= first + count) {
            out.more = true;
            next = off;
            return false;
        }
        // Leaves out the cells of a straddling character that lie to the left of the window.
        if (index >= first) {
            out.cells.cells.emplace_back(bytes, len);
            out.cells.offsets.push_back(off);
        }
        ++index;
        return true;
    });
    out.cells.offsets.push_back(next);
    // This is the cell index reached, counted from the start of the line, not the number of cells
    // returned. When more is false it is the width of the whole line.
    out.count = index;
    return out;
}

// Turns a byte column into a cell index. With a tab at the start, column 1 gives 4. A column
// inside a multibyte character counts that whole character.
std::int32_t cells_before(const std::string& line, std::int32_t col, const std::vector<CellStop>* stops) {
    if (col <= 0) return 0;
    std::size_t p = 0, index = 0;
    if (const CellStop* s = last_stop(stops, [col](const CellStop& c) { return c.offset <= col; })) {
        p = static_cast<std::size_t>(s->offset);
        index = static_cast<std::size_t>(s->cell);
    }
    // Every cell of a character that starts before col counts.
    skip_cells(line, static_cast<std::size_t>(-1), static_cast<std::size_t>(col), p, index);
    return static_cast<std::int32_t>(index);
}

// The reverse of cells_before, scanning from the start of the line. With a tab followed by "ab",
// cells 0 to 3 give offset 0 and cell 4 gives 1. Negative cells count as 0, and cells past the end
// give the line's size.
std::int32_t cell_offset(const std::string& line, std::int32_t cell) {
    std::size_t p = 0, index = 0;
    const auto target = static_cast<std::size_t>(std::max(cell, 0));
    skip_cells(line, target, line.size(), p, index);
    // p starts the character holding cell `target` (or is the line's end).
    return static_cast<std::int32_t>(p);
}

std::vector<std::weak_ptr<CodeEditor>>& live_editors() {
    // Allocated once and never freed, so the list stays usable while other static objects are
    // destroyed at exit. Its weak pointers do not keep an editor alive.
    static auto* editors = new std::vector<std::weak_ptr<CodeEditor>>();
    return *editors;
}

// Creates an editor that knows its own shared owner and is listed in live_editors; the constructor
// alone does neither. Expired entries are removed on each call, so the list does not grow with
// editors long gone.
std::shared_ptr<CodeEditor> make_code_editor(EditorHost host) {
    auto editor = std::make_shared<CodeEditor>(std::move(host));
    editor->self = editor;
    auto& live = live_editors();
    live.erase(std::remove_if(live.begin(), live.end(), [](const auto& w) { return w.expired(); }),
               live.end());
    live.push_back(editor);
    return editor;
}

// Starts with one empty line. The edit methods keep at least one line in the buffer, since the
// cursor always needs a line to stand on.
CodeEditor::CodeEditor(EditorHost host) : lines(1), editor_host(std::move(host)) {}

// Telling the language server a document closed belongs to the language
// client; this build has none.
CodeEditor::~CodeEditor() = default;

// An anchor line of -1 means there is no anchor. An anchor equal to the cursor spans nothing and
// does not count as a selection.
bool CodeEditor::has_selection() const {
    return anchor_line >= 0 && (anchor_line != cursor_line || anchor_col != cursor_col);
}

// Keeps an anchor that is already set, so repeated Shift moves extend the selection from where it
// began.
void CodeEditor::begin_selection() {
    if (anchor_line < 0) {
        anchor_line = cursor_line;
        anchor_col = cursor_col;
    }
}

void CodeEditor::clear_selection() { anchor_line = anchor_col = -1; }

// Returns null after setting the status, so the caller must check the result but need not report
// the problem itself.
hal::PlatformHost* CodeEditor::require_host() {
    if (!editor_host.host) status = "this editor has no file system to read or write";
    return editor_host.host;
}

// Must run before the text changes, because the snapshot copies the lines and cursor as they are
// now.
void CodeEditor::push_undo(bool merge_typing) {
    const std::uint64_t now = now_ms();
    // A merged edit adds no snapshot but renews the time, so a long burst stays one undo step as
    // long as each pause is under 700 ms. Edits at 0, 500 and 1000 ms undo together.
    if (merge_typing && !undo_stack.empty() && now - last_edit_ms < kMergeMs) {
        last_edit_ms = now;
        return;
    }
    undo_stack.push_back(UndoSnapshot{lines, cursor_line, cursor_col});
    if (undo_stack.size() > kUndoLimit) undo_stack.erase(undo_stack.begin());
    // A new edit makes the undone states unreachable, so they are dropped.
    redo_stack.clear();
    last_edit_ms = now;
}

// Undo and redo are one move: the current text goes onto one stack and the
// other stack's newest snapshot becomes the text.
bool CodeEditor::step_history(std::vector<UndoSnapshot>& from, std::vector<UndoSnapshot>& to, const char* done,
                              const char* empty) {
    if (from.empty()) {
        status = empty;
        return false;
    }
    // One snapshot is added and one removed, so the two stacks together keep their size and no
    // limit check is needed here.
    to.push_back(UndoSnapshot{lines, cursor_line, cursor_col});
    UndoSnapshot s = std::move(from.back());
    from.pop_back();
    lines = std::move(s.lines);
    cursor_line = s.cursor_line;
    cursor_col = s.cursor_col;
    modified = true;
    clear_selection();
    // Makes the next edit take its own snapshot instead of merging, which also clears the redo
    // stack. A merged edit returns before that clearing.
    last_edit_ms = 0;
    status = done;
    return true;
}

bool CodeEditor::undo() { return step_history(undo_stack, redo_stack, "undo", "nothing to undo"); }

bool CodeEditor::redo() { return step_history(redo_stack, undo_stack, "redo", "nothing to redo"); }

// Returns true only when text was removed, which callers use to decide whether the key has already
// done its work.
bool CodeEditor::delete_selection() {
    // An anchor left on the cursor (a plain press, Shift+Left at column 0)
    // would span real text once the next edit moves the cursor.
    if (anchor_line < 0 || (anchor_line == cursor_line && anchor_col == cursor_col)) {
        clear_selection();
        return false;
    }
    SelectionRange r = selection_range();
    // An anchor or cursor left outside the buffer is refused before any snapshot is taken, so
    // nothing changes.
    if (r.end_line >= static_cast<std::int32_t>(lines.size()) || r.start_line < 0) return false;
    push_undo(false);
    const std::string& first = lines[r.start_line];
    const std::string& last = lines[r.end_line];
    // Head and tail are copied out first, because the erase below invalidates the references to
    // both lines. Selecting bytes 1 to 3 of "hello" gives "h" and "lo", joined to "hlo" with the
    // cursor at 1.
    std::string head = first.substr(0, std::min<std::size_t>(std::max(r.start_col, 0), first.size()));
    std::string tail = last.substr(std::min<std::size_t>(std::max(r.end_col, 0), last.size()));
    // Removes the lines after the first one up to the last. For a selection within one line this
    // range is empty.
    lines.erase(lines.begin() + r.start_line + 1, lines.begin() + r.end_line + 1);
    lines[r.start_line] = head + tail;
    cursor_line = r.start_line;
    cursor_col = static_cast<std::int32_t>(head.size());
    modified = true;
    clear_selection();
    return true;
}

// Replaces the selection, if there is one, and leaves the cursor after the new text. Carriage
// returns are dropped, so pasted text with either line ending splits the same way.
void CodeEditor::insert_text(const std::string& text) {
    if (lines.empty()) lines.emplace_back();
    if (!has_selection()) clear_selection();
    const bool deleted = delete_selection();
    // Only a single byte typed without replacing a selection may merge into the previous undo
    // step; pastes and replacements get their own.
    push_undo(!deleted && text.size() == 1);
    cursor_line = std::clamp(cursor_line, 0, static_cast<std::int32_t>(lines.size()) - 1);
    std::string& line = lines[cursor_line];
    cursor_col = std::clamp(cursor_col, 0, static_cast<std::int32_t>(line.size()));
    std::vector<std::string> pieces(1);
    for (char c : text) {
        if (c == '\r') continue;
        if (c == '\n')
            pieces.emplace_back();
        else
            pieces.back() += c;
    }
    // The tail is taken as a copy because inserting lines below may move the storage that line
    // refers to. Inserting "x", a newline and "y" into "abcd" at column 2 gives "abx" and "ycd",
    // with the cursor at column 1 of the second line.
    std::string tail = line.substr(cursor_col);
    line.erase(cursor_col);
    if (pieces.size() == 1) {
        line += pieces[0] + tail;
        cursor_col += static_cast<std::int32_t>(pieces[0].size());
    } else {
        line += pieces[0];
        for (std::size_t i = 1; i < pieces.size(); ++i)
            lines.insert(lines.begin() + cursor_line + static_cast<std::ptrdiff_t>(i), pieces[i]);
        cursor_line += static_cast<std::int32_t>(pieces.size()) - 1;
        cursor_col = static_cast<std::int32_t>(pieces.back().size());
        lines[cursor_line] += tail;
    }
    modified = true;
}

// Deleting the only line leaves one empty line, and deleting the last line moves the cursor up to
// the new last line.
void CodeEditor::delete_line() {
    if (lines.empty() || cursor_line < 0 || cursor_line >= static_cast<std::int32_t>(lines.size()))
        return;
    push_undo(false);
    lines.erase(lines.begin() + cursor_line);
    if (lines.empty()) lines.emplace_back();
    cursor_line = std::min(cursor_line, static_cast<std::int32_t>(lines.size()) - 1);
    cursor_col = 0;
    modified = true;
    clear_selection();
    status = "line deleted";
}

// Works on every line the selection touches, or on the cursor's line without one, under a single
// undo step.
void CodeEditor::indent_lines(bool outdent) {
    std::int32_t from = cursor_line, to = cursor_line;
    if (has_selection()) {
        from = std::min(anchor_line, cursor_line);
        to = std::max(anchor_line, cursor_line);
    }
    push_undo(false);
    for (std::int32_t i = from; i <= to; ++i) {
        if (i < 0 || i >= static_cast<std::int32_t>(lines.size())) continue;
        std::string& l = lines[i];
        if (!outdent) {
            // Blank lines inside a range stay empty rather than gaining trailing spaces, but a
            // lone empty line is still indented.
            if (l.empty() && to > from) continue;
            l.insert(0, "  ");
        } else if (l.starts_with("  ")) {
            l.erase(0, 2);
        } else if (!l.empty() && (l[0] == ' ' || l[0] == '\t')) {
            l.erase(0, 1);
        }
    }
    modified = true;
    status = outdent ? "outdented" : "indented";
}

// Text goes to the open prompt if there is one, otherwise to the buffer. The prompt takes only
// what precedes the first newline, and a preview or a review in progress accepts no buffer text.
void CodeEditor::paste_text(const std::string& text) {
    if (reviewing) return;
    if (prompt_open) {
        prompt_insert(text.substr(0, text.find('\n')), 4096);
        return;
    }
    if (!preview) insert_text(text);
}

// Requires completion_index to be valid, which edit_key checks before calling. The chosen text is
// copied before the buffer changes.
void CodeEditor::accept_completion() {
    const LspCompletionItem& item = completion_shown[completion_index];
    std::string text = item.insert_text.empty() ? item.label : item.insert_text;
    completion_open = false;
    const std::string& line = lines[cursor_line];
    int start = word_start_before(line, cursor_col);
    std::string word = line.substr(start, cursor_col - start);
    // Removes the typed part when the completion repeats it: "pri" is erased and "printf" inserted
    // at its start. The snapshot comes first so that undo can bring the typed word back.
    if (!word.empty() && text.starts_with(word)) {
        push_undo(false);
        lines[cursor_line].erase(start, word.size());
        cursor_col = start;
    }
    insert_text(text);
}

// If the other file cannot be opened, the cursor and the list stay as they are.
void CodeEditor::jump_to_reference() {
    LspLocation loc = references[reference_index];
    if (!loc.path.empty() && !same_file(loc.path, path) && !open_file(loc.path)) return;
    cursor_line = std::clamp(loc.start_line, 0, std::max(static_cast<std::int32_t>(lines.size()) - 1, 0));
    // The column is converted only after the file is open and the line is clamped, because the
    // conversion reads the text of that line.
    cursor_col = to_byte_column(lines, cursor_line, loc.start_character);
    references_open = false;
    status = "jumped to reference: " + loc.path + ":" + std::to_string(loc.start_line + 1);
}

// Returns true when the key was used. Open popups get their keys before the text does, completions
// first, then references, then the info box; keys they do not take fall through to normal editing.
bool CodeEditor::edit_key(int key, bool shift, bool alt) {
    if (lines.empty()) lines.emplace_back();
    // A press leaves its anchor on the cursor for a drag; an edit must not
    // turn that into a selection of what it types or deletes.
    if (!has_selection() && !shift) clear_selection();
    const auto last = static_cast<std::int32_t>(lines.size()) - 1;
    cursor_line = std::clamp(cursor_line, 0, last);
    // Relies on the navigation key codes forming one unbroken range from up to page_down.
    const bool nav = key >= keys::up && key <= keys::page_down;
    if (nav) {
        if (!shift)
            clear_selection();
        else
            begin_selection();
    }
    // Alt with up or down swaps the line with its neighbour and moves the cursor along. At either
    // end of the buffer the key is used up without a change or an undo step.
    if (alt && (key == keys::up || key == keys::down)) {
        const std::int32_t other = key == keys::up ? cursor_line - 1 : cursor_line + 1;
        if (other >= 0 && other <= last) {
            push_undo(false);
            std::swap(lines[cursor_line], lines[other]);
            cursor_line = other;
            modified = true;
            clear_selection();
        }
        return true;
    }
    std::string* line = &lines[cursor_line];
    // Vertical moves leave the column alone, so it can lie past the end of a shorter line until
    // this clamp on the next key.
    cursor_col = std::clamp(cursor_col, 0, static_cast<std::int32_t>(line->size()));

    if (completion_open && !completion_shown.empty()) {
        const auto n = static_cast<std::int32_t>(completion_shown.size());
        if (key == keys::up) {
            // Wraps around: with three rows, going up from 0 gives 2. The second + n keeps the
            // result in range even for a negative index.
            completion_index = ((completion_index + n - 1) % n + n) % n;
            return true;
        }
        if (key == keys::down) {
            completion_index = ((completion_index + 1) % n + n) % n;
            return true;
        }
        if (key == keys::ret || key == keys::tab) {
            if (completion_index >= 0 && completion_index < n) {
                accept_completion();
                return true;
            }
        }
        if (key == keys::escape) {
            completion_open = false;
            return true;
        }
    }
    if (references_open && !references.empty()) {
        const auto n = static_cast<std::int32_t>(references.size());
        if (key == keys::up) {
            reference_index = ((reference_index + n - 1) % n + n) % n;
            return true;
        }
        if (key == keys::down) {
            reference_index = ((reference_index + 1) % n + n) % n;
            return true;
        }
        if (key == keys::ret && reference_index >= 0 && reference_index < n) {
            jump_to_reference();
            return true;
        }
        if (key == keys::escape) {
            references_open = false;
            return true;
        }
    }
    if (info_open && key == keys::escape) {
        info_open = false;
        return true;
    }

    const auto len = [&] { return static_cast<std::int32_t>(lines[cursor_line].size()); };
    switch (key) {
    case keys::backspace:
        if (delete_selection()) return true;
        // At column 0 the line joins the one above, and the cursor goes to the old end of that
        // line, measured before the text is appended.
        if (cursor_col == 0) {
            if (cursor_line == 0) return true;
            push_undo(false);
            std::string moved = std::move(lines[cursor_line]);
            lines.erase(lines.begin() + cursor_line);
            --cursor_line;
            cursor_col = len();
            lines[cursor_line] += moved;
        } else {
            push_undo(true);
            line = &lines[cursor_line];
            int from = char_before(*line, cursor_col);
            line->erase(from, cursor_col - from);
            cursor_col = from;
        }
        modified = true;
        return true;
    case keys::tab:
        if (has_selection() || shift)
            indent_lines(shift);
        else
            insert_text("  ");
        return true;
    case keys::ret: {
        // This can remove lines and move the cursor, so the line pointer is taken again
        // afterwards.
        delete_selection();
        push_undo(false);
        line = &lines[cursor_line];
        cursor_col = std::min(cursor_col, len());
        std::string cut = line->substr(cursor_col);
        line->erase(cursor_col);
        // The new line repeats the leading blanks left before the cut. Splitting "  abcd" at
        // column 4 gives "  ab" and "  cd" with the cursor at 2. If only blanks remain, all of
        // them are copied.
        std::string indent = line->substr(0, line->find_first_not_of(" \t"));
        lines.insert(lines.begin() + cursor_line + 1, indent + cut);
        ++cursor_line;
        cursor_col = static_cast<std::int32_t>(indent.size());
        modified = true;
        return true;
    }
    case keys::del:
        if (delete_selection()) return true;
        if (cursor_col < len()) {
            push_undo(true);
            line = &lines[cursor_line];
            int to = char_after(*line, cursor_col);
            line->erase(cursor_col, to - cursor_col);
            modified = true;
        } else if (cursor_line < last) {
            push_undo(false);
            lines[cursor_line] += lines[cursor_line + 1];
            lines.erase(lines.begin() + cursor_line + 1);
            modified = true;
        }
        return true;
    case keys::up:
        cursor_line = std::max(cursor_line - 1, 0);
        return true;
    case keys::down:
        cursor_line = std::min(cursor_line + 1, last);
        return true;
    case keys::left:
        if (cursor_col == 0) {
            if (cursor_line > 0) {
                --cursor_line;
                cursor_col = len();
            }
        } else {
            cursor_col = alt ? 0 : char_before(*line, cursor_col);
        }
        return true;
    case keys::right:
        if (cursor_col < len()) {
            cursor_col = alt ? len() : char_after(*line, cursor_col);
        } else if (cursor_line < last) {
            ++cursor_line;
            cursor_col = 0;
        }
        return true;
    case keys::home:
        cursor_col = 0;
        return true;
    case keys::end:
        cursor_col = len();
        return true;
    case keys::page_up:
        cursor_line = std::max(cursor_line - 20, 0);
        return true;
    case keys::page_down:
        cursor_line = std::min(cursor_line + 20, last);
        return true;
    case keys::f1:
        request_hover();
        return true;
    case keys::f12:
        if (shift)
            request_references();
        else
            request_definition();
        return true;
    default:
        return false;
    }
}

// Copies the live fields into the active slot. An index outside the list means the buffer has no
// slot, and nothing is stored. A field added here must also be restored in switch_document.
void CodeEditor::park_document() {
    if (active_document < 0 || active_document >= static_cast<std::int32_t>(documents.size()))
        return;
    Document& d = documents[active_document];
    d.path = path;
    d.lines = lines;
    d.modified = modified;
    d.cursor_line = cursor_line;
    d.cursor_col = cursor_col;
    d.scroll_line = scroll_line;
    d.scroll_col = scroll_col;
    d.line_ending = line_ending;
    d.final_newline = final_newline;
    d.language = language;
    d.preview = preview;
    d.disk_hash = disk_hash;
    d.changed_on_disk = changed_on_disk;
}

void CodeEditor::keep_active_buffer() {
    // The first scratch buffer has no slot to park in; text typed into it
    // would be lost when another buffer takes its place.
    if (active_document < 0 && modified) {
        documents.emplace_back();
        active_document = static_cast<std::int32_t>(documents.size()) - 1;
    }
    park_document();
}

// The current buffer is parked before the live fields are overwritten, or its latest edits would
// be lost. A bad index is rejected before anything changes.
void CodeEditor::switch_document(int index) {
    if (index < 0 || index >= static_cast<int>(documents.size())) return;
    park_document();
    active_document = index;
    const Document& d = documents[index];
    path = d.path;
    lines = d.lines.empty() ? std::vector<std::string>(1) : d.lines;
    modified = d.modified;
    cursor_line = d.cursor_line;
    cursor_col = d.cursor_col;
    scroll_line = d.scroll_line;
    scroll_col = d.scroll_col;
    line_ending = d.line_ending;
    final_newline = d.final_newline;
    language = d.language;
    preview = d.preview;
    disk_hash = d.disk_hash;
    changed_on_disk = d.changed_on_disk;
    disk_checked_ms = 0;
    prompt_open = false;
    clear_selection();
    // Snapshots hold no document identity, so keeping them would let undo put one document's text
    // into another.
    undo_stack.clear();
    redo_stack.clear();
}

// Compares paths as exact strings against the slots and gives the first match, or -1 for none.
int CodeEditor::find_document(const std::string& p) const {
    for (std::size_t i = 0; i < documents.size(); ++i)
        if (documents[i].path == p) return static_cast<int>(i);
    return -1;
}

// Computes all positions from the window size alone, apart from the top, which depends on whether
// documents are open. A width of 620 gives area_x 180, area_width 420 and text_x 238, so (180 +
// 420 - 238 - 0 - 8) / 10 = 35 columns are visible.
EditorLayout CodeEditor::layout(std::int32_t width, std::int32_t height) const {
    EditorLayout l;
    l.top = documents.empty() ? 90 : 118;
    l.height = std::max(height - l.top - 45, 40);
    l.side_width = width <= 420 ? 0 : width <= 620 ? 150 : 200;
    l.area_x = width <= 420 ? 20 : width <= 620 ? 180 : 230;
    l.area_width = width - l.area_x - 20;
    l.gutter_x = l.area_x + 48;
    l.text_x = l.area_x + 58;
    l.overview_width = l.area_width > 460 ? 54 : 0;
    l.char_width = 10;  // the monospaced font's advance
    // The minimums keep at least one line and eight columns even in a tiny window, so users of
    // these counts never see zero or less.
    l.visible_lines = std::max((l.height - 14) / 22, 1);
    l.visible_cols =
        std::max((l.area_x + l.area_width - l.text_x - l.overview_width - 8) / l.char_width, 8);
    return l;
}

// Only a horizontal miss or an empty buffer fails. Clicks above or below the text go to the first
// visible line or are limited to the last line.
bool CodeEditor::hit_test(std::int32_t width, std::int32_t height, std::int32_t x, std::int32_t y,
                          std::int32_t& line, std::int32_t& col) const {
    if (lines.empty()) return false;
    EditorLayout l = layout(width, height);
    if (x < l.area_x || x > l.area_x + l.area_width) return false;
    // Half a character is added so that a click picks the nearer cell edge: 4 pixels into a
    // 10-pixel cell stays at that cell, 6 pixels goes to the next.
    const std::int32_t cell = (l.char_width / 2 + x - l.text_x) / l.char_width;
    const std::int32_t row = (y - l.top - 6) / 22;
    line = std::clamp(scroll_line + std::max(row, 0), 0, static_cast<std::int32_t>(lines.size()) - 1);
    // The horizontal scroll is counted in cells, so it is added before converting to a byte
    // column.
    col = cell_offset(lines[line], std::max(cell + scroll_col, 0));
    return true;
}

// A miss leaves the cursor where it was, and the selection anchor is never touched here.
void CodeEditor::click_to(std::int32_t width, std::int32_t height, std::int32_t x, std::int32_t y) {
    std::int32_t line = 0, col = 0;
    if (hit_test(width, height, x, y, line, col)) {
        cursor_line = line;
        cursor_col = col;
    }
}

// Narrows the list to entries that begin with the word before the cursor and opens the popup if
// any remain. An empty word matches everything.
void CodeEditor::filter_completions(const std::vector<LspCompletionItem>& items,
                                    bool explicit_request) {
    std::string prefix;
    if (cursor_line >= 0 && cursor_line < static_cast<std::int32_t>(lines.size())) {
        const std::string& line = lines[cursor_line];
        int end = std::min(cursor_col, static_cast<std::int32_t>(line.size()));
        int start = word_start_before(line, end);
        prefix = line.substr(start, end - start);
    }
    // The caller may pass completion_all itself to filter again after typing, and then no copy is
    // needed.
    if (&items != &completion_all) completion_all = items;
    // Matches on the same text that accept_completion inserts.
    const auto match_text = [](const LspCompletionItem& i) -> const std::string& {
        return i.insert_text.empty() ? i.label : i.insert_text;
    };
    std::vector<LspCompletionItem> rows;
    for (const auto& i : completion_all)
        if (match_text(i).starts_with(prefix)) rows.push_back(i);
    // Letter case is ignored only when no exact match exists. With "print" and "Process", the
    // prefix "pr" shows just "print", while "PR" shows both.
    if (rows.empty() && !prefix.empty()) {
        std::string low = prefix;
        for (char& c : low) c = ascii_lower(c);
        for (const auto& i : completion_all) {
            std::string t = match_text(i).substr(0, low.size());
            for (char& c : t) c = ascii_lower(c);
            if (t == low) rows.push_back(i);
        }
    }
    completion_shown = std::move(rows);
    completion_index = 0;
    completion_open = !completion_shown.empty();
    if (explicit_request && completion_shown.empty())
        status = prefix.empty() ? "nothing completes this" : "nothing completes \"" + prefix + "\"";
}

// An empty reply closes a box that was already open and reports in the status instead.
void CodeEditor::on_hover_reply(const LspHoverInfo& info) {
    info_text = info.contents;
    info_open = !info.contents.empty();
    if (info.contents.empty()) status = "nothing to show here";
}

}  // namespace ovex::userland
