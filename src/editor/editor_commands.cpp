// The command line's interpreter, the key dispatcher, search and closing
// buffers.
#include <algorithm>

#include "editor/code_editor.h"

namespace ovex::userland {

namespace {

// Strips spaces only; tabs stay. "  a b " gives a = 2 and b = 4, so substr(2, 3) returns "a b".
std::string trim_spaces(const std::string& s) {
    std::size_t a = s.find_first_not_of(' ');
    // Text that is empty or all spaces ends here, since substr throws when its start is npos.
    if (a == std::string::npos) return {};
    std::size_t b = s.find_last_not_of(' ');
    return s.substr(a, b - a + 1);
}

// Lowers ASCII letters only and leaves other bytes alone, so UTF-8 text passes through unharmed.
// The byte length never changes, which lets find() use offsets from the folded copy in the
// original line.
std::string fold(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

// Puts an empty buffer in front as a new last entry of documents. A named buffer starts out
// modified, so close_document refuses it until it is saved; a scratch buffer with an empty path
// can be closed at once.
void CodeEditor::new_buffer(const std::string& p) {
    // Has to come first: everything below overwrites the fields that hold the active buffer.
    keep_active_buffer();
    // An empty buffer is one empty line, not zero lines, so the cursor at 0, 0 has a line to stand
    // on.
    lines.assign(1, std::string());
    path = p;
    modified = !p.empty();
    language = language_for_path(p);
    preview = false;
    line_ending.assign(1, '\n');
    final_newline = true;
    disk_hash = 0;
    changed_on_disk = false;
    cursor_line = cursor_col = scroll_line = scroll_col = 0;
    clear_selection();
    // Snapshots hold whole buffers' lines, so an undo step left here would bring the previous
    // buffer's text into the new one.
    undo_stack.clear();
    redo_stack.clear();
    documents.emplace_back();
    // The index must point at the new slot before park_document runs. With two buffers already
    // open the size is now 3 and the new one is 2.
    active_document = static_cast<std::int32_t>(documents.size()) - 1;
    park_document();
    prompt_open = false;
    status = p.empty() ? "new scratch buffer" : "new buffer for " + p;
}

// Rereads the active file by forgetting its entry and opening the path afresh. Unsaved edits are
// dropped without a question, and the buffer's place in documents is given up.
void CodeEditor::reload() {
    if (path.empty()) {
        status = "nothing to reload";
        return;
    }
    // A copy, because path is cleared before the file is opened again.
    const std::string remembered = path;
    const int index = find_document(remembered);
    if (index >= 0) {
        documents.erase(documents.begin() + index);
        active_document = -1;
    }
    path.clear();
    modified = false;
    open_file(remembered);
}

// Runs one line from the prompt. The verb is matched without regard to ASCII case, while the
// argument keeps its case and inner spaces. Results are reported through status; run_prompt passes
// that on to the pane.
void CodeEditor::execute_command(const std::string& line) {
    const std::size_t space = line.find(' ');
    // Without a space, substr(0, npos) takes the whole line as the verb.
    const std::string verb = fold(line.substr(0, space));
    const std::string arg = space == std::string::npos ? std::string() : trim_spaces(line.substr(space + 1));
    const std::string target = resolve_path(arg);

    if (verb == "open" || verb == "edit" || verb == "e") {
        if (arg.empty())
            status = "open <path>";
        else
            open_file(target);
    } else if (verb == "save" || verb == "w") {
        save(target, false);
    } else if (verb == "save!" || verb == "w!") {
        save(target, true);
    } else if (verb == "ls" || verb == "cd") {
        show_folder(arg.empty() ? folder : target);
    } else if (verb == "new") {
        new_buffer(target);
    } else if (verb == "close") {
        close_document(active_document);
    } else if (verb == "reload") {
        reload();
    } else if (verb == "goto" || verb == "line") {
        std::uint32_t number = 0;
        // Characters other than digits are skipped, so "goto 1,200" reads as 1200. No digits at
        // all leaves 0, which keeps the cursor on its line.
        for (char c : arg)
            if (c >= '0' && c <= '9') number = number * 10 + static_cast<std::uint32_t>(c - '0');
        const auto last = static_cast<std::int32_t>(lines.size()) - 1;
        if (number > 0) {
            cursor_line = static_cast<std::int32_t>(std::min<std::uint32_t>(number - 1, 0x7fffffff));
            cursor_col = 0;
        }
        // Typed numbers count from 1 and cursor_line from 0: "goto 12" lands on index 11, and
        // "goto 500" in a 200-line buffer on 199.
        cursor_line = std::clamp(cursor_line, 0, std::max(last, 0));
        clear_selection();
        prompt_open = false;
    } else if (verb == "find" || verb == "f") {
        if (arg.empty())
            status = "find <text>";
        else
            find(arg, true);
    } else if (verb == "findprev" || verb == "fp") {
        find(arg.empty() ? last_search : arg, false);
    } else if (verb == "replace" || verb == "r") {
        // Only the first space separates the two parts, so "replace foo bar baz" turns foo into
        // "bar baz". The searched text therefore cannot contain a space; with no second part,
        // matches are replaced by nothing.
        const std::size_t sp = arg.find(' ');
        const std::string from = arg.substr(0, sp);
        const std::string to = sp == std::string::npos ? std::string() : arg.substr(sp + 1);
        if (from.empty()) {
            status = "replace <from> <to>";
            return;
        }
        last_replace = to;
        const std::int32_t n = replace_all(from, to);
        status = n > 0 ? "replaced " + std::to_string(n) + " occurrence(s)" : "not found: " + from;
        prompt_open = false;
    } else if (verb == "preview" || verb == "read") {
        if (is_markdown(language)) {
            preview = !preview;
            park_document();
            prompt_open = false;
        } else {
            status = std::string(language_name(language)) + " has no preview";
        }
    } else if (verb == "theme") {
        if (arg.empty())
            status = "theme <boba|panic-boba|panic-dark|panic-light|nord|solarized|monokai>";
        else if (set_editor_theme(arg)) {
            highlight_cache.clear();
            status = "theme: " + arg;
        } else {
            status = "unknown theme: " + arg;
        }
    } else if (verb == "undo") {
        undo();
    } else if (verb == "redo") {
        redo();
    } else if (verb == "review" || (verb == "tx" && arg == "review")) {
        if (has_staged_manifest()) {
            // From here on handle_key sends each key to review_key until reviewing is reset.
            reviewing = true;
            manifest = staged_manifest();
            review_hunk = review_file = review_scroll = 0;
            status = "reviewing transaction #" + std::to_string(manifest.id);
        } else {
            status = "no staged transaction - run `tx stage <patch>` in the shell first";
        }
    } else if (verb == "help") {
        status = "theme open save new close reload goto find findprev replace preview undo redo review";
    } else if (!line.empty()) {
        // A line with no known verb is taken as a path. The whole line is used rather than verb
        // and arg, so letter case and spaces survive, as in "My notes.txt".
        open_file(resolve_path(line));
    }
}

// Searches line by line, ignoring ASCII case, and wraps around the buffer's ends. A match cannot
// span lines. On success the match becomes the selection, with the anchor at its start and the
// cursor at its end; on failure the cursor and selection stay as they were.
bool CodeEditor::find(const std::string& text, bool forward) {
    if (text.empty()) return false;
    // Callers may pass last_search itself; assigning a string to itself leaves it intact.
    last_search = text;
    const std::string needle = fold(text);
    const auto n = static_cast<std::int32_t>(lines.size());
    if (n == 0) return false;
    const std::int32_t s = std::clamp(cursor_line, 0, n - 1);
    // Runs n + 1 times so that the starting line is visited twice: first from the cursor, at the
    // end in full, which catches matches on its other side.
    for (std::int32_t i = 0; i <= n; ++i) {
        const std::int32_t l = forward ? (s + i) % n : ((s - i) % n + n) % n;
        const std::string hay = fold(lines[l]);
        std::size_t at = std::string::npos;
        if (i == 0) {
            const auto col = static_cast<std::size_t>(std::max(cursor_col, 0));
            if (forward) {
                if (col <= hay.size()) at = hay.find(needle, col);
            } else if (col > 0) {
                at = hay.rfind(needle, col - 1);
            }
        } else {
            at = forward ? hay.find(needle) : hay.rfind(needle);
        }
        if (at == std::string::npos) continue;
        cursor_line = anchor_line = l;
        anchor_col = static_cast<std::int32_t>(at);
        cursor_col = static_cast<std::int32_t>(at + text.size());
        prompt_open = false;
        status = "found '" + text + "' at line " + std::to_string(l + 1);
        return true;
    }
    status = "not found: " + text;
    return false;
}

// Closes a buffer unless it has unsaved changes. An index out of range, such as the -1 that
// active_document holds when nothing is open, is ignored.
void CodeEditor::close_document(int index) {
    if (index < 0 || index >= static_cast<int>(documents.size())) return;
    // The check below reads the entry in documents, while edits to the active buffer set the
    // editor's own modified field, so the entry is brought up to date first.
    park_document();
    if (documents[index].modified) {
        status = "unsaved changes in " + documents[index].path + " - save first";
        return;
    }
    documents.erase(documents.begin() + index);
    if (documents.empty()) {
        active_document = -1;
        path.clear();
        lines.assign(1, std::string());
        modified = false;
        cursor_line = cursor_col = scroll_line = scroll_col = 0;
        clear_selection();
        disk_hash = 0;
        changed_on_disk = false;
        status = "no files open";
        return;
    }
    if (index < active_document) {
        // The active buffer itself stays; erasing an earlier entry only moved it down one place.
        --active_document;
    } else if (index == active_document) {
        // The old index now names a different buffer or none, so it is reset before switching. The
        // next buffer takes over, or the new last one: closing 2 of 0..2 leaves size 2 and picks
        // min(2, 1) = 1.
        active_document = -1;
        switch_document(std::min(index, static_cast<int>(documents.size()) - 1));
    }
}

// history_pos runs from 0 to the history's size, where the size stands for a blank line below the
// newest entry. With three entries, up from 3 shows entry 2, and down from there clears the prompt
// again. Up at the oldest entry stays on it.
void CodeEditor::walk_history(bool up) {
    const auto size = static_cast<std::int32_t>(prompt_history.size());
    if (up && history_pos > 0) --history_pos;
    if (!up && history_pos < size) ++history_pos;
    if (history_pos >= 0 && history_pos < size) {
        prompt = prompt_history[history_pos];
        prompt_cursor = prompt.size();
    } else {
        prompt.clear();
        prompt_cursor = 0;
    }
}

void CodeEditor::run_prompt(KeyAction& action) {
    // Copied because the prompt is emptied before the command runs.
    const std::string line = prompt;
    prompt.clear();
    prompt_cursor = 0;
    if (line.empty()) return;
    // Only a repeat of the latest entry is left out; an older duplicate is stored again.
    if (prompt_history.empty() || prompt_history.back() != line) prompt_history.push_back(line);
    history_pos = static_cast<std::int32_t>(prompt_history.size());
    execute_command(line);
    action.message = status;
}

// Tries handlers in order of precedence: the review, keys that work with or without the command
// line, Escape, the open command line, then the buffer. An earlier match hides later ones, so
// Ctrl+A moves within an open prompt but selects all text otherwise.
KeyAction CodeEditor::handle_key(int code, bool shift, bool alt) {
    KeyAction a;
    if (reviewing) {
        a.handled = review_key(code, shift);
        if (a.handled) a.message = status;
        return a;
    }
    if (code == keys::ctrl('b')) {
        a.command = "build";
        a.handled = true;
        return a;
    }
    if (code == keys::ctrl('l')) {
        prompt_open = !prompt_open;
        a.handled = true;
        return a;
    }
    if (code == keys::ctrl('p')) {
        if (is_markdown(language)) {
            preview = !preview;
            park_document();
            status = preview ? "reading" : "editing";
        } else {
            status = std::string(language_name(language)) + " has no preview - this is for Markdown";
        }
        a.handled = true;
        return a;
    }
    if (code == keys::ctrl('s')) {
        save("", false);
        a.message = status;
        a.handled = true;
        return a;
    }
    // Escape undoes one layer per press: an open popup, then the selection, then it opens the
    // command line. With the command line already open and nothing else to dismiss, handled stays
    // false and the pane can act on the key.
    if (code == keys::escape) {
        if (completion_open || references_open || info_open) {
            a.handled = edit_key(keys::escape, shift, alt);
        } else if (has_selection()) {
            clear_selection();
            a.handled = true;
        } else if (!prompt_open) {
            prompt_open = true;
            a.handled = true;
        }
        return a;
    }
    // Assumed from here on; only prompt_key and edit_key can turn it back to false.
    a.handled = true;
    if (prompt_open) {
        switch (code) {
        case keys::ctrl('a'): prompt_home(); break;
        case keys::ctrl('e'): prompt_end(); break;
        case keys::ctrl('k'): prompt_kill_to_end(); break;
        case keys::ctrl('u'): prompt_kill_to_start(); break;
        case keys::ctrl('c'):
        case keys::ctrl('x'):
            if (prompt.empty()) {
                a.message = "nothing to copy";
            } else {
                a.copy_text = prompt;
                if (code == keys::ctrl('x')) {
                    a.cut = true;
                    prompt.clear();
                    prompt_cursor = 0;
                }
            }
            break;
        case keys::ret:
        case keys::ctrl('j'): run_prompt(a); break;
        case keys::ctrl('v'): a.paste = true; break;
        case keys::up: walk_history(true); break;
        case keys::down: walk_history(false); break;
        default: a.handled = prompt_key(code, alt);
        }
        return a;
    }
    const auto last = static_cast<std::int32_t>(lines.size()) - 1;
    switch (code) {
    case keys::ctrl('a'):
        anchor_line = anchor_col = 0;
        cursor_line = std::max(last, 0);
        cursor_col = last >= 0 ? static_cast<std::int32_t>(lines[last].size()) : 0;
        break;
    case keys::ctrl('c'):
    case keys::ctrl('x'): {
        const bool selection = has_selection();
        std::string text;
        // Without a selection, copy and cut work on the cursor's whole line.
        if (!selection && cursor_line >= 0 && cursor_line <= last)
            text = lines[cursor_line];
        else if (selection)
            text = selected_text();
        // The text was taken above, before it is removed. In preview, cut only copies, and cut
        // stays false in the action.
        if (code == keys::ctrl('x') && !text.empty() && !preview) {
            if (selection)
                delete_selection();
            else
                delete_line();
            a.cut = true;
        }
        a.copy_text = text;
        if (text.empty()) a.message = "nothing to copy";
        break;
    }
    case keys::ctrl('d'):
        if (cursor_line >= 0 && cursor_line <= last) {
            // The snapshot must be taken before the insert, or undo would restore the duplicated
            // state.
            push_undo(false);
            lines.insert(lines.begin() + cursor_line + 1, lines[cursor_line]);
            ++cursor_line;
            modified = true;
            status = "line duplicated";
        }
        break;
    case keys::ctrl('f'):
        prompt_open = true;
        prompt = "find ";
        // The length of "find ", which puts the cursor where the search text goes.
        prompt_cursor = 5;
        break;
    case keys::ctrl('g'):
        if (!last_search.empty())
            find(last_search, !shift);
        else
            status = "nothing to find again - Ctrl+F first";
        break;
    case keys::ctrl('k'): delete_line(); break;
    case keys::ctrl('v'): a.paste = true; break;
    case keys::ctrl('y'): redo(); break;
    case keys::ctrl('z'): undo(); break;
    case keys::ctrl_space:
        if (!preview) complete();
        break;
    default:
        // The preview uses these keys for scrolling. Other keys that get here do nothing but still
        // count as handled, so they never reach edit_key.
        if (preview) {
            const auto n = static_cast<std::int32_t>(lines.size());
            if (code == keys::up && scroll_line > 0) --scroll_line;
            if (code == keys::down) ++scroll_line;
            if (code == keys::home) scroll_line = 0;
            if (code == keys::page_up) scroll_line = scroll_line <= 20 ? 0 : scroll_line - 20;
            if (code == keys::page_down) scroll_line += 20;
            // Keeps the top line within the buffer, since down and page down add without checking:
            // with 30 lines, 25 + 20 = 45 becomes 29.
            scroll_line = std::clamp(scroll_line, 0, std::max(n - 1, 0));
        } else {
            a.handled = edit_key(code, shift, alt);
        }
    }
    return a;
}

}  // namespace ovex::userland
