// The active buffer on its language server: opening and syncing the
// document, the requests at the cursor and what their replies do.
#include <algorithm>

#include "editor/code_editor.h"
#include "editor/lsp_client.h"
#include "hal/editor_paths.h"

namespace ovex::userland {

namespace {

// Keeps the active buffer and its language server in step and turns the server's replies into
// editor state. tick calls lsp_sync often and lets changes gather for this interval, while a
// request at the cursor goes through begin_request, which forces the sync so that the position
// refers to the text the server has. Replies come back through callbacks that hold the editor
// weakly. Columns are converted on the way, since the editor counts bytes and the server counts
// UTF-16 units.
constexpr std::uint64_t kSyncEveryMs = 300;

bool is_remote(const std::string& p) {
    return p.starts_with("ssh:");
}

// With drive letters, "C:/x", "C:\x" and a path with two leading separators are absolute, while
// "C:x" and "/x" are not. Without them a leading slash decides.
bool is_absolute(const std::string& p) {
    if (!hal::paths_have_drive_letters()) return p.starts_with("/");
    const auto sep = [](char c) { return c == '/' || c == '\\'; };
    const bool drive = p.size() >= 3 &&
                       ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z')) &&
                       p[1] == ':' && sep(p[2]);
    return drive || (p.size() >= 2 && sep(p[0]) && sep(p[1]));
}

}  // namespace

// Every line gets a newline, the last one too, so a buffer of one empty line gives "\n". The
// server sees "\n" whatever line_ending the file has, which leaves line numbers and columns
// unaffected.
std::string join_lines(const std::vector<std::string>& lines) {
    std::size_t n = 0;
    for (const auto& l : lines) n += l.size() + 1;
    std::string text;
    text.reserve(n);
    for (const auto& l : lines) {
        text += l;
        text.push_back('\n');
    }
    return text;
}

// Looks the editors up by path each time instead of holding one, so a report for a file no editor
// has active is dropped. The new list replaces the old one, and an empty list therefore clears the
// marks.
void deliver_diagnostics(const std::string& reported, const std::vector<LspDiagnostic>& list) {
    for (const auto& weak : live_editors()) {
        auto editor = weak.lock();
        if (!editor || editor->path.empty()) continue;
        std::string p = editor->path;
        // A relative path is joined to the working directory first, since the reported path is a
        // full one.
        if (!is_absolute(p)) p = hal::full_path(".") + "/" + p;
        // Compared in the form a server's URI comes back as, so a Windows
        // path written with backslashes or a lower-case drive still matches.
        if (uri_to_path(path_to_uri(p)) != reported) continue;
        // Each editor gets its own copy, because the columns below are converted against that
        // editor's lines.
        editor->diagnostics = list;
        for (LspDiagnostic& d : editor->diagnostics) {
            d.start_character = to_byte_column(editor->lines, d.start_line, d.start_character);
            d.end_character = to_byte_column(editor->lines, d.end_line, d.end_character);
        }
    }
}

// Returns the client once the document is open there, or null when there is none. force sends
// waiting edits at once and tries again where an earlier start for this path failed.
std::shared_ptr<LspClient> CodeEditor::lsp_sync(bool force) {
    // The buffer now shows another file. The old document is closed under lsp_path, the name it
    // was opened with, and the lists that belonged to it go too.
    if (lsp && path != lsp_path) {
        lsp->did_close(lsp_path);
        lsp.reset();
        lsp_path.clear();
        diagnostics.clear();
        references_open = completion_open = info_open = false;
    }
    if (path.empty() || language == lang::Text || is_remote(path)) return nullptr;
    if (lsp) {
        // The server has ended. lsp_tried_path still names this file, so later ticks do not start
        // it again, but a forced request does.
        if (!lsp->running.load()) {
            lsp.reset();
            lsp_path.clear();
            return nullptr;
        }
        const std::string text = join_lines(lines);
        const std::uint64_t hash = lsp_text_hash(text);
        if (hash != lsp_sent_hash) {
            const std::uint64_t now = now_ms();
            // Marks the first difference, not the latest key. A difference first seen at 1000 ms
            // is sent by the first call at or after 1300 ms, even if typing goes on.
            if (lsp_dirty_ms == 0) lsp_dirty_ms = now;
            if (force || now - lsp_dirty_ms >= kSyncEveryMs) {
                ++lsp_version;
                lsp->did_change(path, text, lsp_version);
                lsp_sent_hash = hash;
                lsp_dirty_ms = 0;
            }
        } else {
            // Edited back to what the server has: nothing is pending.
            lsp_dirty_ms = 0;
        }
        return lsp;
    }
    if (path == lsp_tried_path && !force) return nullptr;
    // Noted before the start is attempted, so that a missing server is not launched again on every
    // tick.
    lsp_tried_path = path;
    auto client = lsp_registry().get_or_start(language, folder.empty() ? "." : folder);
    if (!client) return nullptr;
    // Set before did_open, because opening the document is what can make the server report.
    client->on_diagnostics = deliver_diagnostics;
    const std::string text = join_lines(lines);
    client->did_open(path, language, text);
    lsp = client;
    lsp_path = path;
    // The opened text counts as version 1, so the first change goes out as version 2, and each
    // later one is higher.
    lsp_version = 1;
    lsp_sent_hash = lsp_text_hash(text);
    lsp_dirty_ms = 0;
    return client;
}

// Tests run from the general to the particular; the PATH message is left for a local file whose
// language does have a server command.
std::string CodeEditor::lsp_unavailable_reason() const {
    if (path.empty()) return "no file open - nothing for a language server to read";
    const std::string cmd = server_command_for(language);
    const std::string name = language_name(language);
    if (cmd.empty()) return "no language server for " + name;
    if (is_remote(path)) return "no language server for a file over ssh";
    return "no language server for " + name + " (" + cmd + " is not on PATH)";
}

namespace {

// The cursor's column as the server counts it.
std::int32_t request_column(const CodeEditor& e) {
    // A cursor outside the lines has no text to count in, so its column is passed as it is.
    if (e.cursor_line < 0 || e.cursor_line >= static_cast<std::int32_t>(e.lines.size()))
        return e.cursor_col;
    // An "é" is two bytes in UTF-8 but one UTF-16 unit, so a cursor just after it at byte 2 is
    // sent as column 1.
    return utf16_column(e.lines[e.cursor_line], e.cursor_col);
}

// The client for a request at the cursor, with the waiting text on the
// status line; without one the status says why and nothing is sent.
std::shared_ptr<LspClient> begin_request(CodeEditor& e, const char* waiting) {
    // The forced sync sends edits still waiting, so the line and column that follow match the
    // server's text.
    auto client = e.lsp_sync(true);
    if (!client)
        e.status = e.lsp_unavailable_reason();
    else if (waiting)
        e.status = "asking " + server_command_for(e.language) + waiting;
    return client;
}

}  // namespace

void CodeEditor::complete() {
    auto client = begin_request(*this, nullptr);
    if (!client) return;
    client->completion(path, cursor_line, request_column(*this),
                       [weak = self](const std::vector<LspCompletionItem>& items) {
                           // The reply can come after the editor has closed; the weak pointer then
                           // yields nothing and the reply is dropped.
                           if (auto e = weak.lock()) e->filter_completions(items, true);
                       });
}

void CodeEditor::request_hover() {
    auto client = begin_request(*this, " about this symbol...");
    if (!client) return;
    client->hover(path, cursor_line, request_column(*this),
                  [weak = self](const LspHoverInfo& info) {
                      if (auto e = weak.lock()) e->on_hover_reply(info);
                  });
}

void CodeEditor::request_definition() {
    auto client = begin_request(*this, " for the definition...");
    if (!client) return;
    client->definition(path, cursor_line, request_column(*this),
                       [weak = self, asked = path](const std::vector<LspLocation>& found) {
                           if (auto e = weak.lock()) e->on_definition_reply(found, asked);
                       });
}

void CodeEditor::request_references() {
    auto client = begin_request(*this, " for references...");
    if (!client) return;
    client->references(path, cursor_line, request_column(*this),
                       [weak = self](const std::vector<LspLocation>& found) {
                           if (auto e = weak.lock()) e->on_references_reply(found);
                       });
}

// Goes to the first location only. Both asked_path and an empty location path stand for the file
// the request came from.
void CodeEditor::on_definition_reply(const std::vector<LspLocation>& found,
                                     const std::string& asked_path) {
    if (found.empty()) {
        status = "definition not found";
        return;
    }
    const LspLocation& loc = found.front();
    // If the target cannot be opened, the cursor stays put and the status from open_file is kept.
    if (!loc.path.empty() && !same_file(loc.path, asked_path) && !open_file(loc.path)) return;
    clear_selection();
    cursor_line = loc.start_line;
    // The location may lie past the end of the text held here, so the line is limited to the last
    // one, and to 0 at the least.
    if (cursor_line >= static_cast<std::int32_t>(lines.size()))
        cursor_line = std::max(static_cast<std::int32_t>(lines.size()) - 1, 0);
    // Must follow open_file, because the byte column is worked out from the text of the target's
    // line.
    cursor_col = to_byte_column(lines, cursor_line, loc.start_character);
    status = "definition: " + (loc.path.empty() ? asked_path : loc.path) + ":" +
             std::to_string(loc.start_line + 1);
}

// The list is replaced even when nothing was found, so old results cannot be shown again;
// draw_popups draws no list while it is empty.
void CodeEditor::on_references_reply(const std::vector<LspLocation>& found) {
    references = found;
    reference_index = 0;
    if (found.empty()) {
        status = "no references found";
        return;
    }
    references_open = true;
    status = "found " + std::to_string(found.size()) + " references";
}

}  // namespace ovex::userland
