// The command line's editing keys, the selection's range and text, replace
// everywhere, and path helpers shared by the keys, commands and files.
#include <algorithm>

#include "editor/code_editor.h"
#include "hal/editor_paths.h"

namespace ovex::userland {

namespace {

// Edits the command prompt, reads the selection, replaces text throughout the buffer and resolves
// typed paths. The prompt is one UTF-8 string with a byte cursor, and the two byte tests here let
// each move or deletion stop between characters. The cursor may exceed the prompt's length, so it
// is limited before use. The prompt editing keys return true only when they moved or removed
// something. Selection and replacement work on the buffer's lines.
bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }
// Every byte from 0x80 up counts as part of a word, so a word-wise step cannot stop inside a
// multi-byte character.
bool word_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c >= 0x80;
}

}  // namespace

// Passes what separates words, then the word itself. In "find foo  " with the cursor at 10 it goes
// to 8 and then to 5, the start of "foo".
bool CodeEditor::prompt_word_left() {
    std::size_t c = std::min<std::size_t>(prompt_cursor, prompt.size());
    if (c == 0) return false;
    while (c > 0 && !word_byte(static_cast<unsigned char>(prompt[c - 1]))) --c;
    while (c > 0 && word_byte(static_cast<unsigned char>(prompt[c - 1]))) --c;
    prompt_cursor = c;
    return true;
}

// Returns false at either end and for keys it does not handle, so false means that nothing
// changed.
bool CodeEditor::prompt_key(int key, bool word_wise) {
    const std::size_t n = prompt.size();
    std::size_t c = std::min<std::size_t>(prompt_cursor, n);
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(prompt[i]); };
    switch (key) {
    case keys::backspace: {
        if (c == 0) return false;
        std::size_t from = c;
        if (word_wise) {
            while (from > 0 && !word_byte(at(from - 1))) --from;
            while (from > 0 && word_byte(at(from - 1))) --from;
        } else {
            // Steps back over continuation bytes to the character's first byte. After "é" at byte
            // 2, from goes to 1 and then 0, and both bytes are erased.
            from = c - 1;
            while (from > 0 && continuation(at(from))) --from;
        }
        prompt.erase(from, c - from);
        prompt_cursor = from;
        return true;
    }
    case keys::del: {
        if (c == n) return false;
        std::size_t to = c + 1;
        while (to < n && continuation(at(to))) ++to;
        prompt.erase(c, to - c);
        prompt_cursor = c;
        return true;
    }
    case keys::left:
        if (word_wise) return prompt_word_left();
        if (c == 0) return false;
        --c;
        while (c > 0 && continuation(at(c))) --c;
        prompt_cursor = c;
        return true;
    case keys::right:
        if (c == n) return false;
        // Ends after the next word, not at its start: in "find foo" the cursor goes from 4 to 8.
        if (word_wise) {
            while (c < n && !word_byte(at(c))) ++c;
            while (c < n && word_byte(at(c))) ++c;
        } else {
            ++c;
            while (c < n && continuation(at(c))) ++c;
        }
        prompt_cursor = c;
        return true;
    case keys::home:
        return prompt_home();
    case keys::end:
        return prompt_end();
    default:
        return false;
    }
}

// A limit of 0 means no limit. Text that does not fit is cut rather than refused, and the part
// that fits goes in at the cursor.
void CodeEditor::prompt_insert(const std::string& text, std::size_t limit) {
    if (text.empty()) return;
    std::string piece = text;
    if (limit > 0) {
        if (prompt.size() >= limit) return;
        const std::size_t room = limit - prompt.size();
        if (piece.size() > room) {
            piece.resize(room);
            // Never leave half a character behind the cut.
            while (!piece.empty() && continuation(static_cast<unsigned char>(piece.back())))
                piece.pop_back();
            // A cut right after a character's first byte leaves no continuation byte for the loop
            // to drop. "aé" with room for 2 bytes keeps only "a".
            if (!piece.empty() && static_cast<unsigned char>(piece.back()) >= 0xC0) piece.pop_back();
        }
        if (piece.empty()) return;
    }
    const std::size_t c = std::min<std::size_t>(prompt_cursor, prompt.size());
    prompt.insert(c, piece);
    prompt_cursor = c + piece.size();
}

bool CodeEditor::prompt_kill_to_end() {
    if (prompt_cursor >= prompt.size()) return false;
    prompt.erase(prompt_cursor);
    return true;
}

bool CodeEditor::prompt_kill_to_start() {
    if (prompt_cursor == 0) return false;
    // Limited because erase would otherwise be asked for more than the prompt holds when the
    // cursor lies beyond it.
    prompt.erase(0, std::min<std::size_t>(prompt_cursor, prompt.size()));
    prompt_cursor = 0;
    return true;
}

bool CodeEditor::prompt_home() {
    if (prompt_cursor == 0) return false;
    prompt_cursor = 0;
    return true;
}

bool CodeEditor::prompt_end() {
    if (prompt_cursor >= prompt.size()) return false;
    prompt_cursor = prompt.size();
    return true;
}

SelectionRange CodeEditor::selection_range() const {
    const bool anchor_first =
        cursor_line > anchor_line || (cursor_line == anchor_line && cursor_col >= anchor_col);
    if (anchor_first) return {anchor_line, anchor_col, cursor_line, cursor_col};
    return {cursor_line, cursor_col, anchor_line, anchor_col};
}

// Lines are joined with "\n" whatever the file's line_ending is. Ends outside the buffer's lines
// give an empty string, and columns are limited to their line.
std::string CodeEditor::selected_text() const {
    if (!has_selection()) return {};
    const SelectionRange r = selection_range();
    if (r.start_line < 0 || r.end_line >= static_cast<std::int32_t>(lines.size())) return {};
    const auto clampc = [](std::int32_t col, const std::string& l) {
        return std::min<std::size_t>(static_cast<std::size_t>(std::max(col, 0)), l.size());
    };
    const std::string& first = lines[r.start_line];
    if (r.start_line == r.end_line) {
        std::size_t a = clampc(r.start_col, first), b = clampc(r.end_col, first);
        return b > a ? first.substr(a, b - a) : std::string();
    }
    std::string out = first.substr(clampc(r.start_col, first));
    for (std::int32_t i = r.start_line + 1; i < r.end_line; ++i) {
        out += '\n';
        out += lines[i];
    }
    const std::string& last = lines[r.end_line];
    out += '\n';
    out.append(last, 0, clampc(r.end_col, last));
    return out;
}

// Returns the number of replacements. The search runs line by line, so a match cannot span a line
// break.
std::int32_t CodeEditor::replace_all(const std::string& from, const std::string& to) {
    if (from.empty()) return 0;
    // Has to come before the first change; when nothing matched, the entry is taken off again so
    // that undo does not get a step that does nothing.
    push_undo(false);
    std::int32_t count = 0;
    for (std::string& line : lines) {
        std::size_t p = 0;
        while ((p = line.find(from, p)) != std::string::npos) {
            line.replace(p, from.size(), to);
            // Continues after the inserted text. Replacing "a" with "aa" in "aba" gives "aabaa"
            // and a count of 2; searching the new text again would never end.
            p += to.size();
            ++count;
        }
    }
    if (count == 0) {
        undo_stack.pop_back();
        return 0;
    }
    modified = true;
    clear_selection();
    cursor_line = std::min(cursor_line, static_cast<std::int32_t>(lines.size()) - 1);
    // Text before the cursor may have changed length, and column 0 exists in any line.
    cursor_col = 0;
    return count;
}

// Compares the spelling only, so "./a.c" and "a.c" count as two files.
bool CodeEditor::same_file(const std::string& a, const std::string& b) { return a == b; }

// Absolute, SSH and drive paths pass unchanged. Others are joined to the shown folder, or to the
// root when no folder is shown: "a.c" with "/w/src" gives "/w/src/a.c".
std::string CodeEditor::resolve_path(const std::string& p) const {
    const std::string& root = editor_host.root;
    const bool drive = hal::paths_have_drive_letters() && p.size() >= 3 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) &&
                       p[1] == ':' && (p[2] == '/' || p[2] == '\\');
    if (p.empty() || p[0] == '/' || p.starts_with("ssh:") || drive) return p;
    // A path already under a relative root is not joined again. The slash in the test keeps
    // "proj2/a.c" from matching the root "proj".
    if (!root.empty() && (p == root || p.starts_with(root + "/"))) return p;
    const std::string& base = folder.empty() ? root : folder;
    if (base.empty()) return p;
    return base + "/" + p;
}

}  // namespace ovex::userland
